#!/usr/bin/env bash
# The suite's main job as far as it exists today: builds the engine and runs its benchmarks briefly.
set -euo pipefail
source "$(dirname "$0")/common.sh"
exec "$root/scripts/bench.sh" --benchmark_min_time=0.05 "$@"
