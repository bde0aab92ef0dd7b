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
. "$(dirname "$0")/namespace_lib.sh"
need unshare ip dbus-daemon avahi-daemon avahi-browse nc
enter_namespace "$@"
prog=$2

# No daemon: one line, and the program runs on (its port answers).
DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/no-bus "$prog" --headless --remote=0 --web=0 \
    --remote-bind=192.0.2.1 --settings="$work/a.cfg" >/dev/null 2>"$work/nodaemon.err" &
pid=$!
waitline "$work/nodaemon.err" 'not announced over mDNS' || fail "no daemon: nothing said"
waitline "$work/nodaemon.err" 'listening on' || fail "no daemon: the port did not open"
answers "$work/nodaemon.err" 192.0.2.1 || fail "no daemon: the port does not answer"
quit_program "no daemon"
[ "$(grep -c mDNS "$work/nodaemon.err")" = 1 ] || fail "no daemon: not one line"
# No rpcbind in this namespace either: one line for VXI-11 too, and the rest runs.
[ "$(grep -c "port mapper" "$work/nodaemon.err")" = 1 ] || fail "no rpcbind: not one line"

# Loopback: nothing announced, nothing said about it. Whether to announce is
# decided as the port opens, before it answers its first command.
"$prog" --headless --remote=0 --web=0 --settings="$work/b.cfg" >/dev/null 2>"$work/loopback.err" &
pid=$!
waitline "$work/loopback.err" 'listening on' || fail "loopback: the port did not open"
answers "$work/loopback.err" 127.0.0.1 || fail "loopback: the port does not answer"
quit_program loopback
grep -q mDNS "$work/loopback.err" && fail "loopback: announced"

# The daemon: found by its name, with its TXT records and port.
"$prog" --headless --remote=5025 --web=0 --remote-bind=192.0.2.1 --instruments=2 \
    --serial=ZTX880Q-0002 --settings="$work/c.cfg" >/dev/null 2>"$work/announce.err" &
pid=$!
waitline "$work/announce.err" "announced over mDNS as 'ORVA ZTX880Q ZTX880Q-0002'" ||
    fail "not announced"
name='ORVA\032ZTX880Q\032ZTX880Q-0002'
find_record _scpi-raw._tcp "$name"
record_has _scpi-raw._tcp ';192.0.2.1;5025;' '"Manufacturer=ORVA"' '"Model=ZTX880Q"' \
    '"SerialNumber=ZTX880Q-0002"' '"FirmwareVersion='
# The web page beside it: _lxi._tcp and _http._tcp (with path=/) on the web
# port, under the same name and TXT records.
web=$(listening_port "$work/announce.err" web:)
[ -n "$web" ] || fail "the web page did not open"
for type in _lxi._tcp _http._tcp; do
    find_record "$type" "$name"
    wants=(";192.0.2.1;$web;" '"Manufacturer=ORVA"' '"Model=ZTX880Q"' '"SerialNumber=ZTX880Q-0002"')
    [ "$type" = _http._tcp ] && wants+=('"path=/"')
    record_has "$type" "${wants[@]}"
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
quit_program announced
until_true not_browsed _scpi-raw._tcp "$name" || fail "still announced after the quit"
not_browsed _lxi._tcp "$name" || fail "_lxi._tcp still announced after the quit"
echo "ok: announced (raw port and web page), found, withdrawn"
