#!/usr/bin/env bash
# Builds and starts the panel. With --sim it starts the simulator instead: the
# same panel on a simulated instrument, plus the instrument's own window.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
exe=ztx880q
case "${1:-}" in
  --sim) exe=ztx880q-sim ;;
  "") ;;
  *) echo "usage: $0 [--sim]" >&2; exit 2 ;;
esac
"$here/scripts/install-deps.sh"
build="${ZTX_BUILD_DIR:-$here/build}"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target "$exe"
exec "$build/bin/$exe"
