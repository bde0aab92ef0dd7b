#!/bin/bash
# The command port's mDNS announcement, end to end: inside a network namespace
# of its own (scripts/mdns-namespace.sh: a dummy link with a TEST-NET address,
# its own D-Bus system bus and avahi-daemon; nothing leaves the namespace), the
# simulator program bound to that address is found by avahi-browse under its
# name, with the LXI TXT records and the port it listens on, and is gone once
# the program has quit. Without a daemon the program says so in one line and
# runs on. Exit 77 (skipped) without root or the tools.
#   mdns_test.sh PROGRAM   (ztx880q-sim)
set -u
here=$(cd "$(dirname "$0")/../.." && pwd)
[ "$(id -u)" = 0 ] || { echo "skipped: needs root for the namespace"; exit 77; }
for c in unshare ip dbus-daemon avahi-daemon avahi-browse; do
    command -v "$c" >/dev/null || { echo "skipped: $c missing"; exit 77; }
done

if [ "${1:-}" != --inside ]; then
    MDNS_NS_ADDR=192.0.2.1/24 "$here/scripts/mdns-namespace.sh" "$(readlink -f "$0")" --inside "$1"
    rc=$?
    [ "$rc" = 125 ] && { echo "skipped: the namespace could not be made"; exit 77; }
    exit "$rc"
fi
prog=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; for f in "$work"/*.err; do echo "--- $f"; cat "$f"; done; exit 1; }

# A line on stderr, within a bound.
waitline() { # file pattern
    for _ in $(seq 1 300); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
    return 1
}

# Start-up is over once the port answers a command (commands are taken only
# then, and a quit signal saves from then on).
answers() { # file-with-the-listening-line address
    local port
    port=$(sed -n 's/.*listening on [0-9.]*:\([0-9]*\).*/\1/p' "$1" | head -1)
    [ -n "$port" ] || return 1
    for _ in $(seq 1 100); do
        printf '*IDN?\n' | timeout 5 nc -N "$2" "$port" 2>/dev/null | grep -q ZTX880Q && return 0
        sleep 0.1
    done
    return 1
}

# No daemon: one line, and the program runs on (its port answers).
DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/no-bus "$prog" --headless --remote=0 --web=0 \
    --remote-bind=192.0.2.1 --settings="$work/a.cfg" >/dev/null 2>"$work/nodaemon.err" &
pid=$!
waitline "$work/nodaemon.err" 'not announced over mDNS' || fail "no daemon: nothing said"
waitline "$work/nodaemon.err" 'listening on' || fail "no daemon: the port did not open"
answers "$work/nodaemon.err" 192.0.2.1 || fail "no daemon: the port does not answer"
kill -TERM "$pid"; wait "$pid"; rc=$?
[ "$rc" = 0 ] || fail "no daemon: exit status $rc"
[ "$(grep -c mDNS "$work/nodaemon.err")" = 1 ] || fail "no daemon: not one line"
# No rpcbind in this namespace either: one line for VXI-11 too, and the rest runs.
[ "$(grep -c "port mapper" "$work/nodaemon.err")" = 1 ] || fail "no rpcbind: not one line"

# Loopback: nothing announced, nothing said about it.
"$prog" --headless --remote=0 --web=0 --settings="$work/b.cfg" >/dev/null 2>"$work/loopback.err" &
pid=$!
waitline "$work/loopback.err" 'listening on' || fail "loopback: the port did not open"
sleep 2
kill -TERM "$pid"; wait "$pid"
grep -q mDNS "$work/loopback.err" && fail "loopback: announced"

# The daemon: found by its name, with its TXT records and port.
"$prog" --headless --remote=5025 --web=0 --remote-bind=192.0.2.1 --instruments=2 \
    --serial=ZTX880Q-0002 --settings="$work/c.cfg" >/dev/null 2>"$work/announce.err" &
pid=$!
waitline "$work/announce.err" "announced over mDNS as 'ORVA ZTX880Q ZTX880Q-0002'" ||
    fail "not announced"
