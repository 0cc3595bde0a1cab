#!/usr/bin/env bash
# The server stops in the middle of a cycle (its sshd and sftp processes killed, so the
# share cannot come back): the critical-error dialog comes up for the failed transfer,
# Esc lets each failure through, and the station ends with exit code 255 within bounded
# time, never hanging on the dead share.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/endurance_lib.sh"
endurance_init
share_start
keldo_start stopped "$SHARE_MNT" /w=n
wait_for_text stopped "Read/Write/Verify Overlayed  64 * 4096" 30
for _ in $(seq 100); do [ "$(screen_counter stopped)" -gt 0 ] 2>/dev/null && break; sleep 0.1; done
[ "$(screen_counter stopped)" -gt 0 ] 2>/dev/null || fail "the counter did not move"

mapfile -t pids < <(cat "$SHARE_STATE/sshd.pid"; "$KELDO_SOURCE_DIR/scripts/loopback-share" server-pids "$SHARE_STATE")
kill -9 "${pids[@]}"
run_to_end stopped 90
[ "$E2E_RC" = 255 ] || fail "exit code $E2E_RC"
[ "$E2E_DIALOGS" -ge 1 ] || fail "the critical-error dialog never came up"
[ -s "$E2E_WORK/stopped.error" ] || fail "no error screen before the end"
echo "PASS ($E2E_DIALOGS dialogs answered with Esc; last error screen: $(grep -o 'Das.*\|Es wurden.*' "$E2E_WORK/stopped.error" | head -1))"
