#!/usr/bin/env bash
# Builds and starts the panel: ./run.sh [--sim] [options...]. With --sim it
# starts the simulator instead: the same panel on a simulated instrument, plus
# the instrument's own window. The options go to the program (--remote,
# --remote-bind=ADDR, --help ...).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
exe=ztx880q
if [ "${1:-}" = --sim ]; then
  exe=ztx880q-sim
  shift
fi
"$here/scripts/install-deps.sh"
build="${ZTX_BUILD_DIR:-$here/build}"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target "$exe"
exec "$build/bin/$exe" "$@"
