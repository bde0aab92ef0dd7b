#!/usr/bin/env bash
# Builds the Debian package in build-deb/ (installed paths under /usr).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZTX_BUILD_DIR:-$here/build-deb}"
"$here/scripts/install-deps.sh"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DZTX_BUILD_TESTS=OFF -DZTX_BUILD_BENCH=OFF
cmake --build "$build"
(cd "$build" && cpack -G DEB)
ls "$build"/*.deb
