#!/bin/sh
# tracker.sh WORKFOLDER none SPATIALISER_BUNDLE CONTROL_BUNDLE: a head tracker on the network turns the control
# plug-in's binaural monitor in Ardour 7's own GUI (Dummy backend) on a private 1920 x 1080 Xvfb. The session
# (tracker_session.lua) has the spatialiser's source on the left of a mono track of noise and the control
# plug-in on the 16-channel master, whose binaural channels the armed track "Rec" records. The spatialiser's
# editor is opened from the mixer, a video made by ffmpeg is loaded through its video loader (the breakout
# button needs one), and the breakout window is opened with that button. A tracker process (head_tracker.py,
# yaw -90 degrees, listening on 127.0.0.2) is announced with avahi-publish under a host name of its own that
# only DNS-SD knows (D-Bus and avahi-daemon are started for the check when they do not run). Take 1 is recorded with "Mouse" as the
# head-tracking source, take 2 after the tracker was chosen in the breakout view's selector: the left ear's
# level over the right's (sox) must be above 6 dB in take 1 (the source on the left) and within 1.5 dB of 0 in
# take 2 (the listener turned to the left, the source in front). breakout-mouse.png, selector.png and
# breakout-tracker.png are the screen at those steps.
set -e
. "$OMBRA_ARDOUR_TOOLS/ardour_session.sh"
. "$OMBRA_ARDOUR_TOOLS/ardour_gui.sh"
gui_require
for tool in avahi-daemon avahi-publish dbus-daemon sox ffmpeg flock python3; do
  if ! command -v $tool > /dev/null 2>&1; then
    echo "$tool not found: skipped (scripts/bootstrap.sh test installs it)"
    exit 77
  fi
done
if [ "$(id -u)" != 0 ]; then
  echo "starting D-Bus and avahi-daemon needs root: skipped"
  exit 77
fi
ardour_prepare "$@"
ardour_scan "$3" 'name="Ombra Spatialiser (ambiX)" vendor="Quillon"'
ardour_scan "$4" 'name="Ombra Control (ambiX)" vendor="Quillon"'
# Ardour's Lua tool was seen to crash now and then while it made this session on a loaded machine: one more
# try on a fresh folder (the first try's output stays in session-first.txt).
if ! timeout 60 ardour7-lua "$HERE/tracker_session.lua" "$W/session" > "$W/session.txt" 2>&1; then
  mv "$W/session.txt" "$W/session-first.txt"
  rm -rf "$W/session"
  echo "note: the session script failed once (see $W/session-first.txt); tried again"
  ardour_lua session.txt "$HERE/tracker_session.lua" "$W/session"
fi
grep -q "^azimuth 0.250, Rec armed 1.0" "$W/session.txt" || fail "the session is not as it should be (see $W/session.txt)"

# The video loader loads only where the player application is installed: a stand-in of it.
export OMBRA_PROGRAM_FILES="$W/programs"
mkdir -p "$W/programs/Ombra Sonodesk/Ombra Player"
printf '#!/bin/sh\n' > "$W/programs/Ombra Sonodesk/Ombra Player/Ombra Player"
chmod +x "$W/programs/Ombra Sonodesk/Ombra Player/Ombra Player"
# Longer than both takes: past its end the player shows black.
VIDEO="$W/equirect.mov"
ffmpeg -v error -y -f lavfi -i testsrc=size=1024x512:rate=25:duration=12 -c:v prores_ks "$VIDEO" ||
  fail "ffmpeg made no video"

# The DNS-SD daemons, shared with the DNS-SD tests: their lock is held while the check runs (the tests wait).
exec 9> /tmp/ombra-dnssd-test.lock
flock -w 300 9 || fail "the DNS-SD tests did not let go of the daemons within 300 s"
DAEMONS="$W/dnssd"
# The daemons outlive this script if it is killed: they must not hold the lock with it.
sh "$HERE/../../../../testsupport/scripts/dnssd_daemons.sh" start "$DAEMONS" 9>&- || fail "D-Bus and avahi-daemon did not start"
stop_all() {
  gui_stop
  sh "$HERE/../../../../testsupport/scripts/dnssd_daemons.sh" stop "$DAEMONS" || true
}
trap stop_all EXIT

# The tracker, and its announcement as an orientation source: an address record for a host name of the check's
# own (the system's resolver knows it only through an mDNS name service) and the service on that host. The
# tracker listens on 127.0.0.2 alone, so that only a subscription to that address reaches it (a subscription to
# a name the system cannot resolve goes to 0.0.0.0, which Linux delivers to 127.0.0.1).
python3 "$HERE/../breakout/head_tracker.py" "$W/tracker-port" -90 127.0.0.2 &
GUI_PIDS="$! $GUI_PIDS"
wait_for 10 "the tracker's port" test -s "$W/tracker-port"
TRACKER_HOST="ombra-tracker-$$.local"
avahi-publish -a -R "$TRACKER_HOST" 127.0.0.2 > "$W/publish-address.log" 2>&1 &
GUI_PIDS="$! $GUI_PIDS"
avahi-publish -s -H "$TRACKER_HOST" --subtype=_ombrasono-orientation._sub._osc._udp "Ombra head tracker $$" \
  _osc._udp "$(cat "$W/tracker-port")" > "$W/publish.log" 2>&1 &
GUI_PIDS="$! $GUI_PIDS"
echo "ok: the tracker listens on port $(cat "$W/tracker-port"), announced on $TRACKER_HOST"
if getent hosts "$TRACKER_HOST" > /dev/null 2>&1; then
  echo "note: the system resolves $TRACKER_HOST itself (an mDNS name service?)"
