-- Checks an exported mix of the groove laid out in common.lua: not silent, quiet before the first
-- beat, the first onset within 1 ms of that beat, and sound still ringing after the last note.
-- Given a minimum level change, also checks that the first beat of the last bar differs in level
-- from that of the first: the loop repeats one bar, so only the plug-in can have changed it.
-- Usage: ardour7-lua check-mix.lua <wav> <bars> <min tail ms> [<min level change dB>]
local here = debug.getinfo (1, "S").source:match ("^@(.*/)") or "./"
local C = dofile (here .. "common.lua")
local path, bars, min_tail_ms, min_change_db = arg[1], tonumber (arg[2]), tonumber (arg[3]), tonumber (arg[4])
local first_beat = C.pattern_at
local last_note = C.pattern_at + (bars - 1) * C.bar + 3 * C.beat

local f = io.open (path, "rb") or C.fail ("no export at " .. path)
local data = f:read ("a")
f:close ()
C.check (data:sub (1, 4) == "RIFF" and data:sub (9, 12) == "WAVE", path .. " is not a WAV file")

local pos, fmt, body = 13, nil, nil
while pos + 8 <= #data do
	local id, size = data:sub (pos, pos + 3), string.unpack ("<I4", data, pos + 4)
	if id == "fmt " then
		local tag, channels, rate, _, _, bits = string.unpack ("<I2I2I4I4I2I2", data, pos + 8)
		fmt = { tag = tag, channels = channels, rate = rate, bits = bits }
	elseif id == "data" then
		body = { from = pos + 8, size = size }
	end
	pos = pos + 8 + size + (size % 2)
end
C.check (fmt and body, path .. " has no fmt or data chunk")
C.check (fmt.rate == C.rate, "export rate " .. fmt.rate .. ", session rate " .. C.rate)

local decode
if fmt.tag == 1 and fmt.bits == 16 then
	decode = function (p) return string.unpack ("<i2", data, p) / 32768.0 end
elseif fmt.tag == 1 and fmt.bits == 24 then
	decode = function (p) return string.unpack ("<i3", data, p) / 8388608.0 end
elseif (fmt.tag == 3 or fmt.tag == 65534) and fmt.bits == 32 then
	decode = function (p) return string.unpack ("<f", data, p) end
else
	C.fail (string.format ("unexpected WAV format %d, %d bit", fmt.tag, fmt.bits))
end

local bytes = fmt.bits // 8
local frame_bytes = bytes * fmt.channels
local frames = body.size // frame_bytes

-- Nothing the plug-ins give reaches full scale here; in a float export a damaged sample shows as
-- |x| >= 1 (or not a number). Ardour 7.3's own export fault has a signature, seen in sessions of
-- Ardour's own plug-ins alone: one value repeated, with exact zeros around it, in the silent
-- lead-in too. That asks for one more export (tests/daw/daw-session-test.sh); anything else fails.
local damaged = {}
for i = 0, frames - 1 do
	local p = body.from + i * frame_bytes
	for c = 0, fmt.channels - 1 do
		local v = decode (p + c * bytes)
		if v ~= v or math.abs (v) >= 1 then damaged[#damaged + 1] = { frame = i, channel = c, value = v } end
	end
end
if #damaged > 0 then
	local function at (frame, c) return decode (body.from + frame * frame_bytes + c * bytes) end
	local same, in_lead_in, isolated = true, false, true
	for _, d in ipairs (damaged) do
		same = same and d.value == damaged[1].value
		if d.frame < first_beat and d.frame > 0 and d.frame + 1 < frames then
			in_lead_in = true
			isolated = isolated and at (d.frame - 1, d.channel) == 0 and at (d.frame + 1, d.channel) == 0
		end
	end
	local frames_list = {}
	for k = 1, math.min (#damaged, 6) do frames_list[k] = damaged[k].frame .. "/" .. damaged[k].channel end
	local what = string.format ("%d samples at |x| >= 1 (%s at frame/channel %s%s)", #damaged, tostring (damaged[1].value),
		table.concat (frames_list, " "), #damaged > 6 and " ..." or "")
	if same and in_lead_in and isolated then
		print ("Ardour's export fault: " .. what)
		print ("RBL-DAMAGED check-mix")
		return
	end
	C.fail ("the export holds " .. what)
end

-- Well above 16-bit dither, low enough to catch the first milliseconds of a kick's attack.
local threshold = 10 ^ (-70 / 20)
local peak, first, last = 0, nil, nil
for i = 0, frames - 1 do
	local p = body.from + i * frame_bytes
	local m = 0
	for c = 0, fmt.channels - 1 do
		local v = math.abs (decode (p + c * bytes))
		if v > m then m = v end
	end
	if m > peak then peak = m end
	if m > threshold then
		first = first or i
		last = i
	end
end

local ms = fmt.rate / 1000
print (string.format ("%s: %d frames, peak %.1f dBFS, first sound at %s, last at %s",
	path, frames, 20 * math.log (math.max (peak, 1e-9), 10), tostring (first), tostring (last)))

C.check (peak >= 0.01, "the export is silent (peak below -40 dBFS): no kit library found?")
C.check (math.abs (first - first_beat) <= ms, string.format ("first onset at sample %d, %.2f ms from the beat at %d",
	first, (first - first_beat) / ms, first_beat))
local tail_ms = (last - last_note) / ms
C.check (tail_ms >= min_tail_ms, string.format ("sound stops %.0f ms after the last note, expected at least %d ms", tail_ms, min_tail_ms))
print (string.format ("onset %+.3f ms from the beat, sound until %.0f ms after the last note", (first - first_beat) / ms, tail_ms))

if min_change_db then
	local function rms_db (from, count)
		local sum = 0
		for i = from, from + count - 1 do
			local p = body.from + i * frame_bytes
			for c = 0, fmt.channels - 1 do
				local v = decode (p + c * bytes)
				sum = sum + v * v
			end
		end
		return 10 * math.log (sum / (count * fmt.channels) + 1e-20, 10)
	end
	local window = math.floor (50 * ms)
	local early = rms_db (first_beat, window)
	local late = rms_db (first_beat + (bars - 1) * C.bar, window)
	print (string.format ("first beat of bar 1: %.2f dB RMS, of bar %d: %.2f dB RMS", early, bars, late))
	C.check (math.abs (late - early) >= min_change_db, string.format (
		"the last bar's first beat is within %.2f dB of the first bar's: the plug-in changed nothing", min_change_db))
end
print ("RBL-OK check-mix")
