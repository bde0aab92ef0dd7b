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
for tool in Xvfb openbox xdotool xprop xwininfo import; do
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

# A bound for a hang: on a loaded machine the first start of Qt and the
# window manager is slow.
GIVE_UP=${GIVE_UP:-240}
. "$(dirname "$0")/../support/until_true.sh"
visible() { [ -n "$(DISPLAY=$display xdotool search --onlyvisible --name "$1" 2>/dev/null)" ]; }
# Both windows mapped (framed by the window manager, which maps a window only
# once it manages it), and the panel connected (the simulator says so).
ready() {
  kill -0 "$program" 2>/dev/null || { echo "FAIL: $size: the program ended"; cat "$out"; exit 1; }
  grep -q "panel: USB CONNECTED" "$out" 2>/dev/null &&
    visible 'simulated instrument' && visible 'ORVA - ZTX880Q'
}
# Where the windows are, and their sizes.
places() {
  local name id
  for name in 'simulated instrument' 'ORVA - ZTX880Q'; do
    id=$(DISPLAY=$display xdotool search --onlyvisible --name "$name" 2>/dev/null | head -1)
    DISPLAY=$display xdotool getwindowgeometry "$id" 2>/dev/null
  done
}
# The windows stay where they are between two looks: the window manager's
# placing and the program's keeping its windows on the screen are over.
settled() {
  local now
  now=$(places)
  [ -n "$now" ] && [ "$now" = "${last_places:-}" ] && return 0
  last_places=$now
  sleep 0.2
  return 1
}

for size in "${sizes[@]}"; do
  mkdir -p "$work/$size"
  # A file of this server's own: a file shared with the last one could still
  # hold the last one's number when looked at, before this one's start
  # emptied it (the window manager and the program then went to a display
  # that was gone).
  Xvfb -displayfd 1 -screen 0 "${size}x24" -nolisten tcp > "$work/$size/display" 2>/dev/null &
  pids+=($!)
  until_true test -s "$work/$size/display" || { echo "FAIL: $size: Xvfb did not start"; exit 1; }
  display=":$(head -1 "$work/$size/display")"
  # The program starts once the window manager is up, so that its windows
  # are managed from their first mapping.
  DISPLAY=$display openbox --startup "touch $work/$size/wm-ready" > /dev/null 2>&1 &
  pids+=($!)
  until_true test -e "$work/$size/wm-ready" || { echo "FAIL: $size: openbox did not start"; exit 1; }
  : > "$work/$size/settings.cfg" # no start-up message over the panel
  out=$work/$size/out.log
  (cd "$work/$size" && DISPLAY=$display XDG_SESSION_TYPE=x11 QT_QPA_PLATFORM=xcb \
     exec "$sim" > "$out" 2>&1) &
  program=$!
  pids+=($program)
  until_true ready || { echo "FAIL: $size: not connected with both windows shown"; cat "$out"; exit 1; }
  last_places=
  until_true settled || { echo "FAIL: $size: the windows keep moving"; places; exit 1; }
  DISPLAY=$display import -window root "$artefacts/simulator-$size.png"
  # Each window whole on the screen, its frame (the title bar a user drags it
  # by) included: the frame's extents are the window manager's
  # _NET_FRAME_EXTENTS (left, right, top, bottom). xwininfo, not xdotool, for
  # the window's place: xdotool counts the frame of a framed window twice.
  width=${size%x*}; height=${size#*x}
  for name in 'simulated instrument' 'ORVA - ZTX880Q'; do
    id=$(DISPLAY=$display xdotool search --onlyvisible --name "$name" | head -1) || true
    [ -n "$id" ] || { echo "FAIL: $size: no window '$name'"; cat "$work/$size/out.log"; exit 1; }
    read -r x y w h < <(DISPLAY=$display xwininfo -id "$id" |
                        awk -F: '/Absolute upper-left X/{x=$2} /Absolute upper-left Y/{y=$2}
                                 /Width/{w=$2} /Height/{h=$2} END{print x+0, y+0, w+0, h+0}')
    read -r left right top bottom < <(DISPLAY=$display xprop -id "$id" _NET_FRAME_EXTENTS |
                                      sed -n 's/.*= *//p' | tr -d ',')
    if [ -z "$bottom" ]; then echo "FAIL: $size: '$name' has no frame extents"; exit 1; fi
    if [ $((x - left)) -lt 0 ] || [ $((y - top)) -lt 0 ] ||
       [ $((x + w + right)) -gt "$width" ] || [ $((y + h + bottom)) -gt "$height" ]; then
      echo "FAIL: $size: '$name' is ${w}x${h} at $x,$y with a frame of" \
           "$left,$right,$top,$bottom: not whole on the screen"
      exit 1
    fi
  done
  echo "$size: $artefacts/simulator-$size.png"
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  pids=()
done
