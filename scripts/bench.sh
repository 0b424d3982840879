#!/usr/bin/env bash
# Builds optimised and runs the benchmarks. Extra arguments go to Google Benchmark
# (for example --benchmark_filter=Fir).
set -euo pipefail
source "$(dirname "$0")/common.sh"
"$root/scripts/bootstrap.sh" bench

configure build-release -DCMAKE_BUILD_TYPE=Release -DOMBRA_BUILD_TESTS=OFF -DOMBRA_BUILD_BENCH=ON
cmake --build "$root/build-release" -j "$jobs" --target ombra_bench
"$root/build-release/bench/ombra_bench" --benchmark_counters_tabular=true "$@"

# A peer that is missing or fails never drops its comparison silently: the section says why, the others
# still run, and the script ends with an error that names the sections.
failures=()

# Media server beside ffmpeg: both decode the same 3840 x 1920 H.264 file to BGRA in this run (the
# benchmark makes the file in /tmp on first use), in turn; the server's steady-state frame rate over
# ffmpeg's (start-up up to the first frame taken off both sides) should be >= 1, and the server's first 64
# frames of a new block no slower than in its steady state: the same frames played again once the ring has
# been round (>= 1). Decoding starts slower than it goes on, in ffmpeg too, so the first lap over the rest of
# the same run is shown beside it. Each is a median over 7 pairs with its spread.
echo "== media server beside ffmpeg"
media_json="$(mktemp)"
"$root/build-release/bench/ombra_bench" --benchmark_filter='MediaServerDecode/cold|MediaServerBesideFfmpeg' \
  --benchmark_out="$media_json" --benchmark_out_format=json >/dev/null
