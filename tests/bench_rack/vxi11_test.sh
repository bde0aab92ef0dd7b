#!/bin/bash
# The VXI-11 server, end to end with the tools bench users run: inside a
# network namespace of its own (scripts/mdns-namespace.sh with rpcbind and
# avahi-daemon; nothing leaves the namespace), the simulator program bound to
# 192.0.2.1 registers with rpcbind, `lxi discover` (a port-mapper broadcast and
# *IDN? over VXI-11) lists it, `lxi scpi` without --raw asks it, PyVISA opens
# TCPIP::192.0.2.1::INSTR (vxi11_session.py), and avahi-browse finds its
# _vxi-11._tcp announcement with the LXI TXT records. Exit 77 (skipped)
# without root or the tools.
#   vxi11_test.sh PROGRAM   (ztx880q-sim)
set -u
here=$(cd "$(dirname "$0")/../.." && pwd)
[ "$(id -u)" = 0 ] || { echo "skipped: needs root for the namespace"; exit 77; }
for c in unshare ip dbus-daemon avahi-daemon avahi-browse rpcbind rpcinfo lxi; do
    command -v "$c" >/dev/null || { echo "skipped: $c missing"; exit 77; }
done
/usr/bin/python3 -c 'import pyvisa, pyvisa_py' 2>/dev/null ||
    { echo "skipped: PyVISA (python3-pyvisa, python3-pyvisa-py) missing"; exit 77; }

if [ "${1:-}" != --inside ]; then
    MDNS_NS_RPCBIND=1 MDNS_NS_ADDR=192.0.2.1/24 "$here/scripts/mdns-namespace.sh" \
        "$(readlink -f "$0")" --inside "$1"
    rc=$?
    [ "$rc" = 125 ] && { echo "skipped: the namespace could not be made"; exit 77; }
    exit "$rc"
fi
prog=$2
work=$(mktemp -d)
pid=
cleanup() { [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null && wait "$pid"; rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "FAIL: $*"; for f in "$work"/*.err; do echo "--- $f"; cat "$f"; done; exit 1; }

# rpcbind's local socket has a fixed path in /run, which the namespace shares
# with the machine: a program started outside (another test) would register
# with this rpcbind through it, or withdraw this program's registration. Gone,
# the programs in here reach rpcbind on the namespace's own loopback.
rm -f /run/rpcbind.sock

waitline() { # file pattern
    for _ in $(seq 1 300); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
    return 1
}

"$prog" --headless --remote=5025 --remote-bind=192.0.2.1 --settings="$work/a.cfg" \
    >/dev/null 2>"$work/program.err" &
pid=$!
waitline "$work/program.err" "VXI-11: listening on" || fail "the VXI-11 server did not open"
vxi_port=$(sed -n 's/.*VXI-11: listening on [0-9.]*:\([0-9]*\).*/\1/p' "$work/program.err")
waitline "$work/program.err" "announced over mDNS as" || fail "not announced"
grep -q "not registered with the port mapper" "$work/program.err" && fail "not registered"
rpcinfo -p 127.0.0.1 | tee "$work/rpcinfo.out"
grep -qE "^ *395183 +1 +tcp +$vxi_port\b" "$work/rpcinfo.out" ||
    fail "rpcbind does not have the core channel on port $vxi_port"

# Start-up is over once a command is answered: lxi scpi, over VXI-11.
idn=
for _ in $(seq 1 100); do
    idn=$(timeout 10 lxi scpi --address 192.0.2.1 '*IDN?' 2>/dev/null | tr -d '\r')
    case "$idn" in ORVA,ZTX880Q,*) break;; esac
    sleep 0.1
done
echo "lxi scpi --address 192.0.2.1 '*IDN?': $idn"
case "$idn" in ORVA,ZTX880Q,ZTX880Q-0001,*) ;; *) fail "lxi scpi: '$idn'";; esac

echo "--- lxi discover"
timeout 60 lxi discover 2>&1 | tee "$work/discover.out"
grep -qF "Found \"$idn\" on address 192.0.2.1" "$work/discover.out" ||
    fail "lxi discover did not list it by its *IDN?"

echo "--- PyVISA over TCPIP::192.0.2.1::INSTR"
/usr/bin/python3 "$here/tests/bench_rack/vxi11_session.py" 192.0.2.1 "$idn" ||
    fail "the PyVISA session"

