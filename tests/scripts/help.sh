#!/usr/bin/env bash
# Every command under scripts/ (and .ci/run) answers -h and --help with its opening
# comment on standard output and exit 0, and runs nothing else: the tools a script
# would go on to (apt, dpkg, cmake, ctest, ansible, ip, tmux, ...) are stand-ins here
# that note being called and fail.
#
#   tests/scripts/help.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/lib/usage.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/keldo-help.XXXXXX")
trap 'rm -rf "$work"' EXIT

mkdir "$work/bin"
for tool in apt apt-get dpkg dpkg-query cmake ctest ninja cpack ansible-playbook ip tmux sshfs ssh-keygen \
    fusermount3 nsenter fio gnuplot smbd smbnetfs sudo; do
    printf '#!/bin/sh\necho "%s $*" >>"%s"\nexit 1\n' "$tool" "$work/called" >"$work/bin/$tool"
    chmod +x "$work/bin/$tool"
done

failures=0
checked=0
for script in "$root"/scripts/* "$root/.ci/run"; do
    [ -f "$script" ] && [ -x "$script" ] || continue
    name=${script#"$root"/}
    print_usage "$script" >"$work/expected"
    [ -s "$work/expected" ] || { echo "FAIL: $name has no opening comment to print"; failures=$((failures + 1)); }
    for flag in -h --help; do
        : >"$work/called"
        rc=0
        PATH="$work/bin:$PATH" timeout 60 "$script" "$flag" >"$work/out" 2>"$work/err" </dev/null || rc=$?
        problem=""
        [ $rc -eq 0 ] || problem="exit $rc"
        cmp -s "$work/expected" "$work/out" || problem+="${problem:+, }its output is not its usage"
        [ ! -s "$work/called" ] || problem+="${problem:+, }it ran $(head -1 "$work/called")"
        if [ -n "$problem" ]; then
            echo "FAIL: $name $flag: $problem"
            head -5 "$work/err" | sed 's/^/    /'
            failures=$((failures + 1))
        fi
    done
    checked=$((checked + 1))
done
[ $checked -gt 0 ] || { echo "FAIL: no scripts found under $root/scripts"; exit 1; }
[ $failures -eq 0 ] || exit 1
echo "PASS: $checked scripts"
