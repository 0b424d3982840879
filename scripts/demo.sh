#!/usr/bin/env bash
# The suite's main job as far as it exists today: renders the built-in scene (a spoken voice, a tone
# and noise bursts moving around the listener for ten seconds) to third-order ambiX and to binaural
# stereo. The files go to the folder given as the first argument, by default out/demo (made when missing).
set -euo pipefail
source "$(dirname "$0")/common.sh"
"$root/scripts/bootstrap.sh" demo

out="$(realpath -m "${1:-$root/out/demo}")"

# The demo needs the engine only: no JUCE, no tests, no benchmarks.
echo "== build the scene demo (build-demo/)"
configure build-demo -DCMAKE_BUILD_TYPE=Release -DOMBRA_BUILD_GUI=OFF -DOMBRA_BUILD_TESTS=OFF \
  -DOMBRA_BUILD_BENCH=OFF
cmake --build "$root/build-demo" -j "$jobs" --target ombra_scene_demo

# The voice's intermediate files live in a temporary folder that goes when the script ends.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
echo "== the voice: espeak-ng speaks the phrase; sox makes it mono at 48 kHz with its peak at -3 dBFS"
espeak-ng -v en -s 150 -w "$work/voice_raw.wav" "Ombra. Spatial audio, moving all around you."
sox "$work/voice_raw.wav" -r 48000 -c 1 -b 24 "$work/voice_48k.wav" norm -3

echo "== render the scene"
"$root/build-demo/tools/scene_demo/ombra_scene_demo" "$out" "$work/voice_48k.wav"
echo "Listen with headphones to $out/scene_binaural.wav (e.g. 'play $out/scene_binaural.wav');"
echo "$out/scene_ambix_3oa.wav is for an ambiX decoder or a 360-video player."
