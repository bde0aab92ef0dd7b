#!/usr/bin/env bash
# The simulator program as a user first sees it, on an X server of its own with
# a window manager, at 1366x768 and 1920x1080: the panel and the simulator's
# window both on the screen. The screenshots are kept as test artefacts in
# ARTEFACTS (simulator-1366x768.png, simulator-1920x1080.png).
# Usage: screenshot_test.sh ZTX880Q_SIM ARTEFACTS [SIZE...] (default: both sizes)
set -euo pipefail
sim=$1
artefacts=$2
shift 2
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1366x768 1920x1080)
for tool in Xvfb openbox xdotool import; do
  command -v "$tool" >/dev/null || { echo "SKIP: needs $tool"; exit 77; }
done
mkdir -p "$artefacts"
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

for size in "${sizes[@]}"; do
  Xvfb -displayfd 1 -screen 0 "${size}x24" -nolisten tcp > "$work/display" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 1200); do [ -s "$work/display" ] && break; sleep 0.05; done
  display=":$(head -1 "$work/display")"
  DISPLAY=$display openbox > /dev/null 2>&1 &
  pids+=($!)
  mkdir -p "$work/$size"
  : > "$work/$size/settings.cfg" # no start-up message over the panel
  (cd "$work/$size" && DISPLAY=$display XDG_SESSION_TYPE=x11 QT_QPA_PLATFORM=xcb \
     exec "$sim" > "$work/$size/out.log" 2>&1) &
  pids+=($!)
  # Both windows mapped, and the panel connected (the simulator says so).
  # Generous: on a loaded machine the first start of Qt and the window manager is slow.
  for _ in $(seq 1200); do
    grep -q "panel: USB CONNECTED" "$work/$size/out.log" 2>/dev/null &&
      [ -n "$(DISPLAY=$display xdotool search --onlyvisible --name 'simulated instrument' 2>/dev/null)" ] && break
    sleep 0.05
  done
  grep -q "panel: USB CONNECTED" "$work/$size/out.log" || { echo "FAIL: $size: never connected"; cat "$work/$size/out.log"; exit 1; }
  sleep 1 # the window manager's framing and the window's keeping on the screen
  DISPLAY=$display import -window root "$artefacts/simulator-$size.png"
  # Each window whole on the screen: its size within the screen's.
  width=${size%x*}; height=${size#*x}
  for name in 'simulated instrument' 'ORVA - ZTX880Q'; do
    id=$(DISPLAY=$display xdotool search --onlyvisible --name "$name" | head -1) || true
    [ -n "$id" ] || { echo "FAIL: $size: no window '$name'"; cat "$work/$size/out.log"; exit 1; }
    read -r w h < <(DISPLAY=$display xdotool getwindowgeometry --shell "$id" |
                    awk -F= '/^WIDTH/{w=$2} /^HEIGHT/{h=$2} END{print w, h}')
    if [ "$w" -gt "$width" ] || [ "$h" -gt "$height" ]; then
      echo "FAIL: $size: '$name' is ${w}x${h}"; exit 1
    fi
  done
  echo "$size: $artefacts/simulator-$size.png"
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  pids=()
done
