-- Shared by the session scripts run through ardour7-lua. Ardour's Lua interpreter returns 0 on
-- some script errors, so every script ends by printing a marker that the shell looks for, once
-- it has closed its session.
io.stdout:setvbuf ("no")

local M = {}

M.rate = 48000
-- Frames per cycle of Ardour's dummy engine (its default is 1024), and so the largest block
-- the plug-ins are given.
M.cycle = 512
M.beat = 24000           -- 120 BPM at 48 kHz
M.bar = 4 * M.beat
M.pattern_at = M.bar     -- one bar of lead-in, so an early onset shows as well as a late one
M.export_length = 3 * M.bar
-- An export preset that tests/daw/daw-session-test.sh writes into Ardour's settings: 32-bit float
-- WAV without dither, so a damaged sample shows as itself.
M.float_preset = "7a3c5e21-0d4b-4c8e-9f61-52624472f10a"

function M.fail (msg)
	print ("FAIL: " .. msg)
	error (msg, 0)
end

function M.check (cond, msg)
	if not cond then M.fail (msg) end
end

-- The edition under test, "vst3" or "lv2"; each script takes it as its first argument.
M.format = nil

function M.use_format (format)
	M.check (format == "vst3" or format == "lv2", "unknown plug-in format '" .. tostring (format) .. "'")
	M.format = format
end

-- Ardour's own plugin lookup, in the edition under test.
function M.new_plugin (name)
	local kind = M.format == "lv2" and ARDOUR.PluginType.LV2 or ARDOUR.PluginType.VST3
	local p = ARDOUR.LuaAPI.new_plugin (Session, name, kind, "")
	M.check (not p:isnil (), "Ardour cannot load " .. M.format .. " plug-in '" .. name .. "' (not scanned, or not on the search path)")
	return p
end

-- Ardour's own synth, a bundled LV2 whichever edition is under test.
function M.new_synth ()
	local p = ARDOUR.LuaAPI.new_plugin (Session, "ACE Reasonable Synth", ARDOUR.PluginType.LV2, "")
	M.check (not p:isnil (), "Ardour cannot load its ACE Reasonable Synth (not on LV2_PATH?)")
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

-- JUCE's LV2 client offers the parameters as patch properties, which Ardour lists as controls in
-- the parameter's own units.
local function property_control (proc, name)
	local a = proc:to_automatable ()
	for _, p in ipairs (a:all_automatable_params ():table ()) do
		local c = a:automation_control (p, false)
		-- Lua knows no PluginPropertyAutomation; Ardour names these controls after the property.
		if c:name ():find ("^property%-") and c:desc ().label == name then return c end
	end
	M.fail ("no LV2 property '" .. name .. "' on " .. proc:name ())
end

-- Sets a parameter, in its own units from 0 to top, as a user's automation would. Ardour shows
-- VST3 parameters normalised.
function M.set_param (proc, name, value, top)
	if M.format == "lv2" then
		property_control (proc, name):set_value (value, PBD.GroupControlDisposition.NoGroup)
	else
		M.check (ARDOUR.LuaAPI.set_processor_param (proc, M.param_index (proc, name), value / top),
			"Ardour refused the value of " .. name)
	end
end

local function read (path)
	local f = io.open (path, "rb") or M.fail ("cannot read " .. path)
	local text = f:read ("a")
	f:close ()
	return text
end

-- The file holding the LV2 state of an insert as snapshot names it. Ardour writes a new one only
-- when the state differs from the last it saved or loaded.
function M.lv2_state_file (proc, snapshot)
	local id = proc:to_stateful ():id ():to_s ()
	local session = read (ARDOUR.LuaAPI.build_filename (Session:path (), snapshot .. ".ardour"))
	local at = session:find ('<Processor id="' .. id .. '"', 1, true) or M.fail ("no insert " .. id .. " in snapshot " .. snapshot)
	local dir = session:match ('<lv2 [^>]*state%-dir="([^"]+)"', at) or M.fail ("insert " .. id .. " has no LV2 state")
	return ARDOUR.LuaAPI.build_filename (Session:path (), "plugins", id, dir, "state.ttl")
end

