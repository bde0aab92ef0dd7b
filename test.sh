#!/usr/bin/env bash
# Builds and runs the whole test suite. ZTX_SANITIZE=1 builds with
# AddressSanitizer and UndefinedBehaviorSanitizer (in build-asan/).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/scripts/install-deps.sh"
if [ "${ZTX_SANITIZE:-0}" = 1 ]; then
  build="${ZTX_BUILD_DIR:-$here/build-asan}"
  flags=(-DZTX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DZTX_BUILD_BENCH=OFF)
  export LSAN_OPTIONS="suppressions=$here/tests/lsan.supp:print_suppressions=0"
else
  build="${ZTX_BUILD_DIR:-$here/build}"
  flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
fi
cmake -S "$here" -B "$build" -G Ninja "${flags[@]}"
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
