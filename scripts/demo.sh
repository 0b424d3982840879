#!/usr/bin/env bash
# The suite's main job as far as it exists today: renders the built-in scene (a spoken voice, a tone
# and noise bursts moving around the listener for ten seconds) to third-order ambiX and to binaural
# stereo. The files go to the folder given as the first argument, by default out/demo.
set -euo pipefail
source "$(dirname "$0")/common.sh"
"$root/scripts/bootstrap.sh"

out="$(realpath -m "${1:-$root/out/demo}")"
mkdir -p "$out"

configure build-release -DCMAKE_BUILD_TYPE=Release -DOMBRA_BUILD_TESTS=OFF -DOMBRA_BUILD_BENCH=ON
cmake --build "$root/build-release" -j "$jobs" --target ombra_scene_demo

# The voice: espeak-ng speaks the phrase, sox makes it mono at the scene's rate.
voice="$out/voice_48k.wav"
espeak-ng -v en -s 150 -w "$out/voice_raw.wav" "Ombra. Spatial audio, moving all around you."
sox "$out/voice_raw.wav" -r 48000 -c 1 -b 24 "$voice" norm -3
rm -f "$out/voice_raw.wav"

"$root/build-release/tools/scene_demo/ombra_scene_demo" "$out" "$voice"
echo "Listen with headphones to $out/scene_binaural.wav (e.g. 'play $out/scene_binaural.wav');"
echo "$out/scene_ambix_3oa.wav is for an ambiX decoder or a 360-video player."
