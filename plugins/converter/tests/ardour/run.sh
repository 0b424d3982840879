#!/bin/sh
# run.sh WORKFOLDER CHECKER BUNDLE: the converter in a headless Ardour 7 (Dummy backend): the scanner lists it;
# one session (converter.lua) runs three instances with their own rotations and outputs (binaural, second- and
# first-order ambiX) on three 16-channel tracks, the second-order output chosen through the converter's web page
# (installed by scripts/install-plugins.sh) in headless Chromium; CHECKER compares each recorded output with the engine's
# converter, rotator and binaural renderer driven directly.
set -e
. "$OMBRA_ARDOUR_TOOLS/ardour_session.sh"
ardour_prepare "$@"
ardour_scan "$3" 'name="Ombra Converter (ambiX)" vendor="Quillon" category="Fx|Spatial" version="3.3.1"'

# The pages as a user gets them: the install step puts the bundle's pages into the per-user data folder, where
# the shell's UI server looks.
export XDG_DATA_HOME="$W/data"
unset COMMONPROGRAMFILES
"$ARDOUR_TOOLS/../../scripts/install-plugins.sh" --pages-only "$3"
[ -f "$W/data/Ombra Sonodesk/UI/converter/index.html" ] || fail "the install step put no converter page"

ardour_lua converter.txt "$HERE/converter.lua" "$W/session" "$ARDOUR_TOOLS/ui_send.py" "$ARDOUR_TOOLS/page_select.py"
grep "^on \|^instance\|^page" "$W/converter.txt"
grep -q '^instance [0-9]*: 9=2 through the page ok' "$W/converter.txt" || fail "the page did not choose the output (see $W/converter.txt)"
[ "$(grep -c '^on [A-Za-z]*: Ombra Converter (ambiX), in 16 out 16, 5 parameters "Yaw Rotation" "Pitch Rotation" "Roll Rotation" "Gain"' "$W/converter.txt")" = 3 ] ||
  fail "three converters on 16-channel tracks (see $W/converter.txt)"
[ "$(grep -c '^instance [0-9]*: 9=[0-9] \(through the page \)\?ok' "$W/converter.txt")" = 3 ] || fail "the outputs were not chosen (see $W/converter.txt)"
cat "$W/rotations.txt"
"$CHECKER" "$W"/session/interchange/*/audiofiles "$W/rotations.txt"
