-- Reopens the saved drum session in a fresh process and checks that Cave Factor (and for LV2 the
-- kit) came back: the plug-in instance here has only the state another instance saved.
-- Usage: ardour7-lua reopen-drums.lua <vst3|lv2> <session dir> <session name> <cave factor 0..10> <kit 0..3>
local here = debug.getinfo (1, "S").source:match ("^@(.*/)") or "./"
local C = dofile (here .. "common.lua")
C.use_format (arg[1])
local dir, name, cave, kit = arg[2], arg[3], tonumber (arg[4]), tonumber (arg[5])

local function check_session ()
	C.load_session (dir, name)
	local drums = Session:route_by_name ("Drums")
	C.check (not drums:isnil (), "the Drums track is gone")
	C.check (drums:to_track ():playlist ():n_regions () == 1, "the groove region is gone")
	local rumblet = C.find_plugin (drums, "Rumblet")

	-- LV2 values are read from the state this instance saves. A control changed first makes that
	-- state differ from the restored one, so Ardour writes it anew instead of naming the old file.
	C.set_param (rumblet, "Auto Kick Balance", 1, 1)
	C.settle ()
	C.check (Session:save_state ("reopened", false, false, false, false, false) == 0, "saving snapshot reopened failed")
	if C.format == "lv2" then
		C.check (C.lv2_state_file (rumblet, "reopened") ~= C.lv2_state_file (rumblet, name), "Ardour wrote no new LV2 state for Rumblet")
	end

	local settings = C.drum_settings (cave, kit)
	settings[#settings + 1] = { "Auto Kick Balance", 1, 1 }
	for _, p in ipairs (settings) do
		local v = C.plugin_value (rumblet, p[1], p[3], "reopened")
		print (string.format ("%s after reopening: %.3f (set %.3f)", p[1], v, p[2]))
		C.check (math.abs (v - p[2]) < 0.005, string.format ("%s came back as %.3f, not %.3f", p[1], v, p[2]))
	end
end

C.main ("reopen-drums", check_session)
