#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests, the benchmarks and the demo need.
# Idempotent: asks dpkg first and runs apt-get only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libmysofa-dev libmysofa-utils libspatialaudio-dev
  sox espeak-ng python3
  # engine: resampling; peers for the meters
  libsamplerate0-dev libebur128-dev
  # plug-in shell and UI server; outside checks against it
  libuv1-dev nettle-dev liboscpack-dev curl python3-websockets chromium clang libclang-rt-14-dev
  # media server: FFmpeg loaded at run time, ffmpeg to make fixture videos
  ffmpeg libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev python3-numpy
  # JUCE and what its GUI, its tests and screenshots need
  juce-modules-source juce-tools libfreetype-dev libasound2-dev libcurl4-gnutls-dev libx11-dev
  libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libgl-dev
  xvfb xauth fonts-liberation imagemagick x11-utils libgl1-mesa-dri
  liblo-tools
  # crash reports: stack traces are normalised with RE2
  libre2-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "bootstrap: installing ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
