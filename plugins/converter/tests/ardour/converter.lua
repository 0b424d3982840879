-- ardour7-lua converter.lua SESSION_FOLDER UI_SEND PAGE_SELECT
-- Three converter plug-ins, each on a 16-channel track fed the same noise from the Dummy backend, each with
-- a rotation of its own and an output chosen through its page (PAGE_SELECT) or the UI server (UI_SEND): binaural on
-- "Binaural", second-order ambiX on "Second", first-order ambiX on "First". The 64-channel track "Rec"
-- records the common input (channels 0-15) and the three tracks' outputs (16-31, 32-47, 48-63). The rotations
-- (normalised yaw, pitch, roll; values that are exact in degrees) go to rotations.txt for the checker, in the
-- order of the tracks.
local S = dofile (os.getenv ("OMBRA_ARDOUR_SESSION_LUA"))
local dir, uiSend, pageSelect = arg[1], arg[2], arg[3]
S.create (dir, "converter", "Uniform White Noise")

-- name, normalised yaw (the instance's key for the UI server), pitch and roll, UI index of the output
local setups = {
  {"Binaural", 0.75, 0.5625, 0.5, 0},   -- yaw 90, pitch 22.5
  {"Second", 0.375, 0.5, 0.25, 2},      -- yaw -45, roll -90
  {"First", 0.875, 0.4375, 0.625, 1},   -- yaw 135, pitch -22.5, roll 45
}
local tracks = {S.tracks ({"Binaural", "Second", "First"}, 16, 16)}
local rec = S.track ("Rec", 64, 64)
S.feed (rec, 16)
local rotations = io.open (dir .. "/../rotations.txt", "w")
for k, setup in ipairs (setups) do
  local tr = tracks[k]
  S.feed (tr, 16)
  S.connect (tr, rec, 16, 16 * k)
  local p = S.plugin (tr, "Ombra Converter (ambiX)", 0)
  for i = 0, 2 do ARDOUR.LuaAPI.set_processor_param (p, i, setup[i + 2]) end
  rotations:write (string.format ("%s %.6f %.6f %.6f\n", setup[1], ARDOUR.LuaAPI.get_processor_param (p, 0, true),
                   ARDOUR.LuaAPI.get_processor_param (p, 1, true), ARDOUR.LuaAPI.get_processor_param (p, 2, true)))
end
rotations:close ()

-- The server holds the yaw in degrees. "Second" gets its output through its web page, as installed by the
-- install step, in headless Chromium (PAGE_SELECT); the others through the server directly.
local groups = {}
for _, setup in ipairs (setups) do
  if setup[1] ~= "Second" then
    groups[#groups + 1] = string.format ("@5=%g,9=%d", setup[2] * 360 - 180, setup[5])
  end
end
local tmp = os.getenv ("TMPDIR")
io.stdout:flush () -- the helpers write to the same log
assert (os.execute (string.format ("python3 %s %s 0 %s", uiSend, os.getenv ("TMPDIR"), table.concat (groups, " "))),
        "the outputs not chosen")
assert (os.execute (string.format ("/usr/bin/python3 %s %s 0 /converter/index.html @5=%g p9=%d %s/chromium %s/converter_page.png",
                                   pageSelect, tmp, setups[2][2] * 360 - 180, setups[2][5], tmp, tmp)),
        "the output not chosen through the page")
-- The plug-ins hear from the server on their own threads.
sleep (0.3)
S.record ({rec}, 1)
close_session ()