# avahi-browse -p writes a space in a name as \032.
name='ORVA\032ZTX880Q\032ZTX880Q-0002'
found=
for _ in $(seq 1 20); do
    avahi-browse -rpt _scpi-raw._tcp >"$work/browse.out" 2>/dev/null
    grep '^=' "$work/browse.out" | grep -qF "$name" && { found=1; break; }
    sleep 0.5
done
[ -n "$found" ] || { cat "$work/browse.out"; fail "avahi-browse did not find it"; }
line=$(grep '^=' "$work/browse.out" | grep -F "$name" | head -1)
echo "$line"
for want in ';192.0.2.1;5025;' '"Manufacturer=ORVA"' '"Model=ZTX880Q"' \
            '"SerialNumber=ZTX880Q-0002"' '"FirmwareVersion='; do
    case "$line" in *"$want"*) ;; *) fail "the record lacks $want";; esac
done
# The web page beside it: _lxi._tcp and _http._tcp (with path=/) on the web
# port, under the same name and TXT records.
web=$(sed -n 's/^web: listening on 192\.0\.2\.1:\([0-9]*\)$/\1/p' "$work/announce.err" | head -1)
[ -n "$web" ] || fail "the web page did not open"
for type in _lxi._tcp _http._tcp; do
    found=
    for _ in $(seq 1 20); do
        avahi-browse -rpt "$type" >"$work/browse-$type.out" 2>/dev/null
        grep '^=' "$work/browse-$type.out" | grep -qF "$name" && { found=1; break; }
        sleep 0.5
    done
    [ -n "$found" ] || { cat "$work/browse-$type.out"; fail "avahi-browse did not find $type"; }
    line=$(grep '^=' "$work/browse-$type.out" | grep -F "$name" | head -1)
    echo "$line"
    wants=(";192.0.2.1;$web;" '"Manufacturer=ORVA"' '"Model=ZTX880Q"' '"SerialNumber=ZTX880Q-0002"')
    [ "$type" = _http._tcp ] && wants+=('"path=/"')
    for want in "${wants[@]}"; do
        case "$line" in *"$want"*) ;; *) fail "the $type record lacks $want";; esac
    done
done
# What the announcement points at: the identification document, as *IDN? says.
idn=$(printf '*IDN?\n' | timeout 5 nc -N 192.0.2.1 5025)
/usr/bin/python3 - "http://192.0.2.1:$web/lxi/identification" "$idn" <<'PY' || fail "the identification document"
import sys, urllib.request, xml.etree.ElementTree as ET
ns = "{http://www.lxistandard.org/InstrumentIdentification/1.0}"
root = ET.fromstring(urllib.request.urlopen(sys.argv[1], timeout=10).read())
got = ",".join(root.findtext(ns + f) for f in
               ("Manufacturer", "Model", "SerialNumber", "FirmwareRevision"))
addresses = [a.text for a in root.iter(ns + "InstrumentAddressString")]
print("identification:", got, addresses)
assert root.tag == ns + "LXIDevice" and got == sys.argv[2].strip(), (got, sys.argv[2])
assert "TCPIP::192.0.2.1::5025::SOCKET" in addresses, addresses
PY
if command -v lxi >/dev/null; then
    lxi discover --mdns 2>&1 | head -20 || true   # for the log: not every version lists raw SCPI
fi

# Quit: withdrawn.
kill -TERM "$pid"; wait "$pid"; rc=$?
[ "$rc" = 0 ] || fail "exit status $rc at quit"
gone=
for _ in $(seq 1 20); do
    avahi-browse -pt _scpi-raw._tcp 2>/dev/null | grep -qF "$name" || { gone=1; break; }
    sleep 0.5
done
[ -n "$gone" ] || fail "still announced after the quit"
avahi-browse -pt _lxi._tcp 2>/dev/null | grep -qF "$name" && fail "_lxi._tcp still announced after the quit"
echo "ok: announced (raw port and web page), found, withdrawn"
