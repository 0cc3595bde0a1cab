# shellcheck shell=bash
# A status folder as a lab might leave it, with everything a station could plant beside
# the lines: for the report's end-to-end tests. Source it after lib.sh.
#
#   make_planted_lab DIR      DIR/status holds the lines and the planted names, and
#                             DIR/adapter a link, a FIFO and a 2 GB file as adapter files;
#                             DIR/secret is a file outside it that a link leads to;
#                             sets REPORT_SECRET (its contents) and REPORT_EXPECTED
#                             (file|verdict per line, the verdicts the report must give)
#   make_full_lab DIR         DIR/status holds the lines of a lab of 250 stations, two of
#                             them missing (0200f9, 0200fa), 020011 failed, 02002c cut
#                             short in its read, 0200c8 stale, the rest running
#   status_moment SECONDS     the date and time of SECONDS ago as a status line writes
#                             them: "DD.MM.YY  hh:mm:ss"

status_moment() { date -d "@$(($(date +%s) - $1))" '+%d.%m.%y  %H:%M:%S'; }

make_planted_lab() {
    local dir=$1 status=$1/status
    mkdir -p "$status"
    REPORT_SECRET="keldo-secret-$$-$RANDOM$RANDOM"
    printf '%s\n' "$REPORT_SECRET" >"$dir/secret"
    chmod 600 "$dir/secret"

    # One line of every outcome, and a running line half an hour old.
    local n=0 outcome
    for outcome in 'Kein Fehler, Test l\x84uft' 'Datei nicht gefunden' 'Schreiben nicht m\x94glich' \
        'Zu wenig Daten gelesen' 'Verify Fehler' 'Kein Fehler, Testende' 'Unbekannter Fehler'; do
        printf '0a1b2%x  %s  01 Hours  05 Min    %03d Kb/s %b\r\n' \
            "$n" "$(status_moment $((60 + n)))" $((400 + 150 * n)) "$outcome" >"$status/0a1b2$(printf %x $n).rep"
        n=$((n + 1))
    done
    printf '0a1b2f  %s  01 Hours  05 Min    398 Kb/s Kein Fehler, Test l\x84uft\r\n' "$(status_moment 1800)" \
        >"$status/0a1b2f.rep"
    REPORT_EXPECTED="0a1b20.rep|ok 0a1b21.rep|FAILED 0a1b22.rep|FAILED 0a1b23.rep|FAILED 0a1b24.rep|FAILED"
    REPORT_EXPECTED+=" 0a1b25.rep|ok 0a1b26.rep|FAILED 0a1b2f.rep|STALE"

    ln -s "$dir/secret" "$status/0a1b30.rep"
    mkfifo "$status/0a1b31.rep"
    mkdir "$status/0a1b32.rep"
    truncate -s 2G "$status/0a1b33.rep"
    { printf '\x7fELF\x02\x01\x01\x00'; head -c 64 /dev/urandom; } >"$status/0a1b34.rep"
    printf '0a1b35  %s  01 Hours  05 Min    412 Kb/s Kein Fehler, Test l\xc3\xa4uft\r\n' "$(status_moment 60)" >"$status/0a1b35.rep"
    mknod "$status/0a1b36.rep" c 1 3
    : >"$status/$(printf 'red\033[31m')"
    printf 'half a li' >"$status/.new-0a1b20-4711"
    mkdir -p "$dir/adapter"
    ln -s "$dir/secret" "$dir/adapter/0a1b20.rep"
    mkfifo "$dir/adapter/0a1b21.rep"
    truncate -s 2G "$dir/adapter/0a1b25.rep"
    REPORT_EXPECTED+=" 0a1b30.rep|UNREADABLE 0a1b31.rep|UNREADABLE 0a1b32.rep|UNREADABLE 0a1b33.rep|UNREADABLE"
    REPORT_EXPECTED+=" 0a1b34.rep|UNREADABLE 0a1b35.rep|UNREADABLE 0a1b36.rep|UNREADABLE red\\x1b[31m|UNREADABLE"
}

make_full_lab() {
    local status=$1/status i id outcome age
    mkdir -p "$status"
    for i in $(seq 1 250); do
        id=$(printf '02%04x' "$i") outcome='Kein Fehler, Test l\x84uft' age=$((i % 240))
        case $id in
        020011) outcome='Verify Fehler' ;;
        02002c) outcome='Zu wenig Daten gelesen' ;;
        0200c8) age=2400 ;;
        0200f9 | 0200fa) continue ;;
        esac
        printf '%s  %s  01 Hours  05 Min    %03d Kb/s %b\r\n' "$id" "$(status_moment "$age")" $((9000 + 7 * i)) \
            "$outcome" >"$status/$id.rep"
    done
}
