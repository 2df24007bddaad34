-- Adds the effect edition to the saved drum session: the groove bar bounced through Rumblet
-- becomes a drum loop on an audio track with Rumblet FX, and a synth bass track feeds the
-- plug-in's "Bass Sidechain" input only. Saves the result as snapshot "fx" and exports it once.
-- Usage: ardour7-lua build-fx.lua <vst3|lv2> <session dir> <session name> <export dir> <loop bars>
local here = debug.getinfo (1, "S").source:match ("^@(.*/)") or "./"
local C = dofile (here .. "common.lua")
C.use_format (arg[1])
local dir, name, out, bars = arg[2], arg[3], arg[4], tonumber (arg[5])
local length = C.pattern_at + (bars + 1) * C.bar

local function work ()
	C.load_session (dir, name)

	local nogroup = PBD.GroupControlDisposition.NoGroup

	-- The drum loop: the groove bar as Rumblet plays it, rendered by Ardour as a user would bounce it.
	local drums = Session:route_by_name ("Drums")
	C.check (not drums:isnil (), "no Drums track in " .. dir)
	local itt = ARDOUR.InterThreadInfo ()
	local loop_region = drums:to_track ():bounce_range (C.pattern_at, C.pattern_at + C.bar, itt, C.find_plugin (drums, "Rumblet"), true, "drum-loop")
	C.check (not loop_region:isnil () and not loop_region:to_audioregion ():isnil (), "bouncing the Drums track gave no audio region")
	drums:mute_control ():set_value (1, nogroup)

	local loop = C.new_audio_track ("Loop")
	loop:playlist ():add_region (loop_region, Temporal.timepos_t (C.pattern_at), bars, false)
	local fx = C.new_plugin ("Rumblet FX")
	C.add_plugin (loop, fx, "Rumblet FX")
	C.check (loop:add_sidechain (fx), "Ardour could not give Rumblet FX a sidechain input")
	C.quiesce ()
	local sc = fx:to_plugininsert ():sidechain_input ()
	C.set_param (fx, "Auto Kick Balance", 1, 1)

	-- The bass: held low notes through Ardour's bundled synth, heard only through the sidechain.
	local bass = C.new_midi_track ("Bass")
	local bass_region = C.midi_region (bass, length, "bass-line")
	bass:playlist ():add_region (bass_region, Temporal.timepos_t (0), 1, false)
	local line = {}
	for b = 0, bars do
		line[#line + 1] = { 4 * b, 0, 1920 * 4, ({ 28, 33, 31, 26 })[b % 4 + 1], 100 }
	end
	C.write_notes (bass_region, line)
	local synth = C.new_synth ()
	C.add_plugin (bass, synth, "The synth")

	-- Both formats mark the sidechain as such (LV2 by lv2:isSideChain on its ports), so Ardour gives
	-- it the two ports of "Bass Sidechain" by itself, as a user would find it.
	C.check (sc:n_ports ():n_audio () == 2, "the sidechain input has " .. sc:n_ports ():n_audio () .. " ports, not 2")
	local master = C.wait_for_master (bass)
	for i = 0, 1 do
		bass:output ():disconnect (bass:output ():audio (i), master:audio (i):name (), nil)
		C.quiesce ()
	end
	for i = 0, 1 do
		local from = bass:output ():audio (i):name ()
		sc:connect (sc:audio (i), from, nil)
		C.quiesce ()
		C.check (sc:audio (i):connected_to (from), "bass output " .. from .. " is not on the sidechain")
	end
	for i = 0, 1 do
		C.check (not bass:output ():audio (i):connected_to (master:audio (i):name ()), "the bass still reaches the master bus")
	end

	C.settle ()
	C.check (Session:save_state ("fx", false, true, false, false, false) == 0, "saving snapshot fx failed")
	C.check (C.plugin_value (fx, "Auto Kick Balance", 1, "fx") > 0.5, "Auto Kick Balance did not switch on")
	C.check (C.plugin_value (fx, "Built-in drums", 1, "fx") < 0.5, "Built-in drums should start off in Rumblet FX")

	C.export_wav (out, "fx", length)
end

C.main ("build-fx", work)
