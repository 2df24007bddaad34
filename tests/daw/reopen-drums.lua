-- Reopens the saved drum session in a fresh process and checks that Cave Factor came back.
-- Usage: ardour7-lua reopen-drums.lua <session dir> <session name> <cave factor 0..10>
local here = debug.getinfo (1, "S").source:match ("^@(.*/)") or "./"
local C = dofile (here .. "common.lua")
local dir, name, cave = arg[1], arg[2], tonumber (arg[3])

C.check (load_session (dir, name), "cannot reopen session " .. dir)

local function check_session ()
	local drums = Session:route_by_name ("Drums")
	C.check (not drums:isnil (), "the Drums track is gone")
	C.check (drums:to_track ():playlist ():n_regions () == 1, "the groove region is gone")
	local rumblet = C.find_plugin (drums, "Rumblet")
	local value = ARDOUR.LuaAPI.get_processor_param (rumblet, C.param_index (rumblet, "Cave Factor"), true) * 10
	print (string.format ("Cave Factor after reopening: %.3f (set %.3f)", value, cave))
	C.check (math.abs (value - cave) < 0.005, string.format ("Cave Factor came back as %.3f, not %.3f", value, cave))
end

-- In a function so that its references are gone before the session closes.
check_session ()
C.close ()
print ("RBL-OK reopen-drums")
