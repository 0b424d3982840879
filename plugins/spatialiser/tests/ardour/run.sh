#!/bin/sh
# run.sh BUNDLE WORKFOLDER CHECKER: the spatialiser in a headless Ardour 7 (Dummy backend): the scanner lists
# it with its name, vendor and category; a session renders a source through it (checked against the engine by
# CHECKER); the session reopened in a new process has every parameter back. Ardour's configuration and caches
# go to the work folder.
set -e
BUNDLE=$1; W=$2; CHECKER=$3; HERE=$(cd "$(dirname "$0")" && pwd)
rm -rf "$W"; mkdir -p "$W/vst3" "$W/config/ardour7" "$W/cache"
export XDG_CONFIG_HOME="$W/config" XDG_CACHE_HOME="$W/cache" TMPDIR="$W"
cp -r "$BUNDLE" "$W/vst3/"
# Ardour ignores a scan result older than the plug-in file (whole seconds against fractions): back-date the copy.
find "$W/vst3" -exec touch -d "2 minutes ago" {} +
sed "s|VST3_FOLDER|$W/vst3|" "$HERE/ardour-config.xml" > "$W/config/ardour7/config"
fail() { echo "FAILED: $1"; exit 1; }

LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -f -v "$W/vst3/$(basename "$BUNDLE")" > "$W/scan.txt" 2>&1
grep -q 'name="Ombra Spatialiser (ambiX)" vendor="Quillon" category="Fx|Spatial|Up-Downmix" version="3.3.1"' "$W/scan.txt" ||
  fail "the scanner did not list the plug-in with its name, vendor, category and version (see $W/scan.txt)"
echo "ok: scanned as \"Ombra Spatialiser (ambiX)\" by Quillon, Fx|Spatial|Up-Downmix"

timeout 60 ardour7-lua "$HERE/render.lua" "$W/session" > "$W/render.txt" 2>&1 || fail "render.lua (see $W/render.txt)"
grep -q "plug-in Ombra Spatialiser (ambiX) in 1 out 16" "$W/render.txt" || fail "the plug-in is not on the track (see $W/render.txt)"
# The render's channels are the files Take1_Render-1%97.wav (channel 0) to ...%112.wav (channel 15).
files=$(ls "$W"/session/interchange/*/audiofiles/Take1_Render-1%*.wav | sort -t% -k2 -n)
# shellcheck disable=SC2086 # sixteen file names without blanks
"$CHECKER" "$W"/session/interchange/*/audiofiles/Take1_Source-1.wav $files || fail "the render"

timeout 60 ardour7-lua "$HERE/reload.lua" "$W/session" > "$W/reload.txt" 2>&1 || fail "reload.lua (see $W/reload.txt)"
grep "^parameter\|^reload" "$W/reload.txt"
grep -q "reload: all 133 parameters restored" "$W/reload.txt" || fail "the reloaded session"
