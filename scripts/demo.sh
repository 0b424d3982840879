#!/usr/bin/env bash
# The suite's main job on built-in material: renders the built-in scene (a spoken voice, a tone and noise
# bursts moving around the listener for ten seconds) to third-order ambiX and to binaural stereo, then encodes
# the ambiX mix, with the voice as head-locked narration, and a generated 360-degree test video into the
# suite's 360 MP4 and the video site's MP4. The files go to the folder given as the first argument, by default
# out/demo (made when missing).
set -euo pipefail
source "$(dirname "$0")/common.sh"
"$root/scripts/bootstrap.sh" demo

out="$(realpath -m "${1:-$root/out/demo}")"
mkdir -p "$out"

# The engine and the encoder (which needs JUCE): no tests, no benchmarks, no plug-ins.
echo "== build the scene demo and the encoder (build-demo/)"
configure build-demo -DCMAKE_BUILD_TYPE=Release -DOMBRA_BUILD_GUI=ON -DOMBRA_BUILD_TESTS=OFF \
  -DOMBRA_BUILD_BENCH=OFF
cmake --build "$root/build-demo" -j "$jobs" --target ombra_scene_demo OmbraEncoder ombra_standins
encoder="$root/build-demo/apps/encoder/OmbraEncoder"

# The voice's intermediate files live in a temporary folder that goes when the script ends.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
echo "== the voice: espeak-ng speaks the phrase; sox makes it mono at 48 kHz with its peak at -3 dBFS"
espeak-ng -v en -s 150 -w "$work/voice_raw.wav" "Ombra. Spatial audio, moving all around you."
sox "$work/voice_raw.wav" -r 48000 -c 1 -b 24 "$work/voice_48k.wav" norm -3

echo "== render the scene"
"$root/build-demo/tools/scene_demo/ombra_scene_demo" "$out" "$work/voice_48k.wav"

echo "== a 360-degree test video: ffmpeg's test pattern, equirectangular (2:1), 10 s, H.264"
ffmpeg -v error -y -f lavfi -i "testsrc2=size=1920x960:rate=30" -t 10 -c:v libx264 -preset veryfast \
  -pix_fmt yuv420p "$work/video_360.mp4"
echo "== the narration, head-locked: the voice on both ears at -6 dB"
sox "$work/voice_48k.wav" -c 2 "$work/narration.wav" gain -6

# The encoder finds ffmpeg on PATH and its MP4Box and spatial-media stand-ins beside itself.
echo "== encode the suite's 360 MP4 (third-order ambiX -> 8-channel mix in two AAC tracks, narration in a third)"
"$encoder" --spatial "$out/scene_ambix_3oa.wav" --spatial-format ambix-third --headlocked "$work/narration.wav" \
  --video "$work/video_360.mp4" --output-format ombra-hhoa --output "$out/scene_360.mp4"
echo "== encode the video site's MP4 (first-order ambiX in one AAC track)"
"$encoder" --spatial "$out/scene_ambix_3oa.wav" --spatial-format ambix-third --video "$work/video_360.mp4" \
  --output-format yt360-ambix-first --output "$out/scene_youtube.mp4"

cat <<TEXT

Made in $out:
  scene_binaural.wav   the scene for headphones (e.g. 'play $out/scene_binaural.wav')
  scene_ambix_3oa.wav  third-order ambiX (16 channels, ACN/SN3D) for an ambiX decoder or a 360-video player
  scene_360.mp4        the suite's 360 MP4: video, the 8-channel mix in two 4-channel AAC tracks, the
                       head-locked narration in a 2-channel one, layout and encoder metadata, spherical metadata
  scene_youtube.mp4    the video site's MP4: video and first-order ambiX in one 4-channel AAC track, with the
                       spherical-video and spatial-audio metadata

Check them:
  ffprobe -v error -show_entries stream=index,codec_type,channels,sample_rate:stream_side_data \\
    -of compact $out/scene_360.mp4      # streams, channels, rates, "Spherical Mapping"
  AtomicParsley $out/scene_360.mp4 -T   # boxes: moov/meta and trak/meta 'xml ', the video track's uuid
  AtomicParsley $out/scene_youtube.mp4 -T | grep -E 'uuid|SA3D'
  ffplay $out/scene_360.mp4             # the picture with the 4 first channels of the mix
The encoder's log, with every tool it ran and their output: ~/.config/Ombra/Encoder.log
TEXT
