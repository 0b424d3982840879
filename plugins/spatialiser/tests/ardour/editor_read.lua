-- ardour7-lua editor_read.lua SESSION_FOLDER
-- Prints the automation the saved session holds for source 1's azimuth (parameter 0): its state and events.
local S = dofile (os.getenv ("OMBRA_ARDOUR_SESSION_LUA"))
S.open (arg[1], "editor", "Sine Wave")
local tr = Session:route_by_name ("Source")
assert (not tr:isnil (), "no track Source")
local p = tr:nth_plugin (0)
assert (not p:isnil (), "no plug-in on Source")
for i = 0, 1 do
  local al = ARDOUR.LuaAPI.plugin_automation (p, i)
  assert (not al:isnil (), "no automation list for parameter " .. i)
  local ac = p:to_automatable ():automation_control (Evoral.Parameter (ARDOUR.AutomationType.PluginAutomation, 0, i), false)
  local n, low, high = 0, 1, 0
  for e in al:events ():iter () do
    n = n + 1
    low = math.min (low, e.value)
    high = math.max (high, e.value)
  end
  print (string.format ("parameter %d: state %d, %d events, values %.4f .. %.4f", i, ac:automation_state (), n, low, high))
end
close_session ()
