#!/usr/bin/env bash
# Runs shellcheck over every shell script of the repository, found by its name (*.sh) or its
# first line (a shell's #!), outside the build folders; fails on any finding, at every
# level down to style. The settings are the repository's .shellcheckrc. Exit 77 (a skip)
# without shellcheck.
#
#   tests/lint/shellcheck.sh
set -euo pipefail

command -v shellcheck >/dev/null || { echo "SKIP: shellcheck not installed"; exit 77; }
root=$(cd "$(dirname "$0")/../.." && pwd)
list=$(mktemp "${TMPDIR:-/tmp}/keldo-shellcheck.XXXXXX")
trap 'rm -f "$list"' EXIT

cd "$root"
find . \( -path ./.git -o -path './build*' -o -path ./.cache \) -prune -o -type f -print | sort |
    while IFS= read -r file; do
        case $file in
        *.sh) echo "$file"; continue ;;
        esac
        if head -c 128 "$file" | head -1 | grep -qE '^#! *(/usr)?/bin/(env +)?(ba|da)?sh\b'; then echo "$file"; fi
    done >"$list"
[ -s "$list" ] || { echo "FAIL: no shell scripts found under $root"; exit 1; }
# The scripts' own folders are where their sources are looked for (.shellcheckrc).
xargs -d '\n' shellcheck --severity=style <"$list" || { echo "FAIL: shellcheck has findings (above)"; exit 1; }
echo "PASS: $(wc -l <"$list") scripts"
