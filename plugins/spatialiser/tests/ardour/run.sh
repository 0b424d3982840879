#!/bin/sh
# run.sh WORKFOLDER CHECKER BUNDLE: the spatialiser in a headless Ardour 7 (Dummy backend): the scanner lists
# it with its name, vendor and category; a session renders a source through it (checked against the engine by
# CHECKER); the session reopened in a new process has every parameter back.
set -e
. "$OMBRA_ARDOUR_TOOLS/ardour_session.sh"
ardour_prepare "$@"
ardour_scan "$3" 'name="Ombra Spatialiser (ambiX)" vendor="Quillon" category="Fx|Spatial|Up-Downmix" version="3.3.1"'

ardour_lua render.txt "$HERE/render.lua" "$W/session"
grep -q "plug-in Ombra Spatialiser (ambiX) in 1 out 16" "$W/render.txt" || fail "the plug-in is not on the track (see $W/render.txt)"
"$CHECKER" "$W"/session/interchange/*/audiofiles || fail "the render"

ardour_lua reload.txt "$HERE/reload.lua" "$W/session"
grep "^parameter\|^reload" "$W/reload.txt"
grep -q "reload: all 133 parameters restored" "$W/reload.txt" || fail "the reloaded session"
