-- Builds the drum session: a MIDI track through Rumblet playing one bar after a bar of lead-in,
-- Cave Factor set through Ardour, then saves it and exports the mix once.
-- Usage: ardour7-lua build-drums.lua <session dir> <session name> <export dir> <cave factor 0..10>
local here = debug.getinfo (1, "S").source:match ("^@(.*/)") or "./"
local C = dofile (here .. "common.lua")
local dir, name, out, cave = arg[1], arg[2], arg[3], tonumber (arg[4])

C.check (create_session (dir, name, C.rate), "cannot create session " .. dir)

local drums = C.new_midi_track ("Drums")
-- The region comes first: with an instrument on the track the bounce would be audio.
local region = C.midi_region (drums, C.bar, "groove")
drums:playlist ():add_region (region, Temporal.timepos_t (C.pattern_at), 1, false)
-- Kick on 1 and 3, snare on 2 and 4, sixteenth-note long.
C.write_notes (region, { {0, 0, 480, 36, 110}, {1, 0, 480, 38, 100}, {2, 0, 480, 36, 110}, {3, 0, 480, 38, 100} })

local rumblet = C.new_plugin ("Rumblet", ARDOUR.PluginType.VST3)
C.check (drums:add_processor_by_index (rumblet, 0, nil, true) == 0, "Rumblet does not fit the MIDI track")

-- Ardour shows VST3 parameters normalised; Cave Factor's 0..10 is linear.
local cave_index = C.param_index (rumblet, "Cave Factor")
C.check (ARDOUR.LuaAPI.set_processor_param (rumblet, cave_index, cave / 10), "Ardour refused the Cave Factor value")

C.check (Session:save_state ("", false, false, false, false, false) == 0, "saving the session failed")

C.export_wav (out, "drums", C.export_length)
C.exit_after_export ("build-drums")
