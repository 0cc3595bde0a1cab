#!/usr/bin/env bash
# The Debian package on this machine: scripts/package builds it, lintian finds no error
# in it, its fields and stripped binaries are as they should be, and `cmake --install`
# with DESTDIR gives the same tree. Installed with dpkg, keldo /h shows the help menu in
# a terminal, `man keldo` and `man keldo-report` show their sections, keldo-report reads
# a folder; `dpkg -r` then leaves no file of it behind. A keldo that this test did not
# install is never touched: the test refuses instead.
source "$(dirname "$0")/lib.sh"
e2e_init

refuse() {
    [ -n "${CI:-}" ] && fail "$*"
    skip "$*"
}
for cmd in dpkg-deb lintian man readelf; do
    command -v "$cmd" >/dev/null || refuse "no $cmd"
done
# Empty, or "... not-installed": dpkg knows of no keldo on this machine.
package_state() { dpkg-query -W -f='${Version} ${Status}' keldo 2>/dev/null || true; }
case $(package_state) in
"" | *not-installed) ;;
*) refuse "a keldo package is already on this machine ($(package_state)); not replacing it" ;;
esac
for path in /usr/bin/keldo /usr/bin/keldo-report /usr/share/doc/keldo; do
    [ ! -e "$path" ] || refuse "$path exists already; not replacing it"
done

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

installed=""
remove_package() {
    [ -n "$installed" ] || return 0
    dpkg -r keldo >"$E2E_WORK/remove.log" 2>&1
}
trap 'remove_package; e2e_cleanup' EXIT
# Kept in whatever the machine's dpkg configuration leaves out of other packages.
dpkg -i --path-include='/usr/share/man/man1/keldo*' --path-include='/usr/share/doc/keldo/*' "$deb" \
    >"$E2E_WORK/install-deb.log" 2>&1 || fail "dpkg -i: $(cat "$E2E_WORK/install-deb.log")"
installed=yes

for binary in /usr/bin/keldo /usr/bin/keldo-report; do
    [ -x "$binary" ] || fail "no $binary"
    readelf -S "$binary" | grep -q '\.symtab' && fail "$binary is not stripped"
done

KELDO_BIN=/usr/bin/keldo
keldo_start help "$E2E_WORK" /h
wait_for_text help "Index der Hilfsbildschirme"
screen_text help | grep -qF "▄ Programm verlassen" || fail "the installed keldo's help menu is incomplete"
send_keys help Escape
rc=$(wait_for_exit help 10)
[ "$rc" = 255 ] || fail "exit code $rc of the installed keldo /h, expected 255"

page=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -P cat keldo 2>"$E2E_WORK/man.err") || fail "man keldo: $(cat "$E2E_WORK/man.err")"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS KEYS FILES "EXIT STATUS" ENVIRONMENT NOTES "SEE ALSO"; do
    grep -qx "$section" <<<"$page" || fail "man keldo has no section $section: $page"
done
for text in NO_COLOR TERM ServerAliveInterval=2 "läuft" "/e=ENDUNG"; do
    grep -qF -- "$text" <<<"$page" || fail "man keldo does not mention $text"
done
page=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -P cat keldo-report 2>"$E2E_WORK/man.err") || fail "man keldo-report: $(cat "$E2E_WORK/man.err")"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" "SEE ALSO"; do
    grep -qx "$section" <<<"$page" || fail "man keldo-report has no section $section: $page"
done

mkdir -p "$E2E_WORK/lab/status"
printf '0a1b2c  21.03.95  14:25:09  01 Hours  05 Min    412 Kb/s Kein Fehler, Testende\r\n' >"$E2E_WORK/lab/status/0a1b2c.rep"
out=$(/usr/bin/keldo-report "$E2E_WORK/lab") || fail "the installed keldo-report: $out"
grep -q '^0a1b2c .* Kein Fehler, Testende  ok$' <<<"$out" || fail "the installed keldo-report's table: $out"

dpkg -r keldo >"$E2E_WORK/remove.log" 2>&1 || fail "dpkg -r: $(cat "$E2E_WORK/remove.log")"
installed=""
case $(package_state) in
"" | *not-installed) ;;
*) fail "keldo still known to dpkg after dpkg -r: $(package_state)" ;;
esac
while read -r path; do
    [ ! -e "$path" ] || fail "$path is left after dpkg -r"
done <"$E2E_WORK/package.files"
[ ! -e /usr/share/doc/keldo ] || fail "/usr/share/doc/keldo is left after dpkg -r"
echo PASS
