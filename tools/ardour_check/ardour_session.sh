# Sourced by the scripts that check a plug-in bundle in a headless Ardour 7 (ardour7-lua, Dummy backend).
# ardour_prepare makes a private world in a work folder: Ardour's configuration, caches and temporary files
# (the shell's UI-server address file among them) go there, and its VST3 path holds copies of the bundles.
# Exit status 77 (a skipped test) when Ardour is not installed.

# A test script is called as "SCRIPT WORKFOLDER CHECKER BUNDLE..."; HERE is its folder.
ARDOUR_TOOLS=${OMBRA_ARDOUR_TOOLS:?the folder of this file}
HERE=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAILED: $1"; exit 1; }

# ardour_prepare WORKFOLDER CHECKER BUNDLE... (the script's arguments): sets W and CHECKER and the environment
# of every later Ardour command.
ardour_prepare() {
  if ! command -v ardour7-lua > /dev/null 2>&1; then
    echo "ardour7-lua not found: skipped (scripts/bootstrap.sh test installs it)"
    exit 77
  fi
  W=$1; CHECKER=$2; shift 2
  rm -rf "$W"; mkdir -p "$W/vst3" "$W/config/ardour7" "$W/cache"
  export XDG_CONFIG_HOME="$W/config" XDG_CACHE_HOME="$W/cache" TMPDIR="$W"
  # Headless: the plug-ins' toolkit finds no X display, not even a server that happens to run as :0 (which it
  # opens when DISPLAY is unset) and may go away mid-run.
  export DISPLAY=":headless"
  export OMBRA_ARDOUR_SESSION_LUA="$ARDOUR_TOOLS/session.lua"
  for bundle in "$@"; do cp -r "$bundle" "$W/vst3/"; done
  # Ardour ignores a scan result older than the plug-in file (whole seconds against fractions): back-date the copies.
  find "$W/vst3" -exec touch -d "2 minutes ago" {} +
  sed "s|VST3_FOLDER|$W/vst3|" "$ARDOUR_TOOLS/ardour-config.xml" > "$W/config/ardour7/config"
  # Lua DSP processors of the sessions (ARDOUR.LuaAPI.new_luaproc finds them by name).
  mkdir -p "$W/config/ardour7/scripts"
  cp "$ARDOUR_TOOLS/ombra_plane_wave.lua" "$W/config/ardour7/scripts/"
}

# ardour_scan BUNDLE 'name="..." vendor="..." ...': Ardour's scanner must list the bundle with these attributes
# (the headless session finds only plug-ins in the scanner's cache).
ardour_scan() {
  name=$(basename "$1")
  LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -f -v "$W/vst3/$name" > "$W/scan-$name.txt" 2>&1
  grep -q "$2" "$W/scan-$name.txt" || fail "the scanner did not list $name as $2 (see $W/scan-$name.txt)"
  echo "ok: scanned $name: $(grep -o 'name="[^"]*" vendor="[^"]*" category="[^"]*" version="[^"]*"' "$W/scan-$name.txt" | head -1)"
}

# ardour_lua LOG SCRIPT ARGS...: runs a Lua session script; its output goes to $W/LOG.
ardour_lua() {
  log=$1; shift
  timeout 60 ardour7-lua "$@" > "$W/$log" 2>&1 || fail "$(basename "$1") (see $W/$log)"
}

