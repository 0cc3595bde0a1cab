#!/usr/bin/env bash
# keldo-report --metrics over the planted status folder, with one station's adapter record
# of the second version beside it whose firmware text holds a double quote and a
# backslash and whose driver counted CRC errors, read back by a real consumer of the
# Prometheus text format, Debian's python3-prometheus-client: every family named keldo_,
# with its help and type, counters ending in _total, one verdict a station and the one
# the table gives, the planted label values back as they were, the driver's error
# counter with its growth and no traffic counter, and not one byte of the linked secret.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/report_lib.sh"

if [ "$(id -u)" -ne 0 ]; then
    [ -n "${CI:-}" ] && fail "needs root (a device node in the folder)"
    skip "needs root (a device node in the folder)"
fi
# Debian's own interpreter: the one the package installs into.
python=/usr/bin/python3
if ! "$python" -c 'import prometheus_client.parser' 2>/dev/null; then
    [ -n "${CI:-}" ] && fail "no python3-prometheus-client"
    skip "no python3-prometheus-client (apt-get install python3-prometheus-client)"
fi
report=${KELDO_BUILD_DIR:-$KELDO_SOURCE_DIR/build}/keldo-report
[ -x "$report" ] || fail "no keldo-report at $report"
work=$(mktemp -d /tmp/keldo-report-metrics.XXXXXX)
trap 'rm -rf "$work"' EXIT
make_planted_lab "$work/lab"

firmware='0.13-4 "beta" \x'
{
    printf '%s\r\n' 'keldo-adapter 2' 'station 0a1b22' 'interface eth0' \
        'adapter Intel 82574L Gigabit Network Connection (e1000e)' 'driver e1000e' 'bus pci 0000:00:19.0' \
        'ids 8086:10d3' 'mac 00:1b:21:0a:1b:22' \
        'link-start state=up carrier=1 speed=1000 duplex=full mtu=1500' \
        'link-now state=up carrier=1 speed=1000 duplex=full mtu=1500'
    for counter in rx_errors tx_errors rx_crc_errors rx_frame_errors rx_missed_errors rx_dropped tx_dropped \
        carrier_changes; do
        printf 'counter %s start=0 now=0 growth=0\r\n' "$counter"
    done
    printf '%s\r\n' 'driver-name e1000e' 'driver-version 3.2.6-k' "firmware-version $firmware" \
        'bus-info 0000:00:19.0' 'autoneg on' 'partner-modes 1000baseT/Full' 'selftest not-run' \
        'aer correctable start=0 now=0 growth=0' 'aer nonfatal start=0 now=0 growth=0' \
        'aer fatal start=0 now=0 growth=0' 'driver-counters 2 of 2' \
        'driver-counter rx_crc_errors start=0 now=412 growth=412' \
        'driver-counter tx_packets start=10 now=99 growth=89' 'written 2026-12-25 01:30:00'
} >"$work/lab/adapter/0a1b22.rep"

"$report" --metrics "$work/lab.prom" "$work/lab" >"$work/out" 2>"$work/err"
[ $? -eq 1 ] || fail "keldo-report did not flag the planted names: $(cat "$work/err")"
grep -qF "(adapter file:" <(grep '^0a1b22 ' "$work/out") && fail "the planted record was refused: $(cat "$work/out")"
grep -qF "$REPORT_SECRET" "$work/lab.prom" && fail "the linked secret shows in the metrics"
grep -q "$(printf '\033')" "$work/lab.prom" && fail "a raw escape character in the metrics"

# One line a station's file: its verdict, its firmware label, its driver counters.
"$python" - "$work/lab.prom" >"$work/stations" 2>"$work/parse" <<'PY' || fail "prometheus_client could not read the metrics: $(cat "$work/parse")"
import sys
from prometheus_client.parser import text_string_to_metric_families
families = list(text_string_to_metric_families(open(sys.argv[1], encoding="utf-8").read()))
verdicts, firmware, counters, stations = {}, {}, {}, None
for family in families:
    if not family.name.startswith("keldo_") or not family.documentation or family.type not in ("gauge", "counter"):
        sys.exit("family %r: name, help or type not as Prometheus names them" % family.name)
    for sample in family.samples:
        if family.type == "counter" and not sample.name.endswith("_total"):
            sys.exit("counter %s without _total" % sample.name)
        if sample.name == "keldo_stations":
            stations = sample.value
        if sample.name == "keldo_station_verdict" and sample.value == 1:
            verdicts.setdefault(sample.labels["file"], []).append(sample.labels["verdict"])
        if "file" in sample.labels:
            firmware[sample.labels["file"]] = sample.labels["firmware"]
        if sample.name == "keldo_driver_counter_growth_total":
            counters.setdefault(sample.labels["file"], []).append("%s=%d" % (sample.labels["counter"], sample.value))
print("stations", stations, sep="\t")
for name, said in sorted(verdicts.items()):
    print(name, ",".join(said), firmware[name], " ".join(counters.get(name, ["-"])), sep="\t")
PY
column_of() { F="$1" N="$2" awk -F'\t' '$1 == ENVIRON["F"] { print $ENVIRON["N"] }' "$work/stations"; }
[ "$(column_of stations 2)" = 15.0 ] || fail "keldo_stations: $(cat "$work/stations")"
for expected in $REPORT_EXPECTED; do
    file=${expected%|*} verdict=${expected#*|}
    # A name that no station gives its file has no station's series.
    case $file in 0a1b*) ;; *) verdict= ;; esac
    [ "$(column_of "$file" 2)" = "$verdict" ] || fail "$file: verdict \"$(column_of "$file" 2)\", expected \"$verdict\""
done
[ "$(column_of 0a1b22.rep 3)" = "$firmware" ] || fail "the firmware label came back as \"$(column_of 0a1b22.rep 3)\""
[ "$(column_of 0a1b22.rep 4)" = "rx_crc_errors=412" ] || fail "driver counters: $(column_of 0a1b22.rep 4)"
echo PASS
