-- ardour7-lua reload.lua SESSION_FOLDER: opens the saved session in a new process and compares every parameter
-- of the spatialiser with the values render.lua wrote to expected.txt; prints "reload: all 133 parameters
-- restored" when they all came back.
local S = dofile (os.getenv ("OMBRA_ARDOUR_SESSION_LUA"))
local dir = arg[1]
S.open (dir, "spat", "Sine Wave")
local p = Session:route_by_name ("Source"):nth_plugin (0)
assert (not p:isnil (), "the plug-in is missing")
local wrong = 0
for line in io.lines (dir .. "/../expected.txt") do
  local i, value = line:match ("(%d+) (%S+)")
  i = tonumber (i); value = tonumber (value)
  local now = ARDOUR.LuaAPI.get_processor_param (p, i, true)
  if math.abs (now - value) > 1e-4 then
    print (string.format ("parameter %d: %.6f, saved %.6f", i, now, value))
    wrong = wrong + 1
  end
end
if wrong == 0 then print ("reload: all 133 parameters restored") else print ("reload: " .. wrong .. " parameters differ") end
close_session ()
