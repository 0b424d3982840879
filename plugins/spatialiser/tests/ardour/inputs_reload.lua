-- ardour7-lua inputs_reload.lua SESSION_FOLDER: opens the session inputs.lua saved in a new process, where
-- nothing chooses the input types again, and records a second take of the same tracks: each spatialiser must
-- render with the input type that was saved with the session.
local S = dofile (os.getenv ("OMBRA_ARDOUR_SESSION_LUA"))
local dir = arg[1]
S.open (dir, "inputs", "Uniform White Noise")
local rec = Session:route_by_name ("Rec"):to_track ()
assert (not rec:isnil (), "the Rec track is missing")
Session:request_locate (0, false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
sleep (0.5)
S.record ({rec}, 2)
print ("reload: recorded a second take")
close_session ()
