#!/usr/bin/env bash
# Idle cost of the window: start-up time to the first frame, resident memory and CPU with the
# window shown and hidden. Runs the window probe (the real window entry, no background tasks, no
# network) on a private Xvfb and session bus.
#   bench/window_bench.sh [path/to/window_probe] [seconds per idle measurement]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
probe=${1:-$root/build/tests/main/window_probe}
seconds=${2:-10}
[[ -x "$probe" ]] || { echo "window probe not found: $probe (build target window_probe)" >&2; exit 1; }

if [[ -z "${VANTORA_BENCH_INNER:-}" ]]; then
    export VANTORA_BENCH_INNER=1
    exec "$root/tests/main/run_window_tests.sh" "$0" "$probe" "$seconds"
fi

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
start_probe() {  # name -> sets pid, log, fifo
    log="$work/$1.log"; fifo="$work/$1.fifo"; mkfifo "$fifo"
    # A tray host, so that the close area hides the window rather than minimising it.
    VANTORA_PROBE_TRAY_HOST=1 VANTORA_PROBE_COMMANDS="$fifo" VANTORA_LOG=warn "$probe" 2>"$log" &
    pid=$!
}
quit_probe() { echo "menu vantora_quit" >"$fifo"; wait "$pid"; }
idle_cpu() {  # pid seconds -> percent of one core
    local before after
    before=$(cpu_ticks "$1"); sleep "$2"; after=$(cpu_ticks "$1")
    awk -v t=$((after - before)) -v hz="$tick" -v s="$2" 'BEGIN {printf "%.2f", 100 * t / hz / s}'
}

echo "first frame, 5 starts: wall ms from process start / CPU ms of the process until then"
firsts=()
cpus=()
for i in 1 2 3 4 5; do
    start_probe "start$i"
    wait_for "$log" "first-frame-cpu-ms"
    firsts+=("$(awk '/first-frame-ms/ {print $3; exit}' "$log")")
    cpus+=("$(awk '/first-frame-cpu-ms/ {print $3; exit}' "$log")")
    quit_probe
done
printf '  wall %s\n  cpu  %s\n' "${firsts[*]}" "${cpus[*]}"
printf '  median wall %s ms, cpu %s ms (load average: %s)\n' \
    "$(printf '%s\n' "${firsts[@]}" | sort -n | sed -n 3p)" "$(printf '%s\n' "${cpus[@]}" | sort -n | sed -n 3p)" \
    "$(cut -d' ' -f1 /proc/loadavg)"

start_probe idle
wait_for "$log" "first-frame-ms"
sleep 3  # the whole Hangul block is baked just after the first frame
echo "window shown:  RSS $(rss_mb "$pid") MB, CPU $(idle_cpu "$pid" "$seconds") % of a core over ${seconds} s"
smaps_top "$pid"
window=$(xdotool search --sync --classname "Vantora Agent" | head -1)
xdotool mousemove --window "$window" 368 26 click 1 mousemove 0 0  # the invisible close area
sleep 1
echo "window hidden: RSS $(rss_mb "$pid") MB, CPU $(idle_cpu "$pid" "$seconds") % of a core over ${seconds} s"
smaps_top "$pid"
# Once the mini browser has been opened and closed (on a closed loopback port: no network).
echo "menu vantora_show" >"$fifo"
echo "browser http://127.0.0.1:9/" >"$fifo"
sleep 5
echo "close-browsers" >"$fifo"
sleep 3
echo "shown again, after the mini browser: RSS $(rss_mb "$pid") MB, CPU $(idle_cpu "$pid" "$seconds") % of a core over ${seconds} s"
smaps_top "$pid"
quit_probe