/usr/bin/python3 - "$media_json" <<'PY' || failures+=("media server beside ffmpeg")
import json, sys
runs = {b["name"].split("/iterations")[0].split("/manual_time")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
for name in ("MediaServerBesideFfmpeg", "MediaServerDecode/cold"):
    if name not in runs or runs[name].get("error_occurred"):
        sys.exit(f"{name}: {runs.get(name, {}).get('error_message', 'did not run')}")
pair = runs["MediaServerBesideFfmpeg"]
print(f"media server {pair['fps']:.1f} fps (with its start-up {pair['fps_with_startup']:.1f} fps, start-up "
      f"{pair['startup_s']:.2f} s), ffmpeg -threads 4 steady state {pair['ffmpeg_fps']:.1f} fps (whole process "
      f"{pair['ffmpeg_fps_with_startup']:.1f} fps, start-up {pair['ffmpeg_startup_s']:.2f} s): ratio "
      f"{pair['ratio']:.2f} [{pair['ratio_lowest']:.2f}-{pair['ratio_highest']:.2f}] over {pair['iterations']} pairs")
cold = runs["MediaServerDecode/cold"]
print(f"media server, new block: start-up {cold['startup_s']:.2f} s (open {cold['open_s']:.2f} s), first 64 frames "
      f"{cold['fps_first64_cold']:.1f} fps, the rest {cold['fps_after64_warm']:.1f} fps: ratio "
      f"{cold['first64_over_rest']:.2f} [{cold['first64_over_rest_lowest']:.2f}-{cold['first64_over_rest_highest']:.2f}] "
      f"over {cold['iterations']} runs; over the same frames played again on the ring once round: "
      f"{cold['first64_over_warm_first64']:.2f} [{cold['first64_over_warm_first64_lowest']:.2f}-"
      f"{cold['first64_over_warm_first64_highest']:.2f}]; ffmpeg's own first 64 frames over its rest: "
      f"{cold['ffmpeg_first64_over_rest']:.2f} [{cold['ffmpeg_first64_over_rest_lowest']:.2f}-"
      f"{cold['ffmpeg_first64_over_rest_highest']:.2f}]")
PY
rm -f "$media_json"

# Audio device: engine frames per second through PortAudio's callback into unpaced ALSA null PCMs (at the
# engine's rate, and at 44.1 kHz through the converter and FIFO) beside getAudioMix in the same run; the
# device path should cost under 10 % (ratio >= 0.9).
echo "== audio device path beside the offline mix"
device_json="$(mktemp)"
"$root/build-release/bench/ombra_bench" --benchmark_filter='DevicePath' \
  --benchmark_out="$device_json" --benchmark_out_format=json >/dev/null 2>&1
/usr/bin/python3 - "$device_json" <<'PY'
import json, sys
rate = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    parts = dict(p.split(":") for p in b["name"].split("/")[1:3])
    rate[(parts["renderMode"], parts["device"])] = b["frames_per_s"]
for mode in sorted({m for m, _ in rate}):
    offline = rate[(mode, "0")]
    for device, label in (("1", "null PCM at 48 kHz"), ("2", "null PCM at 44.1 kHz, converted")):
        print(f"renderMode {mode}: offline {offline / 1e6:.2f} M frames/s, {label} {rate[(mode, device)] / 1e6:.2f} M "
              f"frames/s: ratio {rate[(mode, device)] / offline:.2f}")
PY
rm -f "$device_json"

# Audio objects per core (48 kHz, 1024 frames, p99 under half the block) beside OpenAL Soft mixing the
# same mono sources to binaural with HRTF, searched the same way in this run; the aim is a ratio >= 2.
echo "== audio objects beside OpenAL Soft"
objects_json="$(mktemp)"
"$root/build-release/bench/ombra_bench" --benchmark_filter='AudioObjectsPerCore|OpenAlSoftHrtfSources' \
  --benchmark_out="$objects_json" --benchmark_out_format=json >/dev/null
/usr/bin/python3 - "$objects_json" <<'PY' || failures+=("audio objects beside OpenAL Soft")
import json, sys
runs = {b["name"].split("/iterations")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
for name in ("mono_callback", "stereo_callback", "mono_asset_rate_1.37"):
    run = runs.get("AudioObjectsPerCore/" + name, {})
    print(f"audio objects per core, {name}: {run.get('objects_per_core', 0):.0f}")
peer = runs.get("OpenAlSoftHrtfSources/mono")
if peer is None or peer.get("error_occurred") or not peer.get("sources_per_core"):
    sys.exit("OpenAL Soft, the peer of the audio objects, was not measured: " +
             (peer or {}).get("error_message", "its benchmark did not run"))
ours = runs["AudioObjectsPerCore/mono_callback"]["objects_per_core"]
print(f"OpenAL Soft HRTF sources per core: {peer['sources_per_core']:.0f}: ratio {ours / peer['sources_per_core']:.2f}")
PY
rm -f "$objects_json"

# Audio objects' render path, as paired block-by-block renders (the ratio's median and its lowest and
# highest over the repetitions): each object's block written and then added to the bus over the objects
# added straight into it, and spatialisers built for 4096-frame buffers over those built for 512, both
# rendering 512-frame blocks (near 1: the cost follows the block, not the buffer); and OpenAL Soft's
# full-HRTF sources over our audio objects, 128 and 256 mono sources to binaural stereo (above 1: ahead);
# and OpenAL Soft's full-HRTF sources over as many high-quality HRTF spatialisers, 32 and 128 moving mono
# sources (above 1: more HQ sources per core than OpenAL Soft's).
echo "== audio objects and HQ HRTF sources: paired renders"
paired_json="$(mktemp)"
"$root/build-release/bench/ombra_bench" --benchmark_filter='AudioObjectsIntoBus|SpatialiserBufferSize|AudioObjectsBesideOpenAlSoft|HrtfHqBesideOpenAlSoft' \
  --benchmark_out="$paired_json" --benchmark_out_format=json >/dev/null
/usr/bin/python3 - "$paired_json" <<'PY' || failures+=("audio objects: paired renders")
import json, sys
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("error_occurred"):
        sys.exit(f"{b['name']}: {b.get('error_message', '')}")
    print(f"{b['name'].split('/iterations')[0]}: ratio {b['ratio']:.2f} "
          f"(lowest {b['ratio_lowest']:.2f}, highest {b['ratio_highest']:.2f})")
PY
rm -f "$paired_json"

# Resampled audio objects: 128 and 256 mono assets at playback rate 1.37 (the objects' band-limited
# resampler) beside as many OpenAL Soft sources at pitch 1.37 on its 24-point band-limited sinc, HRTF on,
# as paired block-by-block renders: OpenAL's time over ours (ours per core over its sources per core; aim
# >= 1), median and spread over 7 repetitions. Beside it, one voice's converter alone: libsamplerate's
# fastest sinc (the objects' converter before) over the band-limited resampler.
echo "== resampled audio objects beside OpenAL Soft (bsinc24)"
resampled_json="$(mktemp)"
"$root/build-release/bench/ombra_bench" --benchmark_filter='ResampledObjectsBesideOpenAl|ResamplerPerVoiceBesideLibsamplerate' \
  --benchmark_out="$resampled_json" --benchmark_out_format=json >/dev/null
/usr/bin/python3 - "$resampled_json" <<'PY' || failures+=("resampled audio objects beside OpenAL Soft")
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
if not runs:
    sys.exit("the resampled objects' benchmarks did not run")
for b in runs:
    if b.get("error_occurred"):
        sys.exit(f"{b['name']}: {b.get('error_message', '')}")
    print(f"{b['name'].split('/iterations')[0]} {b.get('label', '')}: ratio {b['ratio']:.2f} "
          f"(lowest {b['ratio_lowest']:.2f}, highest {b['ratio_highest']:.2f})")
PY
rm -f "$resampled_json"

# Video upload: the shared renderer's path from a media-server slot to the texture, without and with a
# breakout player's copy, beside a bare upload of the same slots, the three uploading frame by frame in turn:
# each path's time over the bare upload's (the median and its lowest and highest over 7 repetitions; aim:
# at most 1.2 without the copy), p50/p99 per path, and a bare upload from ordinary memory for reference
# (needs an X display: a private Xvfb).
echo "== video frame upload: paired uploads"
cmake --build "$root/build-release" -j "$jobs" --target ombra_video_bench
upload_json="$(mktemp)"
xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" "$root/build-release/video/ombra_video_bench" \
  --benchmark_out="$upload_json" --benchmark_out_format=json >/dev/null || true
/usr/bin/python3 - "$upload_json" <<'PY' || failures+=("video frame upload")
import json, sys
try:
    runs = {b["name"].split("/iterations")[0].split("/min_time")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
except (OSError, ValueError, KeyError):
    sys.exit("the video upload benchmark did not run (no X display or no GL context?)")
for name in ("SlotToTexturePaired", "BareUploadFromMemory"):
    if name not in runs or runs[name].get("error_occurred"):
        sys.exit(f"{name}: {runs.get(name, {}).get('error_message', 'did not run')}")
b = runs["SlotToTexturePaired"]
for label, key, path in (("slot to texture / bare upload from the slots", "ratio", "renderer"),
                         ("with a breakout player's copy / bare upload", "ratio_held_copy", "held_copy")):
    print(f"{label}: ratio {b[key]:.2f} (lowest {b[key + '_lowest']:.2f}, highest {b[key + '_highest']:.2f}); "
          f"p50 {b['p50_ms_' + path]:.2f} ms, p99 {b['p99_ms_' + path]:.2f} ms")
memory = runs["BareUploadFromMemory"]
print(f"bare upload from the slots p50 {b['p50_ms_bare']:.2f} ms, p99 {b['p99_ms_bare']:.2f} ms; "
      f"from ordinary memory p50 {memory['p50_ms']:.2f} ms, p99 {memory['p99_ms']:.2f} ms")
PY
rm -f "$upload_json"

# Native decoder: the frame upload of a render event at 3840 x 1920 beside a bare memcpy of the same slot in
# this run (aim: at most 1.2x), and the whole render event at 60 events per second as a share of the frame
# budget.
echo "== native decoder render event"
native_json="$(mktemp)"
"$root/build-release/bench/ombra_bench" --benchmark_filter='NativeDecoder' \
  --benchmark_out="$native_json" --benchmark_out_format=json >/dev/null 2>&1
/usr/bin/python3 - "$native_json" <<'PY'
import json, sys
runs = {b["name"].split("/iterations")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
upload, copy = runs["NativeDecoderUpload"]["real_time"], runs["NativeDecoderBareSlotCopy"]["real_time"]
print(f"upload {upload:.2f} ms, bare memcpy of the slot {copy:.2f} ms: ratio {upload / copy:.2f}")
event = runs["NativeDecoderRenderEventAt60Fps"]
print(f"render event at 60 fps: mean {event['mean_ms']:.2f} ms ({100 * event['budget_share_mean']:.1f} % of the "
      f"frame budget), p99 {event['p99_ms']:.2f} ms ({100 * event['budget_share_p99']:.1f} %)")
PY
rm -f "$native_json"
# The encoder job's own audio work on a 10-channel, 10-minute .qln mix (read, convert, resample 44.1 -> 48 kHz,
# write a 24-bit WAV) beside sox resampling the same audio at its very high quality, one core each, sox's
# start-up (a run stopped after one sample) taken off; the aim is a ratio >= 1. A missing sox fails this part.
echo "== encoder job beside sox"
encoder_json="$(mktemp)"
"$root/build-release/bench/ombra_bench" --benchmark_filter='EncoderJobAudio|SoxResample' \
  --benchmark_out="$encoder_json" --benchmark_out_format=json >/dev/null
/usr/bin/python3 - "$encoder_json" <<'PY'
import json, sys
runs = {b["name"].split("/iterations")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
for name in ("EncoderJobAudio", "SoxResample"):
    if runs.get(name, {}).get("error_occurred"):
        sys.exit(f"{name}: {runs[name].get('error_message', 'failed')}")
ours, peer = runs["EncoderJobAudio"]["x_realtime"], runs["SoxResample"]["x_realtime"]
print(f"encoder job {ours:.1f}x real time (WavPack decoding included), sox -v {peer:.1f}x real time: ratio {ours / peer:.2f}")
PY
rm -f "$encoder_json"

# Object tracker: the STAPLE puck tracker beside OpenCV's contrib CSRT and KCF on the same synthetic
# sequences in this run (aim: at least CSRT's mean IoU at a third of its time per frame or less). A missing
# peer fails the benchmark.
echo "== object tracker beside OpenCV's CSRT and KCF"
tracker_json="$(mktemp)"
"$root/build-release/bench/ombra_bench" --benchmark_filter='^Tracker(Staple|Csrt|Kcf)/' \
  --benchmark_out="$tracker_json" --benchmark_out_format=json >/dev/null 2>&1 || true
/usr/bin/python3 - "$tracker_json" <<'PY'
import json, sys
runs = {b["name"].split("/iterations")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
missing = [n for n, b in runs.items() if b.get("error_occurred")]
if missing:
    for n in missing:
        print(f"{n}: {runs[n].get('error_message', 'failed')}")
    sys.exit("object tracker benchmark: a peer is missing")
for seq in ("path", "growing"):
    ours, csrt, kcf = (runs[f"Tracker{t}/{seq}"] for t in ("Staple", "Csrt", "Kcf"))
    print(f"{seq}: STAPLE {ours['ms_per_frame']:.2f} ms/frame IoU {ours['mean_iou']:.3f}; "
          f"CSRT {csrt['ms_per_frame']:.2f} ms IoU {csrt['mean_iou']:.3f}; "
          f"KCF {kcf['ms_per_frame']:.2f} ms IoU {kcf['mean_iou']:.3f}; "
          f"speed-up over CSRT {csrt['ms_per_frame'] / ours['ms_per_frame']:.1f}x")
PY
rm -f "$tracker_json"
# The encoder's Opus-in-Ogg writer beside opusenc (512 kb/s, 20-ms frames, complexity 10; aim: ratio >= 0.9)
# and its .qln writer beside `wavpack -f`, on the same 10-channel 48 kHz WAV in the same run, each side less
# its start-up (the same run on a WAV of one frame).
echo "== encoder writers beside opusenc and wavpack"
codec_json="$(mktemp)"
"$root/build-release/bench/ombra_bench" --benchmark_filter='OpusWriterTenChannels|OpusencTenChannels|QlnWriterTenChannels|WavpackFastTenChannels' \
  --benchmark_out="$codec_json" --benchmark_out_format=json >/dev/null
/usr/bin/python3 - "$codec_json" <<'PY' || failures+=("encoder writers beside opusenc and wavpack")
import json, sys
runs = {b["name"].split("/iterations")[0].split("/real_time")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
failed = False
for ours, peer, label in (("OpusWriterTenChannels", "OpusencTenChannels", "Opus writer / opusenc"),
                          ("QlnWriterTenChannels", "WavpackFastTenChannels", ".qln writer / wavpack -f")):
    if any(n not in runs or runs[n].get("error_occurred") for n in (ours, peer)):
        print(f"{label}: failed ({runs.get(ours, {}).get('error_message') or runs.get(peer, {}).get('error_message') or 'did not run'})",
              file=sys.stderr)
        failed = True
        continue
    a, b = runs[ours]["x_realtime"], runs[peer]["x_realtime"]
    print(f"{label}: {a:.1f}x vs {b:.1f}x real time: ratio {a / b:.2f}")
sys.exit(1 if failed else 0)
PY
rm -f "$codec_json"
# The suite's 360 MP4 of a 60-s 4K video with an 8-channel mix and a head-locked pair (the 360 encoder job:
# WAV files, ffmpeg, the MP4Box and injector stand-ins) beside ffmpeg alone remuxing the same video with the
# same AAC audio into an MP4 with its movie box first, in the same run, each less its start-up (the same work
# on 0.1-s inputs); the aim is a ratio <= 1.2. The input files are made once into /tmp/ombra-bench-video360
# (the 4K video takes a while the first time).
echo "== 360 encoder beside ffmpeg's remux"
video_json="$(mktemp)"
"$root/build-release/bench/ombra_bench" --benchmark_filter='VideoEncoder360|FfmpegRemux360' \
  --benchmark_out="$video_json" --benchmark_out_format=json >/dev/null
/usr/bin/python3 - "$video_json" <<'PY'
import json, sys
runs = {b["name"].split("/iterations")[0].split("/manual_time")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
for name in ("VideoEncoder360", "FfmpegRemux360"):
    if runs.get(name, {}).get("error_occurred"):
        sys.exit(f"{name}: {runs[name].get('error_message', 'failed')}")
ours, peer = runs["VideoEncoder360"], runs["FfmpegRemux360"]
print(f"360 encoder {ours['real_time']:.2f} s (start-up {ours['startup_s']:.2f} s taken off), ffmpeg remux "
      f"{peer['real_time']:.2f} s (start-up {peer['startup_s']:.2f} s taken off): ratio "
      f"{ours['real_time'] / peer['real_time']:.2f} (aim <= 1.2)")
PY
rm -f "$video_json"

# libspatialaudio's rotator runs psychoacoustic shelf filters (an FFT convolution per channel) on every block;
# our rotators only rotate. Each comparison with it is given with its shelf filters on (as it ships) and off.
echo "== beside libspatialaudio, its shelf filters on and off"
shelf_json="$(mktemp)"
"$root/build-release/bench/ombra_bench" \
  --benchmark_filter='^BM_AmbiRotator/order:3$|SpatialAudioProcessorRotation|BM_ConverterPluginThirdOrderToBinaural|SpatialAudioRotationAndBinauralizer|SpatialPlayback(Qln/files:1|Peer)' \
  --benchmark_out="$shelf_json" --benchmark_out_format=json >/dev/null 2>&1 || true
/usr/bin/python3 - "$shelf_json" <<'PY' || failures+=("beside libspatialaudio")
import json, sys
runs = {b["name"].split("/iterations")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
missing = [n for n, b in runs.items() if b.get("error_occurred")]
pairs = (("rotation, third order", "BM_AmbiRotator/order:3", "BM_SpatialAudioProcessorRotation/order:3/shelf:{}",
          "cpu_per_audio_s", False),
         ("converter plug-in to binaural", "BM_ConverterPluginThirdOrderToBinaural",
          "BM_SpatialAudioRotationAndBinauralizer/shelf:{}", "realtime_x", True),
         ("file playback to binaural", "BM_SpatialPlaybackQln/files:1", "BM_SpatialPlaybackPeer/shelf:{}",
          "cpu_per_audio_s", False))
for label, ours, peer, counter, higher_is_better in pairs:
    names = [ours, peer.format(1), peer.format(0)]
    if any(n not in runs or runs[n].get("error_occurred") for n in names):
        missing += [n for n in names if n not in runs]
        continue
    a, on, off = (runs[n][counter] for n in names)
    ratio = (lambda p: a / p) if higher_is_better else (lambda p: p / a)
    print(f"{label}: {ratio(on):.1f}x libspatialaudio with its shelf filters, {ratio(off):.1f}x without")
if missing:
    sys.exit("libspatialaudio comparison failed: " + ", ".join(sorted(set(missing))))
PY
rm -f "$shelf_json"

if ((${#failures[@]})); then
  printf 'bench.sh: a peer is missing or failed in: %s\n' "${failures[@]}" >&2
  exit 1
fi
