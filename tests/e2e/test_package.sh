#!/usr/bin/env bash
# The Debian package: scripts/package builds it, lintian finds no error in it, its fields
# and stripped binaries are as they should be, and `cmake --install` with DESTDIR gives
# the same tree. Installed with dpkg into a private root of the test's own (the machine's
# /usr and package database stay as they are, keldo installed there or not), keldo /h
# shows the help menu in a terminal, `man keldo` and `man keldo-report` show their
# sections, keldo-report reads a folder; `dpkg -r` then leaves no file of it behind.
source "$(dirname "$0")/lib.sh"
e2e_init

for cmd in dpkg-deb lintian man readelf; do
    command -v "$cmd" >/dev/null || refuse_to_run "no $cmd"
done
# Empty, or "... not-installed": dpkg knows of no keldo there.
# shellcheck disable=SC2016 # dpkg-query's format
package_state() { "$@" dpkg-query -W -f='${Version} ${Status}' keldo 2>/dev/null || true; }
machine_keldo() { package_state; ls -ld /usr/bin/keldo /usr/bin/keldo-report /usr/share/doc/keldo 2>&1; }
machine_before=$(machine_keldo)

build=${KELDO_BUILD_DIR:-$KELDO_SOURCE_DIR/build}
deb=$(KELDO_BUILD_DIR=$build "$KELDO_SOURCE_DIR/scripts/package" 2>"$E2E_WORK/package.log") ||
    fail "scripts/package failed: $(tail -20 "$E2E_WORK/package.log")"
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "keldo_$(dpkg-deb -f "$deb" Version)_$arch.deb" ] || fail "package name $deb"
case $(dpkg-deb -f "$deb" Version) in 2.2.*) ;; *) fail "version $(dpkg-deb -f "$deb" Version), expected 2.2.x" ;; esac
[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "architecture $(dpkg-deb -f "$deb" Architecture)"
for dependency in libc6 libncursesw6 libstdc++6; do
    dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//' | grep -qxF "$dependency" ||
        fail "Depends lacks $dependency: $(dpkg-deb -f "$deb" Depends)"
done
[ "$(dpkg-deb -f "$deb" Recommends)" = "sshfs, cifs-utils, tmux" ] || fail "Recommends: $(dpkg-deb -f "$deb" Recommends)"
for field in Section Priority Maintainer Description; do
    [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "no $field"
done

lintian --fail-on error "$deb" >"$E2E_WORK/lintian.log" 2>&1 || fail "lintian: $(cat "$E2E_WORK/lintian.log")"
grep -q '^E:' "$E2E_WORK/lintian.log" && fail "lintian errors: $(cat "$E2E_WORK/lintian.log")"

# The files of the package, and those that `cmake --install` stages: the same names.
dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./|/|' | sort >"$E2E_WORK/package.files"
DESTDIR="$E2E_WORK/stage" cmake --install "$build" --prefix /usr --strip >"$E2E_WORK/install.log" 2>&1 ||
    fail "cmake --install: $(tail -5 "$E2E_WORK/install.log")"
(cd "$E2E_WORK/stage" && find . ! -type d | sed 's|^\./|/|' | sort) >"$E2E_WORK/staged.files"
diff "$E2E_WORK/package.files" "$E2E_WORK/staged.files" >&2 || fail "cmake --install stages another tree than the package"
for expected in /usr/bin/keldo /usr/bin/keldo-report /usr/share/man/man1/keldo.1.gz /usr/share/man/man1/keldo-report.1.gz \
    /usr/share/doc/keldo/README.md /usr/share/doc/keldo/copyright; do
    grep -qx "$expected" "$E2E_WORK/package.files" || fail "$expected not in the package"
done

private_root_start keldo
case $(package_state private_root_run) in
"" | *not-installed) ;;
*) fail "the private root knows a keldo before the install: $(package_state private_root_run)" ;;
esac
# Kept in whatever the machine's dpkg configuration leaves out of other packages.
private_root_run dpkg -i --path-include='/usr/share/man/man1/keldo*' --path-include='/usr/share/doc/keldo/*' "$deb" \
    >"$E2E_WORK/install-deb.log" 2>&1 || fail "dpkg -i: $(cat "$E2E_WORK/install-deb.log")"

for binary in /usr/bin/keldo /usr/bin/keldo-report; do
    [ -x "$PRIVATE_ROOT$binary" ] || fail "no $binary"
    readelf -S "$PRIVATE_ROOT$binary" | grep -q '\.symtab' && fail "$binary is not stripped"
done

# The installed keldo, started in the private root by the pane.
mkdir -p "$E2E_WORK/private-bin"
# shellcheck disable=SC2016 # the wrapper's own
printf '#!/bin/sh\nexec nsenter --mount=%q --wd="$PWD" -- /usr/bin/keldo "$@"\n' "$PRIVATE_ROOT_NS" >"$E2E_WORK/private-bin/keldo"
chmod +x "$E2E_WORK/private-bin/keldo"
KELDO_BIN="$E2E_WORK/private-bin/keldo"
keldo_start help "$E2E_WORK" /h
wait_for_text help "Index der Hilfsbildschirme"
screen_text help | grep -qF "▄ Programm verlassen" || fail "the installed keldo's help menu is incomplete"
send_keys help Escape
rc=$(wait_for_exit help 10)
[ "$rc" = 255 ] || fail "exit code $rc of the installed keldo /h, expected 255"

man_page() { LC_ALL=C.UTF-8 MANWIDTH=80 private_root_run man -P cat "$1" 2>"$E2E_WORK/man.err"; }
page=$(man_page keldo) || fail "man keldo: $(cat "$E2E_WORK/man.err")"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS KEYS FILES "EXIT STATUS" ENVIRONMENT NOTES "SEE ALSO"; do
    grep -qx "$section" <<<"$page" || fail "man keldo has no section $section: $page"
done
for text in NO_COLOR TERM ServerAliveInterval=2 "läuft" "/e=ENDUNG"; do
    grep -qF -- "$text" <<<"$page" || fail "man keldo does not mention $text"
done
page=$(man_page keldo-report) || fail "man keldo-report: $(cat "$E2E_WORK/man.err")"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" "SEE ALSO"; do
    grep -qx "$section" <<<"$page" || fail "man keldo-report has no section $section: $page"
done

mkdir -p "$E2E_WORK/lab/status"
printf '0a1b2c  21.03.95  14:25:09  01 Hours  05 Min    412 Kb/s Kein Fehler, Testende\r\n' >"$E2E_WORK/lab/status/0a1b2c.rep"
out=$(private_root_run /usr/bin/keldo-report "$E2E_WORK/lab") || fail "the installed keldo-report: $out"
grep -q '^0a1b2c .* Kein Fehler, Testende  ok$' <<<"$out" || fail "the installed keldo-report's table: $out"

private_root_run dpkg -r keldo >"$E2E_WORK/remove.log" 2>&1 || fail "dpkg -r: $(cat "$E2E_WORK/remove.log")"
case $(package_state private_root_run) in
"" | *not-installed) ;;
*) fail "keldo still known to dpkg after dpkg -r: $(package_state private_root_run)" ;;
esac
while read -r path; do
    [ ! -e "$PRIVATE_ROOT$path" ] || fail "$path is left after dpkg -r"
done <"$E2E_WORK/package.files"
[ ! -e "$PRIVATE_ROOT/usr/share/doc/keldo" ] || fail "/usr/share/doc/keldo is left after dpkg -r"
[ "$(machine_keldo)" = "$machine_before" ] || fail "the machine's own keldo changed: $machine_before -> $(machine_keldo)"
echo PASS
