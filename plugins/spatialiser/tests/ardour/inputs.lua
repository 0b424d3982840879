-- ardour7-lua inputs.lua SESSION_FOLDER UI_SEND
-- Every input type of the spatialiser on a track of its own, as a user sets it up: the track's channels into the
-- spatialiser, its 16 outputs recorded. Multichannel types (Stereo to 7.0) get a track of as many channels, each
-- fed its own noise from the Dummy backend, with the sources placed by their parameters; ambisonic types get a
-- mono track of noise turned into a plane wave by the Lua processor "Ombra Test Plane Wave" (closed-form
-- harmonics), then the spatialiser. The input type is chosen through the UI server (UI_SEND, property 26), as
-- the panner view's chooser does. "Rec" records the eight noise ports (0-7) and the nine tracks' outputs
-- (16 each, from channel 8). What each track should give goes to placements.txt for the checker.
local S = dofile (os.getenv ("OMBRA_ARDOUR_SESSION_LUA"))
local dir, uiSend = arg[1], arg[2]
S.create (dir, "inputs", "Uniform White Noise")

-- Angles are multiples of 360/64 (azimuth) and 180/64 (elevation): exact as normalised values, so that the
-- UI server holds source 1's azimuth exactly (it names the instance for UI_SEND).
local multi = {
  {"Stereo", 4, {{-45, 0}, {45, 11.25}}},
  {"Quad", 5, {{-39.375, 0}, {45, 0}, {-135, 22.5}, {135, -22.5}}},
  {"Five", 6, {{-28.125, 0}, {0, 0}, {28.125, 0}, {-112.5, 0}, {112.5, 11.25}}},
  {"Six", 7, {{-33.75, 0}, {0, 22.5}, {33.75, 0}, {-90, 0}, {90, 0}, {180, 0}}},
  {"Seven", 8, {{-22.5, 0}, {0, 0}, {28.125, 0}, {-90, 0}, {90, -11.25}, {-151.875, 0}, {151.875, 0}}},
}
-- name, input type, order, FuMa, plane wave azimuth and elevation, source 1's azimuth (the instance's key)
local ambi = {
  {"FuMa1", 3, 1, 1, 56.25, 22.5, 5.625},
  {"Ambix1", 9, 1, 0, -101.25, -11.25, 11.25},
  {"Ambix2", 10, 2, 0, 140.625, 33.75, 16.875},
  {"Ambix3", 11, 3, 0, -33.75, 45, 22.5},
}
local rows = #multi + #ambi
local rec = S.track ("Rec", 8 + 16 * rows, 8 + 16 * rows)
S.feed (rec, 8)

local expected = io.open (dir .. "/../placements.txt", "w")
local groups = {}
local function finish (tr, p, row, s1)
  while tr:n_outputs ():n_audio () < 16 do tr:output ():add_port ("", nil, ARDOUR.DataType ("audio")) end
  S.connect (tr, rec, 16, 8 + 16 * (row - 1))
  local pi = p:to_insert ()
  print (string.format ("row %d %s: spatialiser in %d out %d", row, tr:name (), pi:input_streams ():n_audio (),
         pi:output_streams ():n_audio ()))
  return s1
end
local function set (p, index, value) ARDOUR.LuaAPI.set_processor_param (p, index, value) end
local function azimuthParameter (k) return k == 1 and 0 or 20 + 13 * (k - 2) end

for row, m in ipairs (multi) do
  local name, inputType, sources = m[1], m[2], m[3]
  local tr = S.track (name, #sources, 16)
  S.feed (tr, #sources)
  tr:set_strict_io (false)
  local p = S.plugin (tr, "Ombra Spatialiser (ambiX)", 0)
  local line = {"multi", name, #sources}
  for k, d in ipairs (sources) do
    set (p, azimuthParameter (k), (d[1] + 180) / 360)
    set (p, azimuthParameter (k) + 1, (d[2] + 90) / 180)
    line[#line + 1] = d[1]; line[#line + 1] = d[2]
  end
  finish (tr, p, row)
  expected:write (table.concat (line, " ") .. "\n")
  groups[#groups + 1] = string.format ("@5=%g,26=%d", sources[1][1], inputType)
end

for i, a in ipairs (ambi) do
  local name, inputType, order, fuma, az, el, s1 = table.unpack (a)
  local row = #multi + i
  local tr = S.track (name, 1, 16)
  S.feed (tr, 1)
  tr:set_strict_io (false)
  local wave = ARDOUR.LuaAPI.new_luaproc (Session, "Ombra Test Plane Wave")
  assert (not wave:isnil (), "no plane wave processor (ardour_session.sh installs it)")
  assert (tr:add_processor_by_index (wave, 0, nil, true), "plane wave not added")
  set (wave, 0, az); set (wave, 1, el); set (wave, 2, order); set (wave, 3, fuma)
  local p = S.plugin (tr, "Ombra Spatialiser (ambiX)", 1)
  set (p, 0, (s1 + 180) / 360)
  finish (tr, p, row)
  expected:write (string.format ("ambi %s %d %d %g %g\n", name, order, fuma, az, el))
  groups[#groups + 1] = string.format ("@5=%g,26=%d", s1, inputType)
end
expected:close ()
io.stdout:flush () -- UI_SEND writes to the same log

assert (os.execute (string.format ("python3 %s %s 2 %s", uiSend, os.getenv ("TMPDIR"),
        table.concat (groups, " "))), "the input types not chosen")
-- The plug-ins hear from the server on their own threads.
sleep (0.5)
S.record ({rec}, 2)
Session:save_state ("", false, false, false, false, false)
close_session ()
