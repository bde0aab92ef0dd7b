# Sourced by the test scripts that wait on the programs they start.
# until_true COMMAND...: runs it until it succeeds, looking again every 50 ms;
# false once GIVE_UP seconds have passed (a bound for a hang, set by the
# script: the first start of Qt on a loaded machine is slow).
until_true() {
  local deadline=$((SECONDS + GIVE_UP))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}
