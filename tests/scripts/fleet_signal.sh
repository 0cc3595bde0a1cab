#!/usr/bin/env bash
# scripts/fleet, ended by SIGTERM, SIGINT or SIGHUP while its playbook runs, passes the
# signal on to ansible-playbook, waits for it and exits with 128 + the signal's number;
# no playbook is left running. The playbook is a stand-in that notes the signal it got.
#
#   tests/scripts/fleet_signal.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/keldo-fleet-signal.XXXXXX")
fleet_pid=""
cleanup() {
    [ -z "$fleet_pid" ] || kill -9 "$fleet_pid" 2>/dev/null || true
    [ ! -s "$work/playbook.pid" ] || kill -9 "$(cat "$work/playbook.pid")" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

mkdir "$work/bin"
cat >"$work/bin/ansible-playbook" <<PLAYBOOK
#!/usr/bin/env bash
for signal in TERM INT HUP; do trap "echo \$signal >$work/got; exit 3" "\$signal"; done
echo \$\$ >$work/playbook.pid
for ((i = 0; i < 600; i++)); do sleep 0.1; done
PLAYBOOK
chmod +x "$work/bin/ansible-playbook"
: >"$work/inventory.ini"

failures=0
for signal in TERM INT HUP; do
    rm -f "$work/got" "$work/playbook.pid"
    # Job control, so that the script's SIGINT is not ignored as a background job's is.
    set -m
    PATH="$work/bin:$PATH" "$root/scripts/fleet" start -i "$work/inventory.ini" >"$work/out" 2>&1 &
    fleet_pid=$!
    set +m
    for ((i = 0; i < 300; i++)); do [ -s "$work/playbook.pid" ] && break; sleep 0.1; done
    [ -s "$work/playbook.pid" ] || { echo "FAIL: the playbook did not start: $(cat "$work/out")"; exit 1; }
    kill -s "$signal" "$fleet_pid"
    rc=0
    wait "$fleet_pid" || rc=$?
    fleet_pid=""
    expected=$((128 + $(kill -l "$signal")))
    problem=""
    [ "$rc" -eq "$expected" ] || problem="fleet exited with $rc, not $expected"
    [ "$(cat "$work/got" 2>/dev/null)" = "$signal" ] ||
        problem+="${problem:+; }the playbook got $(cat "$work/got" 2>/dev/null || echo "no signal"), not $signal"
    ! kill -0 "$(cat "$work/playbook.pid")" 2>/dev/null || problem+="${problem:+; }the playbook still runs"
    if [ -n "$problem" ]; then
        echo "FAIL: SIG$signal: $problem"
        sed 's/^/    /' "$work/out"
        failures=$((failures + 1))
    fi
done
[ $failures -eq 0 ] || exit 1
echo "PASS"
