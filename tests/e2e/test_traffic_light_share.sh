#!/usr/bin/env bash
# The traffic light on a real share: the light's files (missing, empty, capitals, a
# longer text, over-long, written over) behave on the share as on a local disk, and a
# station writing the light through one mount is seen in every state by a station
# reading it through another mount of the same server directory: one as honest as the
# first, and one that keeps a client cache (kernel_cache), where only reads that ask
# the server see the other station's writes.
source "$(dirname "$0")/lib.sh"
e2e_init
: "${KELDO_BUILD_DIR:=$KELDO_SOURCE_DIR/build}"
tests="$KELDO_BUILD_DIR/tests/keldo_unit_tests"
[ -x "$tests" ] || fail "no unit test binary at $tests"

share_start first
first_mnt=$SHARE_MNT
server=$SHARE_SERVER
second_state="$E2E_WORK/second"
E2E_SHARES+=("loopback-share|$second_state")
second_mnt=$("$KELDO_SOURCE_DIR/scripts/loopback-share" start "$second_state" "$server") || fail "second mount did not start"

# A client that caches file contents across opens, as some network clients do.
cached_mnt="$E2E_WORK/cached"
mkdir -p "$cached_mnt"
trap 'share_unmount "$cached_mnt"; e2e_cleanup' EXIT
share_mount "$(id -un)@127.0.0.1:$server" "$cached_mnt" "$(cat "$SHARE_STATE/port")" "$SHARE_STATE/keys/user" \
    "$E2E_WORK/cached_known_hosts" "kernel_cache,cache=yes,cache_timeout=60" || fail "the caching mount did not start"

# The file cases, each in a fresh directory on the share.
mkdir -p "$first_mnt/cases"
TMPDIR="$first_mnt/cases" "$tests" --gtest_brief=1 \
    --gtest_filter='Files/ReadAmpelTest.*:States/WriteAmpelTest.*:TrafficLightTest.ATornFileIsNotCompletedByTheReadBefore:TrafficLightTest.ReadsSeeEveryWriteOfAnotherStation' \
    >"$E2E_WORK/cases.log" 2>&1 || { cat "$E2E_WORK/cases.log" >&2; fail "the light's file cases failed on the share"; }
grep -q 'PASSED' "$E2E_WORK/cases.log" && ! grep -q 'SKIPPED' "$E2E_WORK/cases.log" || {
    cat "$E2E_WORK/cases.log" >&2; fail "the file cases did not run"; }

mkdir -p "$first_mnt/stations"
for reader_mnt in "$second_mnt" "$cached_mnt"; do
    [ -d "$reader_mnt/stations" ] || fail "$reader_mnt does not show the first mount's folder"
    KELDO_AMPEL_SHARES="$first_mnt/stations:$reader_mnt/stations" "$tests" --gtest_brief=1 \
        --gtest_filter='AmpelOnShareTest.*' >"$E2E_WORK/stations.log" 2>&1 || {
        cat "$E2E_WORK/stations.log" >&2; fail "the reader on $reader_mnt did not see every state"; }
    grep -q 'PASSED' "$E2E_WORK/stations.log" && ! grep -q 'SKIPPED' "$E2E_WORK/stations.log" || {
        cat "$E2E_WORK/stations.log" >&2; fail "the two-station test did not run"; }
    [ "$(od -An -c "$server/stations/ampel" | tr -s ' ')" = " g r u e n \\0" ] || fail "the server holds $(od -An -c "$server/stations/ampel")"
done
echo PASS
