#!/usr/bin/env bash
# Installs what building and testing need, from Debian's packages.
# python3-pyvisa(-py): the VISA client of the command port's end-to-end test
# and of examples/sweep.py. python3-pymeasure, lxi-tools, netcat-openbsd: the
# client software the command port is tested with end to end (the PyMeasure
# driver of python/, `lxi scpi --raw`, `nc -N`).
set -euo pipefail
# xvfb, xdotool and imagemagick: the test that drives the real program on an
# X server of its own with mouse and keyboard, and waits on its pixels.
pkgs=(build-essential cmake ninja-build pkg-config
      qt6-base-dev libgl-dev
      libftdi1-dev libusb-1.0-0-dev
      libgtest-dev libgmock-dev libbenchmark-dev
      clang libclang-rt-14-dev
      sigrok-cli xvfb xauth imagemagick xdotool
      python3-pyvisa python3-pyvisa-py
      python3-pymeasure lxi-tools netcat-openbsd)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
