# Sourced after ardour_session.sh by the scripts that drive Ardour 7's own GUI (the Dummy backend) on a private
# Xvfb of 1920 x 1080, through XTest (xdotool) and screenshots (ImageMagick). Exit status 77 (a skipped test)
# when Ardour's GUI or one of those tools is missing. Every wait polls a condition up to a time limit.

# gui_require: skips the test unless Ardour's GUI, Xvfb, xdotool and ImageMagick are installed.
gui_require() {
  for tool in ardour7-lua ardour Xvfb xdotool xwininfo import convert; do
    # In a shell of its own: here the X clients are the functions below.
    if ! sh -c 'command -v "$1"' sh $tool > /dev/null 2>&1; then
      echo "$tool not found: skipped (scripts/bootstrap.sh test installs Ardour, Xvfb, xdotool, x11-utils and ImageMagick)"
      exit 77
    fi
  done
}

# The X clients, each call bounded: a display that stops answering fails the wait the call is in (and the
# picture of the screen a failure leaves is given up) instead of holding the script until the test's time is up.
xdotool() { timeout 20 xdotool "$@"; }
xwininfo() { timeout 20 xwininfo "$@"; }
import() { timeout 20 import "$@"; }

# wait_for SECONDS WHAT COMMAND...: runs COMMAND every 0.2 s until it succeeds; fails the test after SECONDS
# (with the last value seen, when COMMAND leaves one in LAST).
wait_for() {
  limit=$1; what=$2; shift 2
  end=$(($(date +%s) + limit))
  LAST=""
  until "$@"; do
    [ "$(date +%s)" -lt "$end" ] || fail "waited $limit s for $what${LAST:+ (last seen: $LAST)}"
    sleep 0.2
  done
}

# The processes this script started; stopped by their ids when the script ends.
GUI_PIDS=""
gui_stop() {
  for pid in $GUI_PIDS; do kill "$pid" 2> /dev/null; done
  for pid in $GUI_PIDS; do
    i=0
    while kill -0 "$pid" 2> /dev/null && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
    kill -9 "$pid" 2> /dev/null || true
  done
  GUI_PIDS=""
}
trap gui_stop EXIT
trap 'exit 1' INT TERM

# gui_display: starts Xvfb on a free display and exports DISPLAY. Never display 0 or a low number: JUCE in a
# process without DISPLAY (a headless Ardour check beside this one) opens ":0.0", and would lose it when this
# Xvfb ends. From a random number at 100 or above, the next one is tried while Xvfb finds its display taken.
gui_display() {
  n=$((100 + $$ % 800))
  tries=0
  while [ $tries -lt 20 ]; do
    rm -f "$W/display"
    Xvfb ":$n" -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3> "$W/display" > "$W/xvfb.log" 2>&1 &
    pid=$!
    started() { test -s "$W/display" || ! kill -0 "$pid" 2> /dev/null; }
    wait_for 20 "Xvfb to start (see $W/xvfb.log)" started
    if test -s "$W/display"; then
      GUI_PIDS="$pid $GUI_PIDS"
      export DISPLAY=":$(head -1 "$W/display")"
      echo "ok: Xvfb on $DISPLAY, 1920 x 1080"
      return 0
    fi
    n=$((n + 1))
    tries=$((tries + 1))
  done
  fail "no free display for Xvfb from :$((n - tries)) on (see $W/xvfb.log)"
}

# gui_window NAME: the id of the visible window whose title is NAME (a regular expression), empty without one.
gui_window() {
  xdotool search --onlyvisible --name "$1" 2> /dev/null | head -1
}
has_window() { [ -n "$(gui_window "$1")" ]; }
# gui_window_within TRIES TITLE: whether a window whose name matches TITLE shows within TRIES x 0.2 s;
# gui_window_gone_within TRIES TITLE: whether it is gone within that time.
gui_window_within() {
  n=0
  while [ $n -lt "$1" ]; do
    has_window "$2" && return 0
    sleep 0.2
    n=$((n + 1))
  done
  return 1
}
gui_window_gone_within() {
  n=0
  while [ $n -lt "$1" ]; do
    has_window "$2" || return 0
    sleep 0.2
    n=$((n + 1))
  done
  return 1
}