else
  echo "ok: the system's resolver does not know $TRACKER_HOST"
fi

gui_display
gui_ardour "$W/session/tracker.ardour" "Uniform White Noise"

# The spatialiser's editor, opened from the mixer as the spatialiser's editor check opens it.
gui_open_spatialiser_editor

# The video: "Select" in the equirectangular panner's video loader opens the file chooser; the path typed into
# its file field and Return go to the file, "Open" chooses it, "Load" (format Mono) loads it.
CHOOSER='^Choose a new file$'
select_file() {
  xdotool mousemove $((VX + 617)) $((VY + 131)) sleep 0.2 click 1
  gui_window_within 25 "$CHOOSER"
}
wait_for 30 "the file chooser after a click on the video loader's Select" select_file
set -- $(gui_origin "$(gui_window "$CHOOSER")")
xdotool mousemove $(($1 + 322)) $(($2 + 438)) sleep 0.2 click 1 sleep 0.3
xdotool type --delay 20 "$VIDEO"
xdotool key Return
OPEN_X=$(($1 + 547)); OPEN_Y=$(($2 + 476))
# A click while the chooser still lists the folder may go unnoticed: "Open" is clicked again every 2 s.
open_file() {
  xdotool mousemove $OPEN_X $OPEN_Y sleep 0.2 click 1
  gui_window_gone_within 10 "$CHOOSER"
}
wait_for 20 "the file chooser to close after Open" open_file

# The breakout window from the editor's breakout button, which is enabled once the video is there. "Load" is
# clicked while it shows (its blue, 44 179 236, at its place: the loader hides once the video is loaded).
load_shown() {
  import -window root -crop 1x1+$((VX + 616))+$((VY + 162)) -depth 8 txt:- 2> /dev/null |
    awk 'NR == 2 { gsub (/[()]/, "", $2); split ($2, c, ",");
                   d = (c[1] - 44) ^ 2 + (c[2] - 179) ^ 2 + (c[3] - 236) ^ 2; exit !(d < 300) }'
}
BREAKOUT='^Ombra Player$'
open_breakout() {
  if load_shown; then
    xdotool mousemove $((VX + 616)) $((VY + 162)) sleep 0.2 click 1 sleep 1
  fi
  xdotool mousemove $((VX + 919)) $((VY + 29)) sleep 0.2 click 1
  gui_window_within 15 "$BREAKOUT"
}
wait_for 60 "the breakout window after a click on the editor's breakout button" open_breakout
PLAYER=$(gui_window "$BREAKOUT")
set -- $(gui_origin "$PLAYER")
BX=$1; BY=$2
echo "ok: the breakout window is open: $(gui_size "$PLAYER") at $BX,$BY"
sleep 1 # not a wait: the player's first frames
import -window root "$W/breakout-mouse.png"

# record TAKE: records about 3 s (Shift+Space: record and roll), then stops.
record() {
  audio=$(echo "$W"/session/interchange/*/audiofiles)
  gui_key "$EDITOR" shift+space
  sleep 3 # the take's length
  gui_key "$EDITOR" space
  recorded() { test -s "$audio/Take$1_Rec-1%L.wav" && test -s "$audio/Take$1_Rec-1%R.wav"; }
  wait_for 20 "take $1 of Rec" recorded "$1"
  sleep 1 # the files are complete once the transport has stopped
}
# ild TAKE: the left channel's RMS level over the right's (dB) after the take's first second, by sox.
rms() { sox "$1" -n trim 1 stats 2>&1 | awk '/^RMS lev dB/ { print $4 }'; }
ild() {
  l=$(rms "$audio/Take$1_Rec-1%L.wav"); r=$(rms "$audio/Take$1_Rec-1%R.wav")
  [ -n "$l" ] && [ -n "$r" ] || fail "sox read no level from take $1"
  awk -v l="$l" -v r="$r" 'BEGIN { printf "%.2f\n", l - r }'
}

record 1
BEFORE=$(ild 1)
echo "ok: take 1 with Mouse: the left ear $BEFORE dB above the right"

# The head-tracking selector (the header's second box): its menu lists "Mouse" and, once the browse found it,
# the tracker's host (the menu two items high); the second item is chosen.
MENU='^menu$'
choose_tracker() {
  xdotool mousemove $((BX + 216)) $((BY + 32)) sleep 0.2 click 1
  gui_window_within 10 "$MENU" || return 1
  M=$(gui_window "$MENU")
  set -- $(gui_size "$M")
  LAST="a menu $1 x $2"
  if [ "$2" -lt 50 ]; then
    xdotool key Escape
    sleep 1
    return 1
  fi
  import -window root "$W/selector.png"
  set -- $(gui_origin "$M")
  xdotool mousemove $(($1 + 60)) $(($2 + 40)) sleep 0.3 click 1
}
wait_for 30 "the tracker in the head-tracking selector" choose_tracker
echo "ok: the tracker chosen in the head-tracking selector"
sleep 1 # not a wait: the view turns with the tracker's orientation
import -window root "$W/breakout-tracker.png"

record 2
AFTER=$(ild 2)
echo "ok: take 2 with the tracker: the left ear $AFTER dB above the right"

awk -v d="$BEFORE" 'BEGIN { exit !(d > 6) }' || fail "the source is not heard on the left with Mouse: $BEFORE dB"
awk -v d="$AFTER" 'BEGIN { exit !(d < 1.5 && d > -1.5) }' ||
  fail "the tracker's yaw of -90 did not bring the source to the front: $AFTER dB"
echo "ok: the tracker's yaw of -90 brought the source from the left ($BEFORE dB) to the front ($AFTER dB)"
