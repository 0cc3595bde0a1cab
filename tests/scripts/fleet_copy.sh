#!/usr/bin/env bash
# The controller's unpacking of a server folder's copy (keldo_folder_copy unpack), run
# by Ansible on this machine: a copy of the four folders with .keldo-server-time comes
# out name for name, its link a link, its FIFO a FIFO, each time kept; a tar that holds
# any name no copy holds (a path out of the folder, a name under a link, a deeper name,
# a name twice, a device, no .keldo-server-time, a file longer than the report reads) is
# refused, leaving neither its folder nor anything outside it.
#
#   tests/scripts/fleet_copy.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/keldo-fleet-copy.XXXXXX")
trap 'rm -rf "$work"' EXIT
command -v ansible >/dev/null || { echo "SKIP: no ansible"; exit 77; }

# tar NAME MEMBER...: work/NAME.tar of the members, each KIND:PATH[:TEXT]; KIND is file,
# dir, link (TEXT its target), fifo or device.
tar_of() {
    python3 - "$work/$1.tar" "${@:2}" <<'PY'
import io, sys, tarfile
with tarfile.open(sys.argv[1], "w", format=tarfile.PAX_FORMAT) as tar:
    for planted in sys.argv[2:]:
        kind, path, text = (planted.split(":", 2) + [""])[:3]
        member = tarfile.TarInfo(path)
        member.mtime = 1700000000
        data = None
        if kind == "file":
            data = text.encode() if not text.startswith("long") else b"x" * ((1 << 20) + 2)
            member.size = len(data)
        else:
            member.type = {"dir": tarfile.DIRTYPE, "link": tarfile.SYMTYPE, "fifo": tarfile.FIFOTYPE,
                           "device": tarfile.CHRTYPE}[kind]
            member.linkname = text
        tar.addfile(member, io.BytesIO(data) if data is not None else None)
PY
}

# unpack NAME: the module over work/NAME.tar into work/out/NAME; its exit code.
unpack() {
    mkdir -p "$work/out"
    ANSIBLE_LIBRARY="$root/fleet/roles/keldo/library" ANSIBLE_MODULE_UTILS="$root/fleet/roles/keldo/module_utils" \
        ANSIBLE_LOCALHOST_WARNING=false ANSIBLE_INVENTORY_UNPARSED_WARNING=false \
        ansible localhost -c local -m keldo_folder_copy \
        -a "action=unpack archive=$work/$1.tar dest=$work/out/$1" >"$work/$1.log" 2>&1
}

failures=0
problem() { echo "FAIL: $*"; failures=$((failures + 1)); }

time_file=file:.keldo-server-time:$'2027-01-03T21:52:12\n'
tar_of whole dir:status file:status/440001.srv:line dir:status/sub link:status/planted:/etc/passwd \
    fifo:status/pipe dir:adapter file:adapter/440001.srv:record link:history:/etc dir:.keldo-stations \
    file:.keldo-stations/.spare-1:spare "$time_file"
if unpack whole; then
    got=$(cd "$work/out/whole" && find . -printf '%y %p>%l\n' | sort)
    want=$(printf '%s\n' "d .>" "d ./.keldo-stations>" "d ./adapter>" "d ./status>" "d ./status/sub>" \
        "f ./.keldo-server-time>" "f ./.keldo-stations/.spare-1>" "f ./adapter/440001.srv>" "f ./status/440001.srv>" \
        "l ./history>/etc" "l ./status/planted>/etc/passwd" "p ./status/pipe>" | sort)
    [ "$got" = "$want" ] || problem "the whole copy came out as: $got"
    [ "$(cat "$work/out/whole/status/440001.srv")" = line ] || problem "a file's bytes changed"
    [ "$(stat -c %Y "$work/out/whole/status/440001.srv") $(stat -c %Y "$work/out/whole/status/planted")" = "1700000000 1700000000" ] ||
        problem "the times of a file and a link were not kept"
else
    problem "the whole copy was refused: $(cat "$work/whole.log")"
fi

mkdir "$work/outside"
cases=(
    "out of the folder|file:../escape:x"
    "absolute|file:$work/outside/abs:x"
    "under a link|link:status:$work/outside|file:status/x:x"
    "deeper|dir:status|dir:status/sub|file:status/sub/x:x"
    "twice|dir:status|file:status/a:1|file:status/a:2"
    "not a folder of a copy|dir:etc|file:etc/x:x"
    "a device|dir:status|device:status/tty"
    "longer than the report reads|dir:status|file:status/a:long"
    "no server time|dir:status|file:status/a:x"
)
for case in "${cases[@]}"; do
    IFS='|' read -r -a parts <<<"$case"
    what=${parts[0]}
    members=("${parts[@]:1}")
    [ "$what" = "no server time" ] || members+=("$time_file")
    tar_of bad "${members[@]}"
    rm -rf "$work/out/bad"
    if unpack bad; then
        problem "a copy $what was taken"
    elif ! grep -q 'could not be unpacked' "$work/bad.log"; then
        problem "a copy $what failed without its reason: $(cat "$work/bad.log")"
    fi
    [ ! -e "$work/out/bad" ] || problem "a copy $what left its folder"
    [ -z "$(ls -A "$work/outside")" ] || problem "a copy $what wrote outside its folder: $(ls -A "$work/outside")"
    [ ! -e "$work/out/escape" ] || problem "a copy $what wrote beside its folder"
done
[ $failures -eq 0 ] || exit 1
echo "PASS"
