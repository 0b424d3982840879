#!/bin/sh
# screenshot.sh <gallery program> <png> [gallery options]: shows the gallery on the current X display, takes a
# screenshot of the whole screen with ImageMagick and checks that it holds a picture, not a blank screen.
set -eu
gallery="$1"
png="$2"
shift 2
ready="$png.ready"
rm -f "$png" "$ready"

"$gallery" --ready-file "$ready" --seconds 60 "$@" &
pid=$!
i=0
while [ ! -f "$ready" ]; do
  i=$((i + 1))
  if [ "$i" -gt 300 ] || ! kill -0 "$pid" 2>/dev/null; then
    echo "the gallery did not come up"
    kill "$pid" 2>/dev/null || true
    exit 1
  fi
  sleep 0.1
done

status=0
import -window root "$png" || status=1
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
rm -f "$ready"
[ "$status" -eq 0 ] || exit 1

colours=$(identify -format '%k' "$png")
echo "screenshot $png: $(identify -format '%wx%h' "$png"), $colours colours"
[ "$colours" -gt 100 ]
