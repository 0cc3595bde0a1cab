#!/usr/bin/env bash
# keldo-report --metrics over the planted status folder, with one station's adapter record
# of the second version beside it whose firmware text holds a double quote and a
# backslash, whose driver counted CRC errors and whose self-test passed, and a station
# whose line ended fine but whose self-test failed and whose AER correctable reports
# grew, read back by a real consumer of the Prometheus text format, Debian's
# python3-prometheus-client: every family named keldo_, with its help and type, counters
# ending in _total, one verdict a station and the one the table gives, the planted label
# values back as they were, the driver's error counter with its growth and no traffic
# counter, the self-test's gauge and the AER growth, the table's self-test and AER
# columns, and not one byte of the linked secret.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/report_lib.sh"

[ "$(id -u)" -eq 0 ] || refuse_to_run "needs root (a device node in the folder)"
# Debian's own interpreter: the one the package installs into.
python=/usr/bin/python3
"$python" -c 'import prometheus_client.parser' 2>/dev/null ||
    refuse_to_run "no python3-prometheus-client (apt-get install python3-prometheus-client)"
need_keldo_report
work=$(mktemp -d /tmp/keldo-report-metrics.XXXXXX)
trap 'rm -rf "$work"' EXIT
make_planted_lab "$work/lab"

# plant_record STATION FIRMWARE CRC AER SELFTEST...: adapter/STATION.rep of the second
# version, its driver's CRC errors and correctable AER reports grown from 0 to CRC and
# AER, the self-test's lines as given.
plant_record() {
    local station=$1 firmware=$2 crc=$3 aer=$4 counter
    shift 4
    {
        printf '%s\r\n' 'keldo-adapter 2' "station $station" 'interface eth0' \
            'adapter Intel 82574L Gigabit Network Connection (e1000e)' 'driver e1000e' 'bus pci 0000:00:19.0' \
            'ids 8086:10d3' "mac 00:1b:21:${station:0:2}:${station:2:2}:${station:4:2}" \
            'link-start state=up carrier=1 speed=1000 duplex=full mtu=1500' \
            'link-now state=up carrier=1 speed=1000 duplex=full mtu=1500'
        for counter in rx_errors tx_errors rx_crc_errors rx_frame_errors rx_missed_errors rx_dropped tx_dropped \
            carrier_changes; do
            printf 'counter %s start=0 now=0 growth=0\r\n' "$counter"
        done
        printf '%s\r\n' 'driver-name e1000e' 'driver-version 3.2.6-k' "firmware-version $firmware" \
            'bus-info 0000:00:19.0' 'autoneg on' 'partner-modes 1000baseT/Full' "$@" \
            "aer correctable start=0 now=$aer growth=$aer" 'aer nonfatal start=0 now=0 growth=0' \
            'aer fatal start=0 now=0 growth=0' 'driver-counters 2 of 2' \
            "driver-counter rx_crc_errors start=0 now=$crc growth=$crc" \
            'driver-counter tx_packets start=10 now=99 growth=89' 'written 2026-12-25 01:30:00'
    } >"$work/lab/adapter/$station.rep"
}
firmware='0.13-4 "beta" \x'
plant_record 0a1b22 "$firmware" 412 0 'selftest passed' 'selftest-result Register_test 0' 'selftest-result Link_test 0'
# Its line ended without an error: the failed self-test is the adapter's own finding.
printf '0a1b27  %s  01 Hours  05 Min    412 Kb/s Kein Fehler, Testende\r\n' "$(status_moment 60)" >"$work/lab/status/0a1b27.rep"
plant_record 0a1b27 0.13-4 0 3 'selftest failed' 'selftest-result Register_test 0' 'selftest-result Link_test 1'
REPORT_EXPECTED+=" 0a1b27.rep|ADAPTER"

