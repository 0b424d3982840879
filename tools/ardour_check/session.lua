-- What the headless Ardour session scripts share (dofile (os.getenv ("OMBRA_ARDOUR_SESSION_LUA"))): a session
-- on the Dummy backend, tracks wired channel for channel, plug-ins by name, and recording.
local S = {}
S.rate = 48000

local function backend (device)
  local be = AudioEngine:set_backend ("None (Dummy)", "", "")
  be:set_device_name (device)
end

-- A new session in folder dir, the Dummy backend generating device (its eight capture ports carry it).
function S.create (dir, name, device)
  -- Outputs stay as the script connects them (Ardour would connect new tracks to the master later).
  ARDOUR.config ():set_output_auto_connect (ARDOUR.AutoConnectOption.ManualConnect)
  backend (device)
  assert (create_session (dir, name, S.rate), "create_session failed")
end

-- Opens the saved session name in folder dir.
function S.open (dir, name, device)
  backend (device)
  assert (load_session (dir, name), "load_session failed")
end

-- Tracks named names, each of ins inputs and outs outputs (made in one go: each call costs Ardour about a
-- second), strict I/O (their plug-ins see as many outputs as the track has inputs), passing their channels one
-- to one (no panner) and letting their input through while recording; inputs and outputs are left unconnected.
function S.tracks (names, ins, outs)
  local made = {}
  for tr in Session:new_audio_track (ins, outs, nil, #names, "", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, false, false):iter () do
    tr:set_name (names[#made + 1])
    tr:set_strict_io (true)
    tr:panner_shell ():set_bypassed (true)
    tr:monitoring_control ():set_value (ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)
    tr:input ():disconnect_all (nil)
    tr:output ():disconnect_all (nil)
    made[#made + 1] = tr
  end
  assert (#made == #names, "tracks not made")
  return table.unpack (made)
end

function S.track (name, ins, outs)
  return S.tracks ({name}, ins, outs)
end

-- Widens a route (the master bus) to n inputs and outputs, without a panner.
function S.widen (route, n)
  while route:n_inputs ():n_audio () < n do route:input ():add_port ("", nil, ARDOUR.DataType ("audio")) end
  while route:n_outputs ():n_audio () < n do route:output ():add_port ("", nil, ARDOUR.DataType ("audio")) end
  route:panner_shell ():set_bypassed (true)
end

-- Outputs 0 .. n-1 of route from feed inputs at .. at+n-1 of route to (at: 0 by default; other connections stay).
function S.connect (from, to, n, at)
  for c = 0, n - 1 do
    assert (from:output ():audio (c):connect (to:input ():audio (c + (at or 0)):name ()) == 0, "connect failed")
  end
end

-- Feeds n inputs of a route, from input at (0 by default), from the backend's eight capture ports: input c < 8
-- from port c, input c >= 8 from the sum of ports c - 8 and c - 7 (mod 8), so that no two carry the same signal.
function S.feed (route, n, at)
  local function capture (k) return "system:capture_" .. (k % 8 + 1) end
  for c = 0, n - 1 do
    local input = route:input ():audio (c + (at or 0))
    assert (input:connect (capture (c)) == 0, "no capture port " .. capture (c))
    if c >= 8 then assert (input:connect (capture (c + 1)) == 0, "no capture port " .. capture (c + 1)) end
  end
end

-- Adds the VST3 plug-in called name at position index of route; prints what Ardour made of it.
function S.plugin (route, name, index)
  local p = ARDOUR.LuaAPI.new_plugin (Session, name, ARDOUR.PluginType.VST3, "")
  assert (not p:isnil (), "new_plugin failed for " .. name .. " (bundle not scanned?)")
  assert (route:add_processor_by_index (p, index, nil, true), name .. " not added to " .. route:name ())
  local pi = p:to_insert ()
  local pl = pi:plugin (0)
  local names = {}
  for i = 0, math.min (pl:parameter_count (), 24) - 1 do names[#names + 1] = "\"" .. pl:parameter_label (i) .. "\"" end
  print (string.format ("on %s: %s, in %d out %d, %d parameters %s", route:name (), pl:name (),
         pi:input_streams ():n_audio (), pi:output_streams ():n_audio (), pl:parameter_count (), table.concat (names, " ")))
  return p
end

-- Records the given tracks together for the given seconds, from where the transport stands.
function S.record (tracks, seconds)
  for _, tr in ipairs (tracks) do tr:rec_enable_control ():set_value (1, PBD.GroupControlDisposition.NoGroup) end
  Session:maybe_enable_record (false)
  Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
  sleep (seconds)
  Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
  sleep (0.5)
  Session:disable_record (false, false)
  for _, tr in ipairs (tracks) do tr:rec_enable_control ():set_value (0, PBD.GroupControlDisposition.NoGroup) end
end

return S
