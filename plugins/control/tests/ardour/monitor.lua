-- ardour7-lua monitor.lua SESSION_FOLDER UI_SEND LISTEN
-- The control plug-in on a 16-channel master bus and the stereo loudness plug-in on the stereo track "Head",
-- each followed by a second instance in the other's place: the second control plug-in (on "Head") and the
-- second stereo loudness plug-in (on the master) must be placeholders. The Dummy backend's noise feeds the
-- master and "Head". The 36-channel track "Rec" records the master's input (channels 0-15), its output
-- (16-31) and the output of "Head" (32-33, its input being channels 0-1). Take 1 with the monitor decoding
-- binaurally; then "Decode Binaural" is switched off through the UI server (UI_SEND) and take 2 follows. A
-- subscriber (LISTEN) logs the transport messages of the control plug-in from before take 1 to after take 2 in
-- transport.txt. Last the live control plug-in is removed and a new one added to the master: it must be live.
local S = dofile (os.getenv ("OMBRA_ARDOUR_SESSION_LUA"))
local dir, uiSend, listen = arg[1], arg[2], arg[3]
S.create (dir, "control", "Uniform White Noise")

local master = Session:master_out ()
S.widen (master, 16)
master:input ():disconnect_all (nil)
master:output ():disconnect_all (nil)
S.feed (master, 16)
local head = S.track ("Head", 2, 2)
S.feed (head, 2)
local rec = S.track ("Rec", 36, 36)
S.feed (rec, 16)
S.connect (master, rec, 16, 16)
S.connect (head, rec, 2, 32)

-- First instances (live), then second instances (placeholders).
local control = S.plugin (master, "Ombra Control (ambiX)", 0)
S.plugin (head, "Ombra Stereo Loudness", 0)
S.plugin (head, "Ombra Control (ambiX)", 1)
S.plugin (master, "Ombra Stereo Loudness", 1)

-- The transport as the control plug-in sends it over OSC, logged from before take 1 to after take 2.
local pid = io.open ("/proc/self/stat"):read ("*n")
local log = dir .. "/../transport.txt"
local function await (file)
  for _ = 1, 50 do
    if io.open (file) then return end
    sleep (0.1)
  end
end
assert (os.execute (string.format ("python3 %s %d %s &", listen, pid, log)), "no transport listener")
await (log .. ".ready")
sleep (0.3)
S.record ({rec}, 1)
assert (os.execute ("python3 " .. uiSend .. " " .. os.getenv ("TMPDIR") .. " 1 20=0"), "Decode Binaural not switched off")
-- The plug-in hears from the server on its own thread.
sleep (0.3)
S.record ({rec}, 1)
io.open (log .. ".stop", "w"):close ()
await (log .. ".done")

-- Once the live control plug-in is gone, the next one made is live again.
assert (master:remove_processor (control, nil, true) == 0, "the control plug-in not removed")
control = nil
collectgarbage ()
sleep (0.2)
S.plugin (master, "Ombra Control (ambiX)", 0)
close_session ()