"$REPORT" --metrics "$work/lab.prom" "$work/lab" >"$work/out" 2>"$work/err"
[ $? -eq 1 ] || fail "keldo-report did not flag the planted names: $(cat "$work/err")"
for station in 0a1b22 0a1b27; do
    grep -qF "(adapter file:" <(grep "^$station " "$work/out") && fail "the planted record was refused: $(cat "$work/out")"
done
grep -qE '  self-test  AER  +outcome  +verdict$' "$work/out" || fail "no self-test and AER columns: $(cat "$work/out")"
grep -qE '^0a1b27 .*  failed  +correctable \+3  Kein Fehler, Testende  +ADAPTER$' "$work/out" ||
    fail "the failed self-test is not in 0a1b27's row: $(cat "$work/out")"
grep -qE '^0a1b22 .*  passed  +none  ' "$work/out" || fail "the passed self-test is not in 0a1b22's row: $(cat "$work/out")"
grep -qxF "adapter of 0a1b27: self-test failed: Link_test, AER correctable +3" "$work/out" ||
    fail "the summary does not name the failed self-test: $(cat "$work/out")"
grep -qF "$REPORT_SECRET" "$work/lab.prom" && fail "the linked secret shows in the metrics"
grep -q "$(printf '\033')" "$work/lab.prom" && fail "a raw escape character in the metrics"

# One line a station's file: its verdict, its firmware label, its driver counters.
"$python" - "$work/lab.prom" >"$work/stations" 2>"$work/parse" <<'PY' || fail "prometheus_client could not read the metrics: $(cat "$work/parse")"
import sys
from prometheus_client.parser import text_string_to_metric_families
families = list(text_string_to_metric_families(open(sys.argv[1], encoding="utf-8").read()))
verdicts, firmware, counters, self_test, aer, stations = {}, {}, {}, {}, {}, None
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
        if sample.name == "keldo_adapter_self_test_failed":
            self_test[sample.labels["file"]] = "%d" % sample.value
        if sample.name == "keldo_adapter_aer_errors_growth_total":
            aer.setdefault(sample.labels["file"], []).append("%s=%d" % (sample.labels["kind"], sample.value))
print("stations", stations, sep="\t")
for name, said in sorted(verdicts.items()):
    print(name, ",".join(said), firmware[name], " ".join(counters.get(name, ["-"])), self_test.get(name, "-"),
          " ".join(aer.get(name, ["-"])), sep="\t")
PY
column_of() { F="$1" N="$2" awk -F'\t' '$1 == ENVIRON["F"] { print $ENVIRON["N"] }' "$work/stations"; }
[ "$(column_of stations 2)" = 16.0 ] || fail "keldo_stations: $(cat "$work/stations")"
for expected in $REPORT_EXPECTED; do
    file=${expected%|*} verdict=${expected#*|}
    # A name that no station gives its file has no station's series.
    case $file in 0a1b*) ;; *) verdict= ;; esac
    [ "$(column_of "$file" 2)" = "$verdict" ] || fail "$file: verdict \"$(column_of "$file" 2)\", expected \"$verdict\""
done
[ "$(column_of 0a1b22.rep 3)" = "$firmware" ] || fail "the firmware label came back as \"$(column_of 0a1b22.rep 3)\""
[ "$(column_of 0a1b22.rep 4)" = "rx_crc_errors=412" ] || fail "driver counters: $(column_of 0a1b22.rep 4)"
[ "$(column_of 0a1b22.rep 5)" = 0 ] || fail "0a1b22's self-test gauge: $(column_of 0a1b22.rep 5)"
[ "$(column_of 0a1b27.rep 5)" = 1 ] || fail "0a1b27's self-test gauge: $(column_of 0a1b27.rep 5)"
# A record without one says nothing of a self-test.
[ "$(column_of 0a1b20.rep 5)" = - ] || fail "0a1b20's self-test gauge: $(column_of 0a1b20.rep 5)"
[ "$(column_of 0a1b27.rep 6)" = "correctable=3 nonfatal=0 fatal=0" ] || fail "AER growth: $(column_of 0a1b27.rep 6)"
echo PASS
