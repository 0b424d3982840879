#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: once in a normal build and once more under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
source "$(dirname "$0")/common.sh"
"$root/scripts/bootstrap.sh" test

echo "== include layers"
python3 "$root/scripts/check-includes.py"
echo "== formatting"
"$root/scripts/check-format.sh"

echo "== build (RelWithDebInfo)"
configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOMBRA_DEBUG_FLAG=-g1
cmake --build "$root/build" -j "$jobs"
echo "== class names defined once in the tree"
python3 "$root/scripts/check-odr.py" --build "$root/build"
echo "== tests"
ctest --test-dir "$root/build" -j "$jobs" -LE "^gui$" --output-on-failure --timeout 600
echo "== GUI tests, each on a private Xvfb display"
# Without a shared display no test can take the keyboard focus from another one running beside it.
env -u DISPLAY ctest --test-dir "$root/build" -j "$jobs" -L "^gui$" --output-on-failure --timeout 600

echo "== build (address,undefined)"
configure build-asan -DCMAKE_BUILD_TYPE=Debug -DOMBRA_DEBUG_FLAG=-g1 -DOMBRA_SANITIZE=address,undefined -DOMBRA_BUILD_BENCH=OFF \
  -DOMBRA_BUILD_GUI=OFF
cmake --build "$root/build-asan" -j "$jobs"
echo "== tests under ASan+UBSan"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$root/build-asan" -j "$jobs" -L nogui --output-on-failure --timeout 900

echo "== build (thread)"
configure build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOMBRA_DEBUG_FLAG=-g1 -DOMBRA_SANITIZE=thread -DOMBRA_BUILD_BENCH=OFF \
  -DOMBRA_BUILD_GUI=OFF
cmake --build "$root/build-tsan" -j "$jobs"
echo "== threaded tests under TSan"
# Without address-space randomisation: this ThreadSanitizer cannot start on kernels with large mmap randomness.
TSAN_OPTIONS=halt_on_error=1 setarch "$(uname -m)" -R ctest --test-dir "$root/build-tsan" -j "$jobs" -R Concurrent --output-on-failure --timeout 900
