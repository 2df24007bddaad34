-- Shared by the session scripts run through ardour7-lua. Ardour's Lua interpreter returns 0 on
-- some script errors, so every script ends by printing a marker that the shell looks for.
io.stdout:setvbuf ("no")

local M = {}

M.rate = 48000
M.beat = 24000           -- 120 BPM at 48 kHz
M.bar = 4 * M.beat
M.pattern_at = M.bar     -- one bar of lead-in, so an early onset shows as well as a late one
M.export_length = 3 * M.bar

function M.fail (msg)
	print ("FAIL: " .. msg)
	error (msg, 0)
end

function M.check (cond, msg)
	if not cond then M.fail (msg) end
end

-- Ardour's own plugin lookup; nil when the scan cache does not list it.
function M.new_plugin (name, kind)
	local p = ARDOUR.LuaAPI.new_plugin (Session, name, kind, "")
	M.check (not p:isnil (), "Ardour cannot load plug-in '" .. name .. "' (not scanned, or not on the VST3 path)")
	return p
end

function M.param_index (proc, name)
	local plug = proc:to_plugininsert ():plugin (0)
	local n = 0
	for i = 0, plug:parameter_count () - 1 do
		if plug:parameter_is_input (i) then
			if plug:parameter_label (i) == name then return n end
			n = n + 1
		end
	end
	M.fail ("no parameter '" .. name .. "' on " .. proc:name ())
end

function M.find_plugin (route, name)
	for i = 0, 16 do
		local p = route:nth_plugin (i)
		if p:isnil () then break end
		if p:name () == name then return p end
	end
	M.fail ("route '" .. route:name () .. "' has no plug-in '" .. name .. "'")
end

-- An empty MIDI region made by Ardour itself: bouncing a MIDI track that holds nothing yet.
-- Lua has no other way to create one in Ardour 7.
function M.midi_region (track, length, name)
	local itt = ARDOUR.InterThreadInfo ()
	local r = track:bounce_range (0, length, itt, track:main_outs (), false, name)
	M.check (not r:isnil (), "bouncing an empty MIDI range failed on " .. track:name ())
	return r
end

-- notes: { {beat, ticks, length_ticks, note, velocity}, ... }, beats counted from the region start.
function M.write_notes (region, notes)
	local model = region:to_midiregion ():midi_source (0):model ()
	local cmd = model:new_note_diff_command ("notes")
	for _, n in ipairs (notes) do
		cmd:add (ARDOUR.LuaAPI.new_noteptr (1, Temporal.Beats (n[1], n[2]), Temporal.Beats (0, n[3]), n[4], n[5]))
	end
	model:apply_command (Session, cmd)
end

function M.new_midi_track (name)
	local tl = Session:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
		ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2), true, ARDOUR.PluginInfo (), nil, nil,
		1, name, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
	M.check (tl:size () == 1, "could not create MIDI track " .. name)
	return tl:front ()
end

function M.new_audio_track (name)
	local tl = Session:new_audio_track (2, 2, nil, 1, name, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
	M.check (tl:size () == 1, "could not create audio track " .. name)
	return tl:front ()
end

-- Ardour wires a new track's outputs to the master bus from a thread of its own, maybe after the
-- script has gone on: rewiring before that would be undone.
function M.wait_for_master (route)
	local master_in = Session:master_out ():input ():audio (0):name ()
	for _ = 1, 500 do
		if route:output ():audio (0):connected_to (master_in) then return master_in end
		ARDOUR.LuaAPI.usleep (10000)
	end
	M.fail ("Ardour did not connect " .. route:name () .. " to the master bus within 5 s")
end

-- One export per process: a second simple_export () in the same process often crashes Ardour 7.3.
function M.export_wav (folder, name, length)
	local e = Session:simple_export ()
	e:set_name (name)
	e:set_folder (folder)
	e:set_range (0, length)
	M.check (e:set_preset ("75969a1c-3133-4694-864b-a1fa50e43348"), "no 'WAV @ session-rate' export preset")
	M.check (e:check_outputs (), "export has no outputs")
	M.check (e:run_export (), "export failed")
end

-- Ardour 7.3 corrupts its heap during an export now and then, and the abort comes when Lua later
-- frees the export's objects. The session is saved before the export, so leave without tearing
-- anything down.
function M.exit_after_export (step)
	print ("RBL-OK " .. step)
	os.exit (true, false)
end

-- Tracks and plug-ins that Lua still holds when the session closes corrupt the heap at exit.
function M.close ()
	collectgarbage ()
	close_session ()
end

return M
