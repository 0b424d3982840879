#!/usr/bin/env bash
# bootstrap.sh [build|demo|bench|test]...: installs the Debian packages that a job needs, and says what it
# installs and why while it runs.
#   demo   the compiler, the engine's libraries and JUCE (for the encoder), espeak-ng and sox for the demo's
#          voice, ffmpeg for its video and the encoder
#   build  the compiler and every library the whole tree builds with (JUCE included): scripts/build.sh
#   bench  build's libraries and the peers the benchmarks measure against
#   test   everything: the tests' outside peers too (a browser, clang, ffmpeg, Xvfb, ...); the default
# Idempotent: asks dpkg first, and runs apt-get (update once, then install) only when something is missing.
set -euo pipefail

# One line per reason: "<jobs that need it>|<why>|<packages>".
sets=(
  "demo build bench test|compiler and build tools|build-essential cmake ninja-build pkg-config git python3"
  "demo build bench test|libraries the engine and its services link with (resampling, audio device, OSC, event loop, hashes, FFmpeg headers)|libsamplerate0-dev libsoxr-dev portaudio19-dev liboscpack-dev libuv1-dev nettle-dev libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev"
  "demo build bench test|the audio codecs the engine's decoders link with (WavPack for .qln files, Opus)|libwavpack-dev libopus-dev"
  "bench test|the decoders' outside references: wavpack and wvunpack, opusenc, sox; libogg reads the Opus test files' pages|wavpack opus-tools sox libogg-dev"
  "build bench test|the encoder's Opus-in-Ogg writer pages with libogg|libogg-dev"
  "test|Matroska checks of the encoder's outputs (mkvinfo, mkvextract)|mkvtoolnix"
  "demo test|the demo's voice: espeak-ng speaks it, sox resamples it|espeak-ng sox"
  "demo build bench test|JUCE and the X11, OpenGL, sound and font libraries of the widgets and windows; RE2 for crash reports|juce-modules-source juce-tools libfreetype-dev libasound2-dev libcurl4-gnutls-dev libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libgl-dev libre2-dev"
  "build test|GoogleTest (the test bundle and the tests are part of the build tree)|googletest libgtest-dev libgmock-dev"
  "build bench test|Google Benchmark|libbenchmark-dev"
  "build bench test|OpenCV (core, imgproc) for the object tracker|libopencv-dev"
  "test|dlib, the independent reference of the tracker's FHOG features|libdlib-dev"
  "bench|OpenCV's contrib trackers (CSRT, KCF), the peers of the tracker's benchmark|libopencv-contrib-dev"
  "bench test|the peers the benchmarks and the tests measure against (libspatialaudio, libebur128, ffmpeg; ffmpeg also makes the test videos)|libspatialaudio-dev libebur128-dev ffmpeg"
  "demo bench test|the encoder's muxing and AAC encoding, and the demo's test video: ffmpeg|ffmpeg"
  "test|an independent box walker for the encoder's MP4 files|atomicparsley"
  "bench|OpenAL Soft, the peer of the audio objects' benchmark (HRTF mixing of mono sources)|libopenal-dev"
  "bench test|a private X display for the video benchmark and the GUI tests|xvfb xauth libgl1-mesa-dri"
  "test|the binaural set generator and its checks against the measured KEMAR set|libmysofa-dev libmysofa-utils"
  "test|outside checks of the local UI server: a browser, curl, a WebSocket client, clang for its fuzzers|chromium curl python3-websockets clang libclang-rt-14-dev"
  "test|the formatting check of the tree (the repository's .clang-format)|clang-format"
  "test|reference maths for the video tests|python3-numpy"
  "test|GUI tests: the suite's fonts, screenshots, display checks|fonts-liberation imagemagick x11-utils"
  "test|synthesised mouse and key input of the GUI tests (XTest)|libxtst-dev"
  "test|OSC command-line tools (oscsend, oscdump)|liblo-tools"
  "build bench test|DNS-SD: Avahi's compatibility library, loaded at run time by the control plug-in|libavahi-compat-libdnssd-dev"
  "test|DNS-SD checks: a system D-Bus and avahi-daemon started by the tests, avahi-browse to look|dbus avahi-daemon avahi-utils"
  "test|a real DAW for the plug-in tests, run headless (its Lua session tool, VST3 scanner and exporter)|ardour"
  "test|clicks and keys for Ardour's own GUI in the plug-in editor check|xdotool"
  "test|a paced audio clock for the device's real-time test (a private JACK server on its dummy driver)|jackd2"
  "test|HTTPS tests (the crash report upload, the encoder's update check): test certificates made with openssl, and the crash report's private trust store (unshare)|openssl util-linux"
)

jobs_wanted=("$@")
if ((${#jobs_wanted[@]} == 0)); then jobs_wanted=(test); fi
for j in "${jobs_wanted[@]}"; do
  case "$j" in
    build | demo | bench | test) ;;
    *) echo "bootstrap: unknown job '$j' (build, demo, bench or test)" >&2; exit 2 ;;
  esac
done

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

# The reasons with what is missing for them, in order; a package asked for twice is installed once.
reasons=()
lists=()
declare -A seen=()
for entry in "${sets[@]}"; do
  IFS='|' read -r for_jobs why packages <<<"$entry"
  wanted=0
  for j in "${jobs_wanted[@]}"; do
    if [[ " $for_jobs " == *" $j "* ]]; then wanted=1; fi
  done
  ((wanted)) || continue
  missing=()
  for p in $packages; do
    if [[ -z "${seen[$p]:-}" ]] && ! installed "$p"; then missing+=("$p"); fi
    seen[$p]=1
  done
  if ((${#missing[@]})); then
    reasons+=("$why")
    lists+=("${missing[*]}")
  fi
done

if ((${#reasons[@]} == 0)); then
  echo "bootstrap (${jobs_wanted[*]}): every package is installed"
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
echo "bootstrap (${jobs_wanted[*]}): installing ${#reasons[@]} groups of packages with apt-get"
echo "bootstrap: updating the package lists"
"${sudo_cmd[@]}" apt-get update -qq
for i in "${!reasons[@]}"; do
  echo "bootstrap: [$((i + 1))/${#reasons[@]}] ${reasons[$i]}: ${lists[$i]}"
  # shellcheck disable=SC2086 # a list of package names
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends ${lists[$i]} \
    >/dev/null
done
echo "bootstrap: done"
