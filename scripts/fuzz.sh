#!/usr/bin/env bash
# Fuzzes the settings-file loader and the command port's parser, each for a
# bounded time: scripts/fuzz.sh [seconds] [settings|scpi ...] (default 60 s
# each, both targets). Builds the targets with clang's libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer in their own directory
# (build-fuzz/, or ZTX_FUZZ_BUILD_DIR). The committed seeds in tests/fuzz stay
# as they are; inputs found along the way go to the build directory's corpora,
# and a crashing input is saved there as crash-* and fails the run.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
case "$seconds" in
  '' | *[!0-9]*) echo "usage: $0 [seconds] [settings|scpi ...]" >&2; exit 2 ;;
esac
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(settings scpi)
build="${ZTX_FUZZ_BUILD_DIR:-$here/build-fuzz}"
cxx="${CXX_FUZZ:-clang++}"

compile() {
  local out="$1"; shift
  "$cxx" -std=c++20 -O1 -g -fno-omit-frame-pointer \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -Wall -Wextra -I"$here" "$@" -o "$out"
}

# fuzz NAME MAX_LEN DICT SEEDS
fuzz() {
  mkdir -p "$build/$1-corpus"
  (cd "$build" && "./$1_fuzz" -max_total_time="$seconds" -max_len="$2" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/" \
    -dict="$3" "$build/$1-corpus" "$4")
}

mkdir -p "$build"
for target in "${targets[@]}"; do
  case "$target" in
    settings)
      compile "$build/settings_fuzz" "$here/tests/fuzz/settings_fuzz.cpp" \
        "$here/settings/settings_format.cpp" "$here/control/presets.cpp"
      fuzz settings 32768 "$here/tests/fuzz/settings.dict" "$here/tests/fuzz/corpus"
      ;;
    scpi)
      compile "$build/scpi_fuzz" "$here/tests/fuzz/scpi_fuzz.cpp" "$here/app/remote/scpi.cpp"
      fuzz scpi 5000 "$here/tests/fuzz/scpi.dict" "$here/tests/fuzz/scpi_corpus"
      ;;
    *) echo "usage: $0 [seconds] [settings|scpi ...]" >&2; exit 2 ;;
  esac
done