# gui_ardour SESSION_FILE [DEVICE]: starts Ardour's GUI on the session, the Dummy backend (its device DEVICE,
# "Sine Wave" by default: the one the session was made with) started without its dialog (the engine state of a
# first start is in the configuration, the first-start wizard is marked done), and waits for the editor window
# "<session> - Ardour". Sets ARDOUR_PID and EDITOR (the window's id).
gui_ardour() {
  config="$W/config/ardour7/config"
  touch "$W/config/ardour7/.a7"
  if ! grep -q AudioMIDISetup "$config"; then
    sed -i 's|</Config>|</Config>\
  <Extra>\
    <AudioMIDISetup>\
      <EngineStates>\
        <State backend="None (Dummy)" driver="Normal Speed" device="'"${2:-Sine Wave}"'" input-device="" output-device="" sample-rate="48000" buffer-size="1024" n-periods="0" input-latency="0" output-latency="0" lm-input="" lm-output="" active="1" use-buffered-io="0" midi-option="" lru="1">\
          <MIDIDevices/>\
        </State>\
      </EngineStates>\
    </AudioMIDISetup>\
  </Extra>|' "$config"
  fi
  ARDOUR_TRY_AUTOSTART_ENGINE=1 ardour --no-announcements --no-splash "$1" > "$W/ardour-gui.log" 2>&1 &
  ARDOUR_PID=$!
  GUI_PIDS="$ARDOUR_PID $GUI_PIDS"
  title="^$(basename "$1" .ardour) - Ardour\$"
  wait_for 90 "Ardour's editor window (see $W/ardour-gui.log)" has_window "$title"
  EDITOR=$(gui_window "$title")
  echo "ok: Ardour's editor window is up"
}

# gui_size WINDOW: "W H" of a window.
gui_size() {
  xwininfo -id "$1" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w, h }'
}

# gui_shot WINDOW FILE: a screenshot of a window (PNG).
gui_shot() {
  import -window "$1" "$2" || fail "no screenshot of window $1"
}

# gui_origin WINDOW: "X Y", the window's top left corner on the screen.
gui_origin() {
  xwininfo -id "$1" | awk '/Absolute upper-left X:/ { x = $4 } /Absolute upper-left Y:/ { y = $4 } END { print x, y }'
}

# gui_key WINDOW KEYS...: key presses sent to a window (Ardour takes them without a window manager's focus;
# xdotool's complaint about the focus of a display without one is dropped).
gui_key() {
  window=$1; shift
  xdotool key --window "$window" "$@" 2> /dev/null
}

# gui_open_spatialiser_editor: the spatialiser's editor of the mixer's first strip ("Source"). The mixer
# (Alt+M) shows the track's strip first; its processor box lists the plug-in above the fader, at the place of
# Ardour's default layout on this screen, and a double click opens it (one that opened nothing within 10 s
# is tried again). The plug-in's window is 955 x 937, the editor's own X window inside it below Ardour's
# toolbar 955 x 903. Sets PLUGIN (the plug-in's window), VIEW (the editor's) and VX, VY (its top left).
gui_open_spatialiser_editor() {
  PLUGIN_TITLE='^Source: Ombra Spatialiser \(ambiX\)'
  wait_for 60 "the plug-in's window after a double click in the mixer" gui_double_click_plugin
  PLUGIN=$(gui_window "$PLUGIN_TITLE")
  echo "ok: the plug-in's window: $(xdotool getwindowname "$PLUGIN")"
  wait_for 20 "the plug-in's window to be 955 x 937" gui_size_is "955 937"
  VIEW=$(xwininfo -tree -id "$PLUGIN" | awk '/955x903\+/ { print $1; exit }')
  [ -n "$VIEW" ] || fail "no 955 x 903 window inside the plug-in's window: $(xwininfo -tree -id "$PLUGIN")"
  set -- $(gui_origin "$VIEW")
  VX=$1; VY=$2
  echo "ok: the spatialiser's editor is open, 955 x 903 at $VX,$VY"
}
gui_double_click_plugin() {
  gui_key "$EDITOR" alt+m
  set -- $(gui_origin "$EDITOR")
  xdotool mousemove $(($1 + 369)) $(($2 + 215)) sleep 0.2 click --repeat 2 --delay 80 1
  gui_window_within 50 "$PLUGIN_TITLE"
}
gui_size_is() {
  LAST=$(gui_size "$PLUGIN")
  [ "$LAST" = "$1" ]
}

# A failure leaves a picture of the whole screen beside the logs.
fail() {
  if [ -n "$DISPLAY" ]; then import -window root "$W/failed.png" 2> /dev/null || true; fi
  echo "FAILED: $1 (the screen: $W/failed.png)"
  exit 1
}
