# shellcheck shell=bash
# The served directory traced from the server's side, and the measurements read from the
# trace: for the lab's fault rehearsal (scripts/bench-lab-faults) and the end-to-end
# tests of the light.
#
#   trace_served DIR SECONDS WORK   a line on each change in DIR, looked at every few ms
#                                   for at most SECONDS or until WORK/trace.stop exists:
#                                   the time in microseconds, the light's text, "turn" or
#                                   "-" for the turn file, the performance files (tmpNNNN)
#   trace_measurements TRACE [FILE FROM]...
#                                   "STALLED LIVES DURING MOST UNRED" of the trace: a life
#                                   is a performance file's stay; each FILE that stood
#                                   when a stall began at FROM (microseconds) has a
#                                   stalled life, the first of that file's not ended by
#                                   FROM, which may stand under any light. Of the other
#                                   lives: how many began after the first stalled one
#                                   did (all, without a stall), how many began while a stalled one stood, the
#                                   most standing at once, and the moments one stood
#                                   under a light that was not red. STALLED: how many
#                                   stalled lives the trace shows.

# Nothing but shell built-ins in the loop. The pause is a read that times out on a pipe
# nobody writes: no process started per look, which under load would make the looks too
# far apart.
trace_served() {
    local dir=$1 deadline=$((SECONDS + $2)) work=$3 previous="" now light turn files f pause
    shopt -s nullglob
    mkfifo "$work/trace.pause"
    exec {pause}<>"$work/trace.pause"
    while [ ! -e "$work/trace.stop" ] && [ $SECONDS -lt $deadline ]; do
        IFS= read -r -d '' -n 6 light <"$dir/ampel" || true
        light=${light:-?}
        turn=-
        [ -e "$dir/.keldo-turn" ] && turn=turn
        files=""
        for f in "$dir"/tmp[0-9][0-9][0-9][0-9]; do files+=" ${f##*/}"; done
        now="$light $turn${files}"
        if [ "$now" != "$previous" ]; then
            echo "${EPOCHREALTIME/./} $now"
            previous=$now
        fi
        read -r -t 0.002 -u "$pause" _ || true
    done
}

trace_measurements() {
    local trace=$1
    shift
    awk -v stalls="$*" '
        BEGIN { k = split(stalls, w, " "); for (i = 1; i <= k / 2; i++) { name[i] = w[2 * i - 1]; from[i] = w[2 * i] } k = k / 2 }
        NR == FNR {
            for (i = 1; i <= k; i++) {
                here = 0
                for (j = 4; j <= NF; j++) if ($j == name[i]) here = 1
                if (here && !was[i]) start[i] = $1
                if (!here && was[i] && $1 > from[i] && !at[i]) at[i] = start[i]
                was[i] = here
            }
            next
        }
        FNR == 1 {
            first = 0
            for (i = 1; i <= k; i++) {
                if (!at[i] && was[i]) at[i] = start[i]
                if (at[i]) { stalled++; if (!first || at[i] < first) first = at[i] }
            }
        }
        {
            delete now
            for (j = 4; j <= NF; j++) now[$j] = 1
            anyStanding = 0
            for (i = 1; i <= k; i++) {
                if (!(name[i] in now)) standing[i] = 0
                if ((name[i] in now) && at[i] && $1 == at[i]) standing[i] = 1
                if (standing[i]) anyStanding = 1
            }
            n = 0
            for (f in now) {
                skip = 0
                for (i = 1; i <= k; i++) if (f == name[i] && standing[i]) skip = 1
                if (skip) continue
                n++
                if (f in prev) continue
                if (!first || $1 > first) lives++
                if (anyStanding) during++
            }
            delete prev
            for (f in now) prev[f] = 1
            if (n > most) most = n
            if (n > 0 && $2 != "rot") unred++
        }
        END { printf "%d %d %d %d %d\n", stalled, lives, during, most, unred }' "$trace" "$trace"
}