# The announcement: _vxi-11._tcp on the server's port, with the TXT records.
name='ORVA\032ZTX880Q\032ZTX880Q-0001'
found=
for _ in $(seq 1 20); do
    avahi-browse -rpt _vxi-11._tcp >"$work/browse.out" 2>/dev/null
    grep '^=' "$work/browse.out" | grep -qF "$name" && { found=1; break; }
    sleep 0.5
done
[ -n "$found" ] || { cat "$work/browse.out"; fail "avahi-browse did not find _vxi-11._tcp"; }
line=$(grep '^=' "$work/browse.out" | grep -F "$name" | head -1)
echo "$line"
for want in ";192.0.2.1;$vxi_port;" '"Manufacturer=ORVA"' '"Model=ZTX880Q"' \
            '"SerialNumber=ZTX880Q-0001"' '"FirmwareVersion='; do
    case "$line" in *"$want"*) ;; *) fail "the _vxi-11._tcp record lacks $want";; esac
done

# Quit: the registration is withdrawn.
kill -TERM "$pid"; wait "$pid"; rc=$?; pid=
[ "$rc" = 0 ] || fail "exit status $rc at quit"
rpcinfo -p 127.0.0.1 | grep -q '^ *395183 ' && fail "still registered after the quit"

# --no-vxi11: none of it.
"$prog" --headless --remote=0 --remote-bind=192.0.2.1 --no-vxi11 --settings="$work/b.cfg" \
    >/dev/null 2>"$work/novxi.err" &
pid=$!
waitline "$work/novxi.err" "announced over mDNS as" || fail "--no-vxi11: not announced"
grep -q "VXI-11" "$work/novxi.err" && fail "--no-vxi11: a VXI-11 server opened"
grep -q "_vxi-11" "$work/novxi.err" && fail "--no-vxi11: announced _vxi-11._tcp"
rpcinfo -p 127.0.0.1 | grep -q '^ *395183 ' && fail "--no-vxi11: registered"
kill -TERM "$pid"; wait "$pid"; pid=

# A registration left by a program that was killed is replaced; one of a
# program that still serves is kept, and the second program says so.
vxiport() { sed -n 's/.*VXI-11: listening on [0-9.]*:\([0-9]*\).*/\1/p' "$1"; }
"$prog" --headless --remote=0 --remote-bind=192.0.2.1 --settings="$work/c.cfg" \
    >/dev/null 2>"$work/killed.err" &
pid=$!
waitline "$work/killed.err" "VXI-11: listening on" || fail "killed: did not open"
for _ in $(seq 1 50); do rpcinfo -p 127.0.0.1 | grep -q '^ *395183 ' && break; sleep 0.1; done
kill -KILL "$pid"; wait "$pid" 2>/dev/null; pid=
rpcinfo -p 127.0.0.1 | grep -q "^ *395183 .* $(vxiport "$work/killed.err")\$" ||
    fail "killed: no registration left behind to replace"
"$prog" --headless --remote=0 --remote-bind=192.0.2.1 --settings="$work/d.cfg" \
    >/dev/null 2>"$work/first.err" &
pid=$!
waitline "$work/first.err" "VXI-11: listening on" || fail "after a kill: did not open"
replaced=
for _ in $(seq 1 50); do
    rpcinfo -p 127.0.0.1 | grep -q "^ *395183 .* $(vxiport "$work/first.err")\$" &&
        { replaced=1; break; }
    sleep 0.1
done
[ -n "$replaced" ] || fail "the stale registration was not replaced"
"$prog" --headless --remote=0 --remote-bind=192.0.2.1 --settings="$work/e.cfg" \
    >/dev/null 2>"$work/second.err" &
second=$!
waitline "$work/second.err" "not registered with the port mapper" ||
    { kill -TERM "$second"; fail "a second program did not say it is not registered"; }
grep "not registered" "$work/second.err"
kill -TERM "$second"; wait "$second"
rpcinfo -p 127.0.0.1 | grep -q "^ *395183 .* $(vxiport "$work/first.err")\$" ||
    fail "the second program's quit took the first one's registration"
echo "ok: registered, discovered, asked, opened by PyVISA, announced, withdrawn, replaced when stale"
