#!/usr/bin/env bash
# Fuzzes the settings file's whole load path, the command port's parser and
# the VXI-11 server's wire (what a client sends on its TCP stream: record
# marks, fragments, sizes, each procedure's XDR arguments), each for a bounded
# time: scripts/fuzz.sh [seconds] [settings|scpi|vxi11 ...] (default 60 s
# each, all three targets). Builds the targets with clang's libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer in their own directory
# (build-fuzz/, or ZTX_FUZZ_BUILD_DIR). The committed seeds in tests/fuzz stay
# as they are; inputs found along the way go to the build directory's corpora,
# and a crashing input is saved there as crash-* and fails the run.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
case "$seconds" in
  '' | *[!0-9]*) echo "usage: $0 [seconds] [settings|scpi|vxi11 ...]" >&2; exit 2 ;;
esac
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(settings scpi vxi11)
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
      # The whole load path (Qt's list, the file on disk, the save): built by
      # CMake with clang, everything instrumented, only this target.
      launcher=()
      command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
      cmake -S "$here" -B "$build/settings" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER="${CC_FUZZ:-clang}" -DCMAKE_CXX_COMPILER="$cxx" "${launcher[@]}" \
        -DZTX_FUZZ=ON -DZTX_BUILD_BENCH=OFF \
        -DCMAKE_CXX_FLAGS="-O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined,float-cast-overflow -fno-sanitize-recover=undefined" \
        -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
      cmake --build "$build/settings" --target settings_fuzz
      ln -sf "$build/settings/bin/settings_fuzz" "$build/settings_fuzz"
      # Qt keeps what the font library hands it for the life of the process.
      LSAN_OPTIONS="suppressions=$here/tests/lsan.supp:print_suppressions=0" \
        fuzz settings 32768 "$here/tests/fuzz/settings.dict" "$here/tests/fuzz/corpus"
      ;;
    scpi)
      # The panel's control constants are written from main.uir, as the build does.
      cmake -DUIR="$here/ui/main.uir" -DOUT="$build/generated" \
        -P "$here/cmake/generate_main_panel.cmake"
      compile "$build/scpi_fuzz" -I"$build/generated" "$here/tests/fuzz/scpi_fuzz.cpp" \
        "$here/remote/scpi.cpp" "$here/platform/text.cpp"
      fuzz scpi 5000 "$here/tests/fuzz/scpi.dict" "$here/tests/fuzz/scpi_corpus"
      ;;
    vxi11)
      # The interface's C types and XDR routines, made by rpcgen from vxi11.x
      # as the build does (in the output folder, on a copy).
      gen="$build/generated/vxi11"
      mkdir -p "$gen"
      cp "$here/remote/vxi11.x" "$gen/vxi11.x"
      (cd "$gen" && rm -f vxi11.h vxi11_xdr.c && rpcgen -h -o vxi11.h vxi11.x &&
        rpcgen -c -o vxi11_xdr.c vxi11.x)
      "${CC_FUZZ:-clang}" -O1 -g -fno-omit-frame-pointer \
        -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined \
        -Wno-unused-variable -I/usr/include/tirpc -c "$gen/vxi11_xdr.c" -o "$gen/vxi11_xdr.o"
      compile "$build/vxi11_fuzz" -I"$gen" -I/usr/include/tirpc "$here/tests/fuzz/vxi11_fuzz.cpp" \
        "$here/remote/vxi11_wire.cpp" "$gen/vxi11_xdr.o" -ltirpc
      fuzz vxi11 8192 "$here/tests/fuzz/vxi11.dict" "$here/tests/fuzz/vxi11_corpus"
      ;;
    *) echo "usage: $0 [seconds] [settings|scpi|vxi11 ...]" >&2; exit 2 ;;
  esac
done
