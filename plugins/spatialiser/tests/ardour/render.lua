-- ardour7-lua render.lua SESSION_FOLDER
-- Records a sine from the Dummy backend into a mono track "Source" that carries the spatialiser, and records
-- the spatialiser's 16 output channels, as they leave that track, into the 16-channel track "Render". The
-- first source's azimuth is automated: +90 degrees for 1.5 s, then (from 1.52 s) a sweep from -45 to +45 over
-- 3 s. (A 16-channel master bus for ardour7-export is not used: Ardour's exporter itself crashes on one.)
local S = dofile (os.getenv ("OMBRA_ARDOUR_SESSION_LUA"))
local dir = arg[1]
local rate = S.rate
S.create (dir, "spat", "Sine Wave")

local tr = S.track ("Source", 1, 16)
S.feed (tr, 1)
-- One input, sixteen outputs.
tr:set_strict_io (false)
local p = S.plugin (tr, "Ombra Spatialiser (ambiX)", 0)
while tr:n_outputs ():n_audio () < 16 do
  tr:output ():add_port ("", nil, ARDOUR.DataType ("audio"))
end
-- Source output n feeds Render input n.
local render = S.track ("Render", 16, 16)
S.connect (tr, render, 16)
local pi = p:to_insert ()
-- The track's one channel feeds the plug-in's first input only (Ardour would feed it to all sixteen).
local cm = ARDOUR.ChanMapping ()
cm:set (ARDOUR.DataType ("audio"), 0, 0)
pi:set_input_map (0, cm)
print ("plug-in", pi:plugin (0):name (), "in", pi:input_streams ():n_audio (), "out", pi:output_streams ():n_audio ())
print ("track outputs", tr:n_outputs ():n_audio (), "render inputs", render:n_inputs ():n_audio ())

-- Azimuth (parameter 0, normalised 0.75 = +90): held, then swept.
local al, cl, pd = ARDOUR.LuaAPI.plugin_automation (p, 0)
assert (not al:isnil (), "no automation list")
local function at (seconds) return Temporal.timepos_t (math.floor (seconds * rate)) end
cl:add (at (0), 0.75, false, false)
cl:add (at (1.5), 0.75, false, false)
cl:add (at (1.52), 0.375, false, false)
cl:add (at (4.52), 0.625, false, false)
local ac = p:to_automatable ():automation_control (Evoral.Parameter (ARDOUR.AutomationType.PluginAutomation, 0, 0), false)
assert (not ac:isnil (), "no automation control")
ac:set_automation_state (ARDOUR.AutoState.Play)

-- Every parameter that does not shape source 1's sound gets a value of its own, for the reload to find again:
-- continuous ones a fraction, switches and the reflection orders the other end from their default, the three
-- "unused" one value (they share one name in the saved state). The values go to expected.txt.
local source1, discrete, unused = {}, {}, {[10] = true, [18] = true, [19] = true}
for _, i in ipairs ({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 14, 16, 17, 98, 99, 100, 101, 102}) do source1[i] = true end
for k = 2, 7 do
  local base = 20 + 13 * (k - 2)
  for _, offset in ipairs ({7, 8, 9, 11}) do discrete[base + offset] = true end
  discrete[98 + 5 * (k - 1)] = true
end
local expected = io.open (dir .. "/../expected.txt", "w")
for i = 0, 132 do
  local value
  if i == 0 then
    value = 0.75 -- automated: its value at the session's start
  elseif source1[i] then
    value = ARDOUR.LuaAPI.get_processor_param (p, i, true)
  else
    if discrete[i] then
      value = ARDOUR.LuaAPI.get_processor_param (p, i, true) > 0.5 and 0 or 1
    elseif unused[i] then
      value = 0.42
    else
      value = ((i * 37) % 97 + 1) / 100
    end
    ARDOUR.LuaAPI.set_processor_param (p, i, value)
  end
  expected:write (string.format ("%d %.6f\n", i, value))
end
expected:close ()

S.record ({tr, render}, 5)
for r in render:playlist ():region_list ():iter () do
  print ("region", r:name (), "position", r:position ():samples (), "start", r:start ():samples (), "length", r:length ():samples ())
end
Session:save_state ("", false, false, false, false, false)
close_session ()
