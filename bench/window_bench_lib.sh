# shellcheck shell=bash disable=SC2154  # $probe is the sourcing script's
# Helpers of the window benchmarks, sourced by them on the benchmark's X server: the probe's
# start and quit, its memory and CPU. Expects $probe; sets up $work (removed on exit).
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tick=$(getconf CLK_TCK)

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
rss_mb() {  # total, then the anonymous and file-backed parts (libLLVM of Mesa's llvmpipe is file-backed), and PSS
    local pss
    pss=$(awk '/^Pss:/ {p = $2} END {printf "%.1f", p / 1024}' "/proc/$1/smaps_rollup")
    awk -v pss="$pss" '/^VmRSS:/ {t = $2} /^RssAnon:/ {a = $2} /^RssFile:/ {f = $2}
         END {printf "%.1f (anon %.1f, file %.1f, PSS %s)", t / 1024, a / 1024, f / 1024, pss}' "/proc/$1/status"
}
smaps_top() {  # the largest resident mappings, summed per file ([heap], [anon] and so on as they are)
    awk '/^[0-9a-f]+-[0-9a-f]+ / {name = (NF >= 6 ? $6 : "[anon]"); sub(/.*\//, "", name)}
         /^Rss:/ {rss[name] += $2}
         END {for (n in rss) if (rss[n] >= 1024) printf "    %7.1f MB  %s\n", rss[n] / 1024, n}' "/proc/$1/smaps" |
        sort -rn | head -12
}
wait_for() {  # file text [tries]
    for _ in $(seq 1 "${3:-200}"); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.05; done
    echo "timed out waiting for '$2'" >&2; cat "$1" >&2; return 1
}
start_probe() {  # name [ms a hidden window keeps its surface] -> sets pid, log, fifo
    log="$work/$1.log"; fifo="$work/$1.fifo"; mkfifo "$fifo"
    # A tray host, so that the close area hides the window rather than minimising it.
    env ${2:+VANTORA_PROBE_RELEASE_AFTER_MS=$2} VANTORA_PROBE_TRAY_HOST=1 \
        VANTORA_PROBE_COMMANDS="$fifo" VANTORA_LOG=warn "$probe" 2>"$log" &
    pid=$!
}
quit_probe() { echo "menu vantora_quit" >"$fifo"; wait "$pid"; }
idle_cpu() {  # pid seconds -> percent of one core
    local before after
    before=$(cpu_ticks "$1"); sleep "$2"; after=$(cpu_ticks "$1")
    awk -v t=$((after - before)) -v hz="$tick" -v s="$2" 'BEGIN {printf "%.2f", 100 * t / hz / s}'
}

first_frames() {  # label: five starts -> median wall and CPU ms from process start to the first frame
    local firsts=() cpus=() i
    for i in 1 2 3 4 5; do
        start_probe "start$i"
        wait_for "$log" "first-frame-cpu-ms"
        firsts+=("$(awk '/first-frame-ms/ {print $3; exit}' "$log")")
        cpus+=("$(awk '/first-frame-cpu-ms/ {print $3; exit}' "$log")")
        quit_probe
    done
    echo "$1, 5 starts: wall ms from process start / CPU ms of the process until then"
    printf '  wall %s\n  cpu  %s\n' "${firsts[*]}" "${cpus[*]}"
    first_wall=$(printf '%s\n' "${firsts[@]}" | sort -n | sed -n 3p)
    first_cpu=$(printf '%s\n' "${cpus[@]}" | sort -n | sed -n 3p)
    printf '  median wall %s ms, cpu %s ms (load average: %s)\n' "$first_wall" "$first_cpu" \
        "$(cut -d' ' -f1 /proc/loadavg)"
}
hide_window() {  # through the invisible close area (at 368,26 points), as a user would
    local window dpi=${VANTORA_TEST_DPI:-96}
    window=$(xdotool search --sync --classname "Vantora Agent" | head -1)
    xdotool mousemove --window "$window" $((368 * dpi / 96)) $((26 * dpi / 96)) click 1 mousemove 0 0
    sleep 1
}
