# What the bench rack's namespace tests share (sourced by mdns_test.sh and
# vxi11_test.sh, not run): the namespace itself, a work folder that goes with
# the test and the program it started, and waits on what the program, Avahi or
# rpcbind say, each bounded by a deadline (a bound for a hang, not a speed
# requirement: a loaded machine may take many seconds to start a program).

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
GIVE_UP=${GIVE_UP:-120}

# Exit 77 (skipped) without root or one of the tools named.
need() {
    [ "$(id -u)" = 0 ] || { echo "skipped: needs root for the namespace"; exit 77; }
    local c
    for c in "$@"; do
        command -v "$c" >/dev/null || { echo "skipped: $c missing"; exit 77; }
    done
}

# Unless this script runs inside its namespace already (its first argument is
# --inside), runs it again there (scripts/mdns-namespace.sh: its own link
# 192.0.2.1/24, D-Bus, avahi-daemon, and rpcbind with MDNS_NS_RPCBIND=1) and
# exits with its status. Call as: enter_namespace "$@".
enter_namespace() {
    [ "${1:-}" = --inside ] && return 0
    local rc
    MDNS_NS_ADDR=192.0.2.1/24 "$here/scripts/mdns-namespace.sh" "$(readlink -f "$0")" --inside "$@"
    rc=$?
    [ "$rc" = 125 ] && { echo "skipped: the namespace could not be made"; exit 77; }
    exit "$rc"
}

# The work folder, and the program last started ($pid): both go at the end.
work=$(mktemp -d)
pid=
cleanup() {
    [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null && wait "$pid"
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    local f
    echo "FAIL: $*"
    for f in "$work"/*.err; do [ -e "$f" ] && { echo "--- $f"; cat "$f"; }; done
    exit 1
}

. "$(dirname "${BASH_SOURCE[0]}")/../support/until_true.sh"

# A line matching the pattern in the file (the program's stderr).
waitline() { # file pattern
    until_true grep -q "$2" "$1" 2>/dev/null
}

# The TCP port the program says a server of its listens on ("remote: VXI-11:"
# for the VXI-11 server, "remote:" for the command port, "web:").
listening_port() { # file prefix
    sed -n "s/^$2 listening on [0-9.]*:\([0-9]*\)\$/\1/p" "$1" | head -1
}

# Start-up is over once the command port answers a command (commands are
# taken only then, and a quit signal saves from then on).
answer_idn() { # address port
    printf '*IDN?\n' | timeout 10 nc -N "$1" "$2" 2>/dev/null | grep -q ZTX880Q
}
answers() { # file-with-the-listening-line address
    local port
    port=$(listening_port "$1" "remote:")
    [ -n "$port" ] && until_true answer_idn "$2" "$port"
}

# The program's quit: by SIGTERM, its exit status 0.
quit_program() { # what
    kill -TERM "$pid"
    wait "$pid"
    local rc=$?
    pid=
    [ "$rc" = 0 ] || fail "$1: exit status $rc at quit"
}

# avahi-browse's resolved record of a service type under an instance name
# (avahi-browse -p writes a space in a name as \032), into $record; false if
# it is not found within the bound (a service announces about a second after
# it registers).
browsed() { # type name
    avahi-browse -rpt "$1" >"$work/browse.out" 2>/dev/null
    record=$(grep '^=' "$work/browse.out" | grep -F "$2" | head -1)
    [ -n "$record" ]
}
find_record() { # type name
    until_true browsed "$1" "$2" || { cat "$work/browse.out"; fail "avahi-browse did not find $1"; }
    echo "$record"
}
# Each wanted piece in the record found last.
record_has() { # type want...
    local type=$1 want
    shift
    for want in "$@"; do
        case "$record" in *"$want"*) ;; *) fail "the $type record lacks $want" ;; esac
    done
}
# Until the name is no longer announced under the type.
not_browsed() { # type name
    ! avahi-browse -pt "$1" 2>/dev/null | grep -qF "$2"
}
