#!/bin/sh
# editor.sh WORKFOLDER none BUNDLE: the spatialiser's editor in Ardour 7's own GUI (Dummy backend) on a
# private 1920 x 1080 Xvfb. The plug-in on the track "Source" is double-clicked in the mixer; its window must
# be 955 x 903 plus Ardour's toolbar, the editor itself 955 x 903 (editor.png is the screenshot). Then, with
# the transport rolling, the elevation slider of source 1 must follow Ardour's Play automation, and dragging
# the azimuth slider (in Touch) must be recorded: the saved session, reopened headless, holds the new events.
set -e
. "$OMBRA_ARDOUR_TOOLS/ardour_session.sh"
. "$OMBRA_ARDOUR_TOOLS/ardour_gui.sh"
gui_require
ardour_prepare "$@"
ardour_scan "$3" 'name="Ombra Spatialiser (ambiX)" vendor="Quillon"'
ardour_lua session.txt "$HERE/editor_session.lua" "$W/session"

gui_display
gui_ardour "$W/session/editor.ardour"

# The editor opened by a double click in the mixer, at its size inside the plug-in's window.
gui_open_spatialiser_editor

# Source 1's sliders on the source page: the thumb is the brightest column of a row of the track (x 135 to
# 268 of the editor, azimuth at y 195, elevation at y 226); its place is the slider's value, 0 to 1.
AZIMUTH=195
ELEVATION=226
slider() {
  import -window "$VIEW" -crop 134x1+135+$1 "$W/slider.txt" 2> /dev/null || return 1
  awk 'NR > 1 { split ($1, p, ","); gsub (/[()]/, "", $2); split ($2, c, ","); s = c[1] + c[2] + c[3];
                if (s > best) { best = s; x = p[1] } }
       END { printf "%.3f\n", x / 133 }' "$W/slider.txt"
}
# slider_near Y VALUE: the slider's place is within 0.04 of VALUE.
slider_near() {
  v=$(slider "$1") && LAST=$v && awk -v v="$v" -v want="$2" 'BEGIN { d = v - want; exit !(d < 0.04 && d > -0.04) }'
}

# Wait for the editor to paint its sliders, then take its picture.
wait_for 30 "the editor to show source 1's elevation at the start of its automation (0.25)" slider_near $ELEVATION 0.25
gui_shot "$PLUGIN" "$W/editor.png"
echo "ok: screenshot $W/editor.png; elevation $(slider $ELEVATION), azimuth $(slider $AZIMUTH)"

# Ardour's automation moves the editor: rolling past 1 s brings the elevation slider to 0.75.
gui_key "$EDITOR" space
wait_for 30 "the elevation slider to follow the automation to 0.75 while rolling" slider_near $ELEVATION 0.75
echo "ok: rolling, the elevation slider followed Ardour's automation to $LAST"

# The editor writes automation: the azimuth thumb dragged from the middle to the right while rolling.
x=$((VX + 135 + 68))
y=$((VY + AZIMUTH))
xdotool mousemove $x $y sleep 0.2 mousedown 1
step=0
while [ $step -lt 20 ]; do
  step=$((step + 1))
  xdotool mousemove $((x + step * 2)) $y sleep 0.05
done
wait_for 10 "the azimuth slider at the dragged place" slider_near $AZIMUTH 0.8
gui_shot "$PLUGIN" "$W/editor-dragged.png"
DRAGGED=$LAST
echo "ok: dragged the azimuth slider to $DRAGGED"
xdotool mouseup 1

# Stopped, the playhead returns to the start (Ardour's Auto Return) and Play automation brings the elevation
# back to 0.25. The stop alone often leaves the value where it was, so a locate to the start (Home) is asked
# every 3 s until the slider shows 0.25; still there 1.5 s later, the transport is not rolling.
gui_key "$EDITOR" space
tries=0
at_start() {
  slider_near $ELEVATION 0.25 && return 0
  tries=$((tries + 1))
  if [ $((tries % 15)) -eq 0 ]; then gui_key "$EDITOR" Home; fi
  return 1
}
wait_for 30 "the elevation slider back at 0.25 at the start" at_start
sleep 1.5 # not a wait: rolling, the automation would have moved the slider by now
slider_near $ELEVATION 0.25 || fail "the elevation slider moved on to $LAST after the stop: the transport still rolls"
echo "ok: stopped at the start again, the elevation slider followed to $LAST"

# Save (Ctrl+S) and read the session back headless.
touch "$W/before-save"
gui_key "$EDITOR" ctrl+s
saved() { [ -n "$(find "$W/session/editor.ardour" -newer "$W/before-save")" ]; }
wait_for 30 "Ardour to save the session" saved
gui_stop
ardour_lua read.txt "$HERE/editor_read.lua" "$W/session"
grep "^parameter" "$W/read.txt"
# Touch (state 2) kept, and events from the drag: more than the two the Touch state began with, their highest
# the value the slider was dragged to (within the 0.04 of reading it from the picture).
awk -v dragged="$DRAGGED" '/^parameter 0: state 2, / { n = $5; d = $(NF) - dragged }
  END { exit !(n > 2 && d < 0.04 && d > -0.04) }' "$W/read.txt" ||
  fail "no automation recorded for the azimuth dragged to $DRAGGED (see $W/read.txt)"
echo "ok: Ardour recorded the editor's azimuth drag as automation"
