#!/usr/bin/env bash
# Builds the programs into build/ (the same optimised build with debug information that scripts/test.sh
# uses, without its sanitizer builds): the four VST3 plug-ins, the scene demo, the widget gallery, the VST3
# test host and the test bundle it loads. Prints where they are.
#
#   scripts/build.sh [--install]
#
# --install then installs the plug-ins for the current user (scripts/install-plugins.sh): the bundles into
# ~/.vst3 and their web pages into ~/.local/share/Ombra Sonodesk/UI, where the plug-ins look for them.
set -euo pipefail
source "$(dirname "$0")/common.sh"
install=0
for argument in "$@"; do
  case "$argument" in
    --install) install=1 ;;
    -h|--help) sed -n '2,9p' "$0"; exit 0 ;;
    *) echo "build: unknown option $argument (see --help)" >&2; exit 2 ;;
  esac
done
"$root/scripts/bootstrap.sh" build

echo "== build the programs (build/)"
configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$root/build" -j "$jobs" --target ombra_scene_demo ombra_widget_gallery ombra_vst3_host \
  OmbraTestGain_VST3 OmbraSpatialiser_VST3 OmbraControl_VST3 OmbraStereoLoudness_VST3 OmbraConverter_VST3

tools="$root/build/tools"
bundle="$tools/vst3_test_host/OmbraTestGain_artefacts/RelWithDebInfo/VST3/Ombra Test Gain.vst3"
plugins="$root/build/plugins"
spatialiser="$plugins/spatialiser/OmbraSpatialiser_artefacts/RelWithDebInfo/VST3/Ombra-Spatialiser-ambiX.vst3"
control="$plugins/control/OmbraControl_artefacts/RelWithDebInfo/VST3/Ombra-Control-ambiX.vst3"
loudness="$plugins/stereo_loudness/OmbraStereoLoudness_artefacts/RelWithDebInfo/VST3/Ombra-StereoLoudness.vst3"
converter="$plugins/converter/OmbraConverter_artefacts/RelWithDebInfo/VST3/Ombra-Converter-ambiX.vst3"
for made in "$tools/scene_demo/ombra_scene_demo" "$tools/widget_gallery/ombra_widget_gallery" \
  "$tools/vst3_test_host/ombra_vst3_host" "$bundle" "$spatialiser" "$control" "$loudness" "$converter" \
  "$control/Contents/Resources/UI/controller/index.html" "$converter/Contents/Resources/UI/converter/index.html"; do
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
The four VST3 plug-ins (each bundle is a folder; copy it whole):
  $spatialiser
  $control
  $loudness
  $converter
EOF

if [ "$install" = 1 ]; then
  echo "== install the plug-ins and their pages for $(id -un)"
  "$root/scripts/install-plugins.sh" "$spatialiser" "$control" "$loudness" "$converter"
else
  echo "To use them in a DAW: scripts/build.sh --install (or scripts/install-plugins.sh) copies them to ~/.vst3"
  echo "and their web pages to ~/.local/share/Ombra Sonodesk/UI."
fi
