#!/usr/bin/env bash
# Builds the programs into build/ (the same optimised build with debug information that scripts/test.sh
# uses, without its sanitizer builds): the scene demo, the widget gallery, the VST3 test host and the test
# bundle it loads. Prints where they are.
set -euo pipefail
source "$(dirname "$0")/common.sh"
"$root/scripts/bootstrap.sh" build

echo "== build the programs (build/)"
configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$root/build" -j "$jobs" --target ombra_scene_demo ombra_widget_gallery ombra_vst3_host \
  OmbraTestGain_VST3

tools="$root/build/tools"
bundle="$tools/vst3_test_host/OmbraTestGain_artefacts/RelWithDebInfo/VST3/Ombra Test Gain.vst3"
for made in "$tools/scene_demo/ombra_scene_demo" "$tools/widget_gallery/ombra_widget_gallery" \
  "$tools/vst3_test_host/ombra_vst3_host" "$bundle"; do
  if [ ! -e "$made" ]; then
    echo "build: $made is missing after the build" >&2
    exit 1
  fi
done

cat <<EOF
Built:
  $tools/scene_demo/ombra_scene_demo <output folder> [voice.wav]
      renders the demonstration scene (scripts/demo.sh runs it with a spoken voice)
  $tools/widget_gallery/ombra_widget_gallery [--seconds <n>]
      a window with every shared widget (needs an X display; scripts/run-with-display.sh starts a private one)
  $tools/vst3_test_host/ombra_vst3_host <bundle.vst3> [sample rate] [block size] [channels]
      loads a VST3 bundle, processes a second of a sine through it, saves and restores its state
  $bundle
      the test bundle (a stereo gain plug-in): try
      build/tools/vst3_test_host/ombra_vst3_host "${bundle#"$root/"}"
EOF
