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
. "$(dirname "$0")/namespace_lib.sh"
need unshare ip dbus-daemon avahi-daemon avahi-browse rpcbind rpcinfo lxi
/usr/bin/python3 -c 'import pyvisa, pyvisa_py' 2>/dev/null ||
    { echo "skipped: PyVISA (python3-pyvisa, python3-pyvisa-py) missing"; exit 77; }
MDNS_NS_RPCBIND=1 enter_namespace "$@"
prog=$2

# rpcbind's local socket has a fixed path in /run, which the namespace shares
# with the machine: a program started outside (another test) would register
# with this rpcbind through it, or withdraw this program's registration. Gone,
# the programs in here reach rpcbind on the namespace's own loopback.
rm -f /run/rpcbind.sock

# The core channel (program 395183) registered with this namespace's rpcbind:
# on the port given, or on any port when none is.
registered() { # [port]
    rpcinfo -p 127.0.0.1 2>/dev/null | grep -qE "^ *395183 +1 +tcp +${1:-[0-9]+}\$"
}

"$prog" --headless --remote=5025 --remote-bind=192.0.2.1 --settings="$work/a.cfg" \
    >/dev/null 2>"$work/program.err" &
pid=$!
waitline "$work/program.err" "VXI-11: listening on" || fail "the VXI-11 server did not open"
vxi_port=$(listening_port "$work/program.err" "remote: VXI-11:")
waitline "$work/program.err" "announced over mDNS as" || fail "not announced"
grep -q "not registered with the port mapper" "$work/program.err" && fail "not registered"
rpcinfo -p 127.0.0.1 | tee "$work/rpcinfo.out"
registered "$vxi_port" || fail "rpcbind does not have the core channel on port $vxi_port"

# Start-up is over once a command is answered: lxi scpi, over VXI-11.
idn=
lxi_idn() {
    idn=$(timeout 10 lxi scpi --address 192.0.2.1 '*IDN?' 2>/dev/null | tr -d '\r')
    case "$idn" in ORVA,ZTX880Q,*) return 0 ;; esac
    return 1
}
until_true lxi_idn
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
find_record _vxi-11._tcp "$name"
record_has _vxi-11._tcp ";192.0.2.1;$vxi_port;" '"Manufacturer=ORVA"' '"Model=ZTX880Q"' \
    '"SerialNumber=ZTX880Q-0001"' '"FirmwareVersion='

# Quit: the registration is withdrawn.
quit_program "VXI-11"
registered && fail "still registered after the quit"

# --no-vxi11: none of it.
"$prog" --headless --remote=0 --remote-bind=192.0.2.1 --no-vxi11 --settings="$work/b.cfg" \
    >/dev/null 2>"$work/novxi.err" &
pid=$!
waitline "$work/novxi.err" "announced over mDNS as" || fail "--no-vxi11: not announced"
grep -q "VXI-11" "$work/novxi.err" && fail "--no-vxi11: a VXI-11 server opened"
grep -q "_vxi-11" "$work/novxi.err" && fail "--no-vxi11: announced _vxi-11._tcp"
registered && fail "--no-vxi11: registered"
quit_program "--no-vxi11"

# A registration left by a program that was killed is replaced; one of a
# program that still serves is kept, and the second program says so. A
# program registers as its VXI-11 server opens, before its port answers.
"$prog" --headless --remote=0 --remote-bind=192.0.2.1 --settings="$work/c.cfg" \
    >/dev/null 2>"$work/killed.err" &
pid=$!
waitline "$work/killed.err" "VXI-11: listening on" || fail "killed: did not open"
answers "$work/killed.err" 192.0.2.1 || fail "killed: the port does not answer"
kill -KILL "$pid"; wait "$pid" 2>/dev/null; pid=
registered "$(listening_port "$work/killed.err" "remote: VXI-11:")" ||
    fail "killed: no registration left behind to replace"
"$prog" --headless --remote=0 --remote-bind=192.0.2.1 --settings="$work/d.cfg" \
    >/dev/null 2>"$work/first.err" &
pid=$!
waitline "$work/first.err" "VXI-11: listening on" || fail "after a kill: did not open"
answers "$work/first.err" 192.0.2.1 || fail "after a kill: the port does not answer"
first_port=$(listening_port "$work/first.err" "remote: VXI-11:")
registered "$first_port" || fail "the stale registration was not replaced"
"$prog" --headless --remote=0 --remote-bind=192.0.2.1 --settings="$work/e.cfg" \
    >/dev/null 2>"$work/second.err" &
second=$!
waitline "$work/second.err" "not registered with the port mapper" ||
    { kill -TERM "$second"; fail "a second program did not say it is not registered"; }
grep "not registered" "$work/second.err"
kill -TERM "$second"; wait "$second"
registered "$first_port" || fail "the second program's quit took the first one's registration"
echo "ok: registered, discovered, asked, opened by PyVISA, announced, withdrawn, replaced when stale"
