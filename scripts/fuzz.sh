#!/usr/bin/env bash
# Fuzzes the settings-file loader for a bounded time: scripts/fuzz.sh [seconds]
# (default 60). Builds the target with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer in its own directory (build-fuzz/, or
# ZTX_FUZZ_BUILD_DIR). The committed seeds in tests/fuzz/corpus stay as they
# are; inputs found along the way go to the build directory's corpus, and a
# crashing input is saved there as crash-* and fails the run.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
case "$seconds" in
  '' | *[!0-9]*) echo "usage: $0 [seconds]" >&2; exit 2 ;;
esac
build="${ZTX_FUZZ_BUILD_DIR:-$here/build-fuzz}"
cxx="${CXX_FUZZ:-clang++}"
mkdir -p "$build/corpus"

"$cxx" -std=c++20 -O1 -g -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -Wall -Wextra -I"$here" \
  "$here/tests/fuzz/settings_fuzz.cpp" \
  "$here/settings/settings_format.cpp" \
  "$here/control/presets.cpp" \
  -o "$build/settings_fuzz"

cd "$build"
exec ./settings_fuzz -max_total_time="$seconds" -max_len=32768 -timeout=10 \
  -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/" \
  -dict="$here/tests/fuzz/settings.dict" \
  "$build/corpus" "$here/tests/fuzz/corpus"
