#!/usr/bin/env bash
# keldo-report --junit over the planted status folder (a line of every outcome, links,
# a FIFO, a device, garbage and a name with an escape sequence), read back by a real
# consumer of JUnit XML, Debian's python3-junitparser: one test suite of the lab, a test
# case for each name and each missing station, a failure carrying the verdict for each
# flagged one and none for the rest, the totals as counted, the planted escape sequence
# shown escaped, and not one byte of the linked secret.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/report_lib.sh"

[ "$(id -u)" -eq 0 ] || skip "needs root (a device node in the folder)"
# Debian's own interpreter: the one the package installs into.
python=/usr/bin/python3
"$python" -c 'import junitparser' 2>/dev/null || skip "no python3-junitparser (apt-get install python3-junitparser)"
need_keldo_report
work=$(mktemp -d /tmp/keldo-report-junit.XXXXXX)
trap 'rm -rf "$work"' EXIT
make_planted_lab "$work/lab"

"$REPORT" --expect 17 --junit "$work/lab.xml" "$work/lab" >/dev/null 2>"$work/err"
[ $? -eq 1 ] || fail "keldo-report did not flag the planted names: $(cat "$work/err")"
grep -qF "$REPORT_SECRET" "$work/lab.xml" && fail "the linked secret shows in the XML"
grep -q "$(printf '\033')" "$work/lab.xml" && fail "a raw escape character in the XML"

# One line a test case: classname, name, and the failure's type or "-".
"$python" - "$work/lab.xml" >"$work/cases" 2>"$work/parse" <<'PY' || fail "junitparser could not read the XML: $(cat "$work/parse")"
import sys
from junitparser import JUnitXml, Failure, TestSuite
xml = JUnitXml.fromfile(sys.argv[1])
suites = [xml] if isinstance(xml, TestSuite) else list(xml)
if len(suites) != 1:
    sys.exit("%d test suites, not one" % len(suites))
suite = suites[0]
cases = list(suite)
failed = [c for c in cases if any(isinstance(r, Failure) for r in c.result)]
if suite.tests != len(cases) or suite.failures != len(failed):
    sys.exit("the suite counts %d tests and %d failures, it holds %d and %d" % (suite.tests, suite.failures, len(cases), len(failed)))
for c in cases:
    failures = [r for r in c.result if isinstance(r, Failure)]
    if failures and not failures[0].message:
        sys.exit("a failure without its message: " + c.name)
    print(c.classname, c.name, failures[0].type if failures else "-", sep="\t")
PY
type_of() { F="$1" awk -F'\t' '$2 == ENVIRON["F"] { print $3 }' "$work/cases"; }
for expected in $REPORT_EXPECTED; do
    file=${expected%|*} verdict=${expected#*|}
    [ "$verdict" = ok ] && verdict=-
    # A station whose adapter file is planted fails for that, though its line is fine.
    case $file in 0a1b20.rep | 0a1b25.rep) verdict="ADAPTER FILE" ;; esac
    got=$(type_of "$file")
    [ "$got" = "$verdict" ] || fail "$file: test case \"$got\", expected $verdict: $(cat "$work/cases")"
done
[ "$(grep -c $'^keldo.station\tmissing station' "$work/cases")" -eq 2 ] || fail "no test case for each missing station"
grep -qF $'keldo.other-name\tred\\x1b[31m\tUNREADABLE' "$work/cases" || fail "the planted name is not shown escaped"
grep -qx $'keldo.lab\ttest directory\t-' "$work/cases" || fail "no passing test case of the folder"
echo PASS
