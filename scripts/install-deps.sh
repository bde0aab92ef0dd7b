#!/usr/bin/env bash
# Installs what building and testing need, from Debian's packages.
# python3-pyvisa(-py): the VISA client of the command port's end-to-end test
# and of examples/sweep.py. python3-pymeasure, lxi-tools, netcat-openbsd: the
# client software the command port is tested with end to end (the PyMeasure
# driver of python/, `lxi scpi --raw`, `nc -N`).
set -euo pipefail
# xvfb, xdotool and imagemagick: the test that drives the real program on an
# X server of its own with mouse and keyboard, and waits on its pixels.
# libavahi-client-dev: the command port's mDNS announcement; avahi-daemon,
# avahi-utils, dbus-daemon, dbus-bin and iproute2: its test, which runs its own
# daemons in a network namespace of its own. systemd (systemd-analyze verify),
# man-db (man -l) and dpkg-dev (the package's file list): the packaging tests.
# libtirpc-dev and rpcsvc-proto (rpcgen): the VXI-11 server on ONC RPC; rpcbind:
# the port mapper its test registers with, inside a namespace of its own.
# qt6-httpserver-dev (its CMake package needs qt6-websockets-dev): the web page
# and the LXI identification document. chromium: renders that page in its test.
# openbox: the window manager of the simulator's screenshot test, which checks
# where the windows land once a window manager frames and places them;
# x11-utils (xwininfo, xprop): that test's look at each window's frame.
# locales: the Turkish locale (made below) of the test that proves the
# program's case-insensitive compare of commands and names ignores the
# locale (there, "I" lowers to a dotless i).
pkgs=(build-essential cmake ninja-build pkg-config
      qt6-base-dev libgl-dev
      libftdi1-dev libusb-1.0-0-dev
      libgtest-dev libgmock-dev libbenchmark-dev
      clang libclang-rt-14-dev
      sigrok-cli xvfb xauth imagemagick xdotool
      python3-pyvisa python3-pyvisa-py
      python3-pymeasure lxi-tools netcat-openbsd
      libavahi-client-dev avahi-daemon avahi-utils dbus-daemon dbus-bin iproute2
      systemd man-db dpkg-dev
      libtirpc-dev rpcsvc-proto rpcbind
      qt6-httpserver-dev qt6-websockets-dev chromium
      openbox x11-utils locales)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
turkish_locale() {
  locale -a 2>/dev/null | grep -qix 'tr_TR\.iso88599' ||
    $sudo localedef -i tr_TR -f ISO-8859-9 tr_TR.ISO-8859-9
}
if [ ${#missing[@]} -eq 0 ]; then
  turkish_locale
  exit 0
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
# Installing avahi-daemon (or dbus) must never start a daemon on this machine:
# it would announce the machine on the real network. Without a policy of its
# own, the machine gets one that refuses every service start for the time of
# the install (exit 101: "action forbidden by policy").
policy=/usr/sbin/policy-rc.d
made_policy=""
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\n# ztx880q install-deps: no service starts during the install\nexit 101\n' |
    $sudo tee "$policy" >/dev/null
  $sudo chmod 755 "$policy"
  made_policy=1
fi
trap '[ -z "$made_policy" ] || $sudo rm -f "$policy"' EXIT
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
turkish_locale
