#!/bin/sh
# run.sh WORKFOLDER CHECKER CONTROL_BUNDLE STEREO_LOUDNESS_BUNDLE: the control and stereo loudness plug-ins in
# a headless Ardour 7 (Dummy backend): the scanner lists both; one session (monitor.lua) puts each on the
# master bus and on a track, where the second of each kind is a placeholder, and records the binaural monitor
# with "Decode Binaural" on and off while a subscriber logs the transport it sends over OSC, then replaces the
# live control plug-in; CHECKER compares the recordings with the engine driven directly and checks the log.
set -e
. "$OMBRA_ARDOUR_TOOLS/ardour_session.sh"
ardour_prepare "$@"
ardour_scan "$3" 'name="Ombra Control (ambiX)" vendor="Quillon" category="Fx|Spatial" version="3.3.1"'
ardour_scan "$4" 'name="Ombra Stereo Loudness" vendor="Quillon" category="Fx|Spatial" version="3.3.1"'

ardour_lua monitor.txt "$HERE/monitor.lua" "$W/session" "$ARDOUR_TOOLS/ui_send.py" "$HERE/transport_listen.py"
grep "^on \|^instance" "$W/monitor.txt"
# The live control plug-in shows its host parameters; a placeholder has none of its own.
# The first on the master, and the one added there after it was removed.
[ "$(grep -c '^on Master: Ombra Control (ambiX), in 16 out 16, 9 parameters "Room Height" "Room Length" "Room Width"' "$W/monitor.txt")" = 2 ] ||
  fail "the control plug-in is not live on the 16-channel master, first and after the first was removed (see $W/monitor.txt)"
grep -q '^on Head: Ombra Control (ambiX), in 2 out 2, 1 parameters "Bypass"$' "$W/monitor.txt" ||
  fail "the second control plug-in is not the placeholder (see $W/monitor.txt)"
grep -q '^on Head: Ombra Stereo Loudness, in 2 out 2' "$W/monitor.txt" && grep -q '^on Master: Ombra Stereo Loudness, in 16 out 16' "$W/monitor.txt" ||
  fail "the stereo loudness plug-ins are not on the track and the master (see $W/monitor.txt)"
grep -q '^instance 0: 20=0 ok' "$W/monitor.txt" || fail "Decode Binaural was not switched off (see $W/monitor.txt)"
"$CHECKER" "$W"/session/interchange/*/audiofiles "$W/transport.txt"