-- The plug-in's state as JUCE wrote it for the last save of snapshot: the base64 text in the
-- LV2 state, decoded to the XML the processor saves.
local function saved_lv2_state (proc, snapshot)
	local size, body = read (M.lv2_state_file (proc, snapshot)):match (':StateString> "(%d+)%.([^"]*)"')
	M.check (size, "the LV2 state of " .. proc:name () .. " has no JUCE state string")
	-- MemoryBlock::toBase64Encoding: six bits a character, least significant first.
	local alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
	local bytes, acc, bits = {}, 0, 0
	for ch in body:gmatch (".") do
		acc = acc | ((alphabet:find (ch, 1, true) - 1) << bits)
		bits = bits + 6
		if bits >= 8 then
			bytes[#bytes + 1] = string.char (acc & 0xff)
			acc, bits = acc >> 8, bits - 8
		end
	end
	return table.concat (bytes):sub (1, tonumber (size))
end

-- The value the plug-in itself holds, in its own units from 0 to top. Ardour 7 sends LV2 patch
-- properties but reads none back (its controls show what it last sent, and sessions store none),
-- so for LV2 the value comes from the state the plug-in gave the last save of snapshot.
function M.plugin_value (proc, name, top, snapshot)
	if M.format == "lv2" then
		local uri = property_control (proc, name):name ()
		local id = uri:match (":(%w+)$")
		local v = saved_lv2_state (proc, snapshot):match ('<PARAM id="' .. id .. '" value="([^"]*)"')
		return tonumber (v) or M.fail ("the saved state of " .. proc:name () .. " has no " .. id)
	end
	return ARDOUR.LuaAPI.get_processor_param (proc, M.param_index (proc, name), true) * top
end

-- What the drum session sets through Ardour and must get back, as { name, value, top }. The kit
-- is not automatable, and such parameters JUCE's VST3 client keeps from hosts; its LV2 client
-- offers every parameter as a property.
function M.drum_settings (cave, kit)
	local s = { { "Cave Factor", cave, 10 } }
	if M.format == "lv2" then s[#s + 1] = { "Drum Kit", kit, 3 } end
	return s
end

-- A property set through Ardour reaches an LV2 plug-in with its next process cycles; a state
-- saved sooner would miss it.
function M.settle ()
	M.check (ARDOUR.LuaAPI.wait_for_process_callback (4, 2000), "Ardour ran no process cycle within 2 s")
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
	M.quiesce ()
	return tl:front ()
end

function M.new_audio_track (name)
	local tl = Session:new_audio_track (2, 2, nil, 1, name, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
	M.check (tl:size () == 1, "could not create audio track " .. name)
	M.quiesce ()
	return tl:front ()
end

-- Puts a plug-in first on a track.
function M.add_plugin (route, proc, what)
	M.check (route:add_processor_by_index (proc, 0, nil, true) == 0, what .. " does not fit the track " .. route:name ())
	M.quiesce ()
end

-- Ardour wires a new track's outputs to the master bus from a thread of its own, maybe after the
-- script has gone on: rewiring before that would be undone. Returns the master bus's inputs.
function M.wait_for_master (route)
	local master = Session:master_out ():input ()
	for _ = 1, 500 do
		if route:output ():audio (0):connected_to (master:audio (0):name ())
			and route:output ():audio (1):connected_to (master:audio (1):name ()) then
			M.quiesce ()
			return master
		end
		ARDOUR.LuaAPI.usleep (10000)
	end
	M.fail ("Ardour did not connect " .. route:name () .. " to the master bus within 5 s")
end

-- Ardour 7.3 headless has threads of its own act on a change of tracks, plug-ins and connections
-- while the script goes on: it works out latencies anew reading the connections unlocked, and
-- ardour7-lua runs what Ardour queues for its main thread at once, in the thread that queued it.
-- A change made from Lua meanwhile can pull a connection or a port from under them, and Ardour
-- dies (its auto-connect thread in the connections, or a new track finding its port taken). The
-- scripts make one change at a time and give those threads their moment after each.
function M.quiesce ()
	M.settle ()
	ARDOUR.LuaAPI.usleep (100000)
end

-- One export per process: a second simple_export () in the same process often crashes Ardour 7.3.
function M.export_wav (folder, name, length)
	local e = Session:simple_export ()
	e:set_name (name)
	e:set_folder (folder)
	e:set_range (0, length)
	M.check (e:set_preset (M.float_preset), "no float WAV export preset (tests/daw/daw-session-test.sh writes it)")
	M.check (e:check_outputs (), "export has no outputs")
	M.check (e:run_export (), "export failed")
end

-- Ardour's dummy engine at M.cycle frames, set before the session starts it.
local function set_cycle ()
	local backend = AudioEngine:set_backend ("None (Dummy)", "Unit-Test", "")
	M.check (not backend:isnil (), "Ardour has no dummy engine")
	M.check (backend:set_buffer_size (M.cycle) == 0, "the dummy engine refused " .. M.cycle .. " frames a cycle")
end

local function check_cycle ()
	M.check (Session:get_block_size () == M.cycle,
		"Ardour runs " .. Session:get_block_size () .. " frames a cycle, not " .. M.cycle)
end

function M.create_session (dir, name)
	set_cycle ()
	M.check (create_session (dir, name, M.rate), "cannot create session " .. dir)
	check_cycle ()
end

function M.load_session (dir, name)
	set_cycle ()
	M.check (load_session (dir, name), "cannot open session " .. dir)
	check_cycle ()
end

-- Runs a script's work, then closes the session as a user's Ardour does, and prints the marker.
-- The work runs in a function of its own so that no Lua reference to a track, plug-in or export
-- outlives it: one that Lua still held would outlive the session and be destroyed after it.
function M.main (step, work)
	work ()
	collectgarbage ()
	close_session ()
	print ("RBL-OK " .. step)
end

return M
