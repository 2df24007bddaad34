-- Builds the drum session: a MIDI track through Rumblet playing one bar after a bar of lead-in,
-- with Cave Factor (and for LV2 the kit) set through Ardour, then saves it and exports the mix once.
-- Usage: ardour7-lua build-drums.lua <vst3|lv2> <session dir> <session name> <export dir> <cave factor 0..10> <kit 0..3>
local here = debug.getinfo (1, "S").source:match ("^@(.*/)") or "./"
local C = dofile (here .. "common.lua")
C.use_format (arg[1])
local dir, name, out, cave, kit = arg[2], arg[3], arg[4], tonumber (arg[5]), tonumber (arg[6])

local function work ()
	C.create_session (dir, name)

	local drums = C.new_midi_track ("Drums")
	-- The region comes first: with an instrument on the track the bounce would be audio.
	local region = C.midi_region (drums, C.bar, "groove")
	drums:playlist ():add_region (region, Temporal.timepos_t (C.pattern_at), 1, false)
	-- Kick on 1 and 3, snare on 2 and 4, sixteenth-note long.
	C.write_notes (region, { {0, 0, 480, 36, 110}, {1, 0, 480, 38, 100}, {2, 0, 480, 36, 110}, {3, 0, 480, 38, 100} })

	local rumblet = C.new_plugin ("Rumblet")
	C.add_plugin (drums, rumblet, "Rumblet")
	C.check (rumblet:to_plugininsert ():output_streams ():n_audio () == 2, "Ardour gives Rumblet no audio outputs: not taken for an instrument")

	local settings = C.drum_settings (cave, kit)
	for _, p in ipairs (settings) do C.set_param (rumblet, p[1], p[2], p[3]) end
	C.settle ()
	-- A new kit loads in the background; the export should play it, not the one before.
	if #settings > 1 then ARDOUR.LuaAPI.usleep (500000) end

	C.check (Session:save_state ("", false, false, false, false, false) == 0, "saving the session failed")
	-- What the reopened session must give back; for LV2 this shows that the properties arrived.
	for _, p in ipairs (settings) do
		local v = C.plugin_value (rumblet, p[1], p[3], name)
		C.check (math.abs (v - p[2]) < 0.005, string.format ("%s is %.3f after setting it to %.3f through Ardour", p[1], v, p[2]))
	end

	C.export_wav (out, "drums", C.export_length)
end

C.main ("build-drums", work)
