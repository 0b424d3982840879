#!/bin/sh
# inputs.sh WORKFOLDER CHECKER BUNDLE: every input type of the spatialiser in a headless Ardour 7 (Dummy
# backend), each on a track of its own channel count (inputs.lua); CHECKER measures the recorded 16 channels:
# the directions of the sources by their intensity vectors, and for ambisonic inputs the plane wave's direction
# and order energies. The session is saved and reopened in a new process, which records a second take without
# choosing the input types again: each spatialiser renders with the input type saved with the session.
set -e
. "$OMBRA_ARDOUR_TOOLS/ardour_session.sh"
ardour_prepare "$@"
ardour_scan "$3" 'name="Ombra Spatialiser (ambiX)" vendor="Quillon"'

ardour_lua inputs.txt "$HERE/inputs.lua" "$W/session" "$ARDOUR_TOOLS/ui_send.py"
grep "^row \|^instance\|^no instance" "$W/inputs.txt"
[ "$(grep -c '^row [0-9]* [A-Za-z0-9]*: spatialiser in [0-9]* out 16' "$W/inputs.txt")" = 9 ] ||
  fail "nine spatialisers with 16 outputs (see $W/inputs.txt)"
[ "$(grep -c '^instance [0-9]*: 26=[0-9]* ok' "$W/inputs.txt")" = 9 ] || fail "the input types were not chosen (see $W/inputs.txt)"
"$CHECKER" "$W"/session/interchange/*/audiofiles "$W/placements.txt" 1 || fail "the first take"

ardour_lua inputs_reload.txt "$HERE/inputs_reload.lua" "$W/session"
"$CHECKER" "$W"/session/interchange/*/audiofiles "$W/placements.txt" 2 || fail "the take recorded after reopening the session"
