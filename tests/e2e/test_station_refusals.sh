#!/usr/bin/env bash
# The start-up refusals of the station: a local directory ("only on a Novell server",
# nothing left in it), a start directory on the share that takes no claim (read-only),
# and a station whose network namespace has nothing but loopback (the shell message,
# its twenty blanks, before the screen is built). Each ends with exit code 255.
source "$(dirname "$0")/lib.sh"
e2e_init
share_start

# The message row of the error window, from the window's first interior column.
message_row() {
    local row
    row=$(screen_text "$1" | sed -n 13p)
    LC_ALL=C.UTF-8 bash -c 'printf "%s" "${1:5:70}"' _ "$row"
}

local_dir="$E2E_WORK/local"
mkdir -p "$local_dir"
keldo_start local "$local_dir" /e=rep
wait_for_text local "Der Test sollte nur an einem Novell-Server ausgeführt werden" 30
send_keys local Enter
rc=$(wait_for_exit local 10)
[ "$rc" = 255 ] || fail "local directory: exit code $rc"
[ -z "$(ls -A "$local_dir")" ] || fail "left in the local directory: $(ls -A "$local_dir")"

readonly_dir="$E2E_WORK/readonly"
mkdir -p "$readonly_dir"
mount --bind "$SHARE_MNT" "$readonly_dir" && mount -o remount,bind,ro "$readonly_dir" || fail "no read-only bind mount"
trap 'umount -l "$readonly_dir" 2>/dev/null; e2e_cleanup' EXIT
keldo_start readonly "$readonly_dir"
wait_for_text readonly "Die Verbindungsnummer kann nicht belegt werden (CREAT-RECHTE ?)" 30
send_keys readonly Enter
rc=$(wait_for_exit readonly 10)
[ "$rc" = 255 ] || fail "read-only directory: exit code $rc"
umount -l "$readonly_dir"

namespace="keldo-e2e-lo-$$"
ip netns add "$namespace" 2>/dev/null || skip "cannot make a network namespace"
trap 'ip netns del "$namespace" 2>/dev/null; e2e_cleanup' EXIT
wrapper="$E2E_WORK/keldo-in-namespace"
printf '#!/bin/sh\nexec ip netns exec %q %q "$@"\n' "$namespace" "$KELDO_BIN" >"$wrapper"
chmod +x "$wrapper"
KELDO_BIN=$wrapper keldo_start noshell "$SHARE_MNT" /e=rep
wait_for_text noshell "Es ist keine NETWARE SHELL geladen" 30
[ "$(message_row noshell)" = "$(printf '%-70s' "                    Es ist keine NETWARE SHELL geladen")" ] ||
    fail "the shell message does not begin with its twenty blanks: [$(message_row noshell)]"
[ "$(screen_text noshell | sed -n 1p)" = "$(printf '▓%.0s' $(seq 80))" ] ||
    fail "the start screen was built before the shell message"
send_keys noshell Enter
rc=$(wait_for_exit noshell 10)
[ "$rc" = 255 ] || fail "station without network: exit code $rc"
[ ! -e "$SHARE_SERVER/.keldo-stations" ] || fail "a claim was made without a network"
echo PASS
