#!/usr/bin/env bash
# Installs the suite's VST3 plug-ins for the current user: copies each bundle into the VST3 folder (~/.vst3,
# where hosts on Linux look) and the web pages it carries (Contents/Resources/UI) into the per-user data folder
# ("$XDG_DATA_HOME/Ombra Sonodesk/UI", default ~/.local/share/Ombra Sonodesk/UI), where the plug-ins' UI
# server looks for them. Run it once after a build (scripts/build.sh --install runs it); run it again after
# a rebuild. Nothing needs root.
#
#   scripts/install-plugins.sh [--vst3-folder DIR] [--pages-only] [BUNDLE.vst3...]
#
# Without bundles it installs the four that scripts/build.sh builds into build/. --pages-only leaves the VST3
# folder alone (for bundles already in place). To remove everything again: delete the bundles from ~/.vst3
# and the folder "Ombra Sonodesk" from ~/.local/share.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

vst3="$HOME/.vst3"
pages_only=0
bundles=()
while [ $# -gt 0 ]; do
  case "$1" in
    --vst3-folder) vst3="$2"; shift 2 ;;
    --pages-only) pages_only=1; shift ;;
    -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
    *) bundles+=("$1"); shift ;;
  esac
done

if [ ${#bundles[@]} -eq 0 ]; then
  artefacts="$root/build/plugins"
  bundles=("$artefacts/spatialiser/OmbraSpatialiser_artefacts/RelWithDebInfo/VST3/Ombra-Spatialiser-ambiX.vst3"
           "$artefacts/control/OmbraControl_artefacts/RelWithDebInfo/VST3/Ombra-Control-ambiX.vst3"
           "$artefacts/stereo_loudness/OmbraStereoLoudness_artefacts/RelWithDebInfo/VST3/Ombra-StereoLoudness.vst3"
           "$artefacts/converter/OmbraConverter_artefacts/RelWithDebInfo/VST3/Ombra-Converter-ambiX.vst3")
fi

data="${XDG_DATA_HOME:-}"
case "$data" in /*) ;; *) data="$HOME/.local/share" ;; esac
pages="$data/Ombra Sonodesk/UI"

for bundle in "${bundles[@]}"; do
  bundle="${bundle%/}"
  if [ ! -d "$bundle/Contents" ]; then
    echo "install-plugins: $bundle is not a built bundle (run scripts/build.sh first)" >&2
    exit 1
  fi
  name="$(basename "$bundle")"
  if [ "$pages_only" = 0 ]; then
    mkdir -p "$vst3"
    # The whole folder: beside the plug-in it holds the shell library it loads.
    rm -rf "${vst3:?}/$name"
    cp -r "$bundle" "$vst3/"
    echo "installed $vst3/$name"
  fi
  if [ -d "$bundle/Contents/Resources/UI" ]; then
    for folder in "$bundle/Contents/Resources/UI"/*/; do
      folder="${folder%/}"
      mkdir -p "$pages"
      rm -rf "${pages:?}/$(basename "$folder")"
      cp -r "$folder" "$pages/"
      echo "installed the page $pages/$(basename "$folder")/"
    done
  fi
done
