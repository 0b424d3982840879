-- ardour7-lua tracker_session.lua SESSION_FOLDER
-- The session the head-tracker check opens in Ardour's GUI: the Dummy backend's noise feeds the mono track
-- "Source", whose spatialiser (sixteen outputs) puts its first source on the left (azimuth -90 degrees,
-- normalised 0.25); its outputs feed the 16-channel master bus, where the control plug-in decodes them
-- binaurally onto channels 0 and 1, which the stereo track "Rec" records. "Rec" is armed.
local S = dofile (os.getenv ("OMBRA_ARDOUR_SESSION_LUA"))
local dir = arg[1]
S.create (dir, "tracker", "Uniform White Noise")

local master = Session:master_out ()
S.widen (master, 16)
master:input ():disconnect_all (nil)
master:output ():disconnect_all (nil)

local source = S.track ("Source", 1, 16)
S.feed (source, 1)
source:set_strict_io (false)
local spatialiser = S.plugin (source, "Ombra Spatialiser (ambiX)", 0)
while source:n_outputs ():n_audio () < 16 do
  source:output ():add_port ("", nil, ARDOUR.DataType ("audio"))
end
-- The track's one channel feeds the plug-in's first input only.
local cm = ARDOUR.ChanMapping ()
cm:set (ARDOUR.DataType ("audio"), 0, 0)
spatialiser:to_insert ():set_input_map (0, cm)
assert (ARDOUR.LuaAPI.set_processor_param (spatialiser, 0, 0.25), "azimuth not set")
S.connect (source, master, 16)

S.plugin (master, "Ombra Control (ambiX)", 0)
local rec = S.track ("Rec", 2, 2)
S.connect (master, rec, 2)
rec:rec_enable_control ():set_value (1, PBD.GroupControlDisposition.NoGroup)
-- The engine's thread applies it.
sleep (0.5)
print (string.format ("azimuth %.3f, Rec armed %s", ARDOUR.LuaAPI.get_processor_param (spatialiser, 0, true),
                      tostring (rec:rec_enable_control ():get_value ())))
Session:save_state ("", false, false, false, false, false)
close_session ()
