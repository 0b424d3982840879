-- ardour7-lua editor_session.lua SESSION_FOLDER
-- The session the editor check opens in Ardour's GUI: a mono track "Source" carrying the spatialiser (sixteen
-- outputs), source 1's azimuth (parameter 0) in Touch, for the editor's slider to write, and its elevation
-- (parameter 1) in Play: 0.25 until 0.5 s, a ramp to 0.75 at 1 s, then 0.75 for ten minutes.
local S = dofile (os.getenv ("OMBRA_ARDOUR_SESSION_LUA"))
local dir = arg[1]
local rate = S.rate
S.create (dir, "editor", "Sine Wave")

local tr = S.track ("Source", 1, 16)
S.feed (tr, 1)
tr:set_strict_io (false)
local p = S.plugin (tr, "Ombra Spatialiser (ambiX)", 0)
while tr:n_outputs ():n_audio () < 16 do
  tr:output ():add_port ("", nil, ARDOUR.DataType ("audio"))
end

local function at (seconds) return Temporal.timepos_t (math.floor (seconds * rate)) end

local function control (i)
  local ac = p:to_automatable ():automation_control (Evoral.Parameter (ARDOUR.AutomationType.PluginAutomation, 0, i), true)
  assert (not ac:isnil (), "no automation control for parameter " .. i)
  return ac
end
local _, elevation = ARDOUR.LuaAPI.plugin_automation (p, 1)
elevation:add (at (0), 0.25, false, false)
elevation:add (at (0.5), 0.25, false, false)
elevation:add (at (1), 0.75, false, false)
elevation:add (at (600), 0.75, false, false)
control (1):set_automation_state (ARDOUR.AutoState.Play)
control (0):set_automation_state (ARDOUR.AutoState.Touch)
Session:save_state ("", false, false, false, false, false)
close_session ()
