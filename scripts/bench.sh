#!/usr/bin/env bash
# Builds optimised and runs the benchmarks. Extra arguments go to Google Benchmark
# (for example --benchmark_filter=Fir).
set -euo pipefail
source "$(dirname "$0")/common.sh"
"$root/scripts/bootstrap.sh"

configure build-release -DCMAKE_BUILD_TYPE=Release -DOMBRA_BUILD_TESTS=OFF -DOMBRA_BUILD_BENCH=ON
cmake --build "$root/build-release" -j "$jobs" --target ombra_bench
"$root/build-release/bench/ombra_bench" --benchmark_counters_tabular=true "$@"
