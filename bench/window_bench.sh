#!/usr/bin/env bash
# Idle cost of the window: start-up time to the first frame, resident memory and CPU with the
# window shown and hidden (before and after the mini browser was opened and closed once), and the
# time from the show command to the first frame of a window shown again. Runs the window probe
# (the real window entry, no background tasks, no network) on a private Xvfb and session bus.
#   bench/window_bench.sh [path/to/window_probe] [seconds per idle measurement]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
probe=${1:-$root/build/tests/main/window_probe}
seconds=${2:-10}
[[ -x "$probe" ]] || { echo "window probe not found: $probe (build target window_probe)" >&2; exit 1; }
# The mini browser process of the same build tree (the probe is in tests/main, it in src/main).
export VANTORA_BROWSER_HELPER=${VANTORA_BROWSER_HELPER:-$(cd "$(dirname "$probe")/../.." && pwd)/src/main/vantora-browser}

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

measure() {  # label: idle for the measuring time first, then the memory after it
    local cpu
    cpu=$(idle_cpu "$pid" "$seconds")
    echo "$1: RSS $(rss_mb "$pid") MB, CPU $cpu % of a core over ${seconds} s"
    smaps_top "$pid"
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
measure "window shown"
hide_window() {  # through the invisible close area, as a user would
    local window
    window=$(xdotool search --sync --classname "Vantora Agent" | head -1)
    xdotool mousemove --window "$window" 368 26 click 1 mousemove 0 0
    sleep 1
}
show_window() {  # -> sets shown_wall and shown_cpu: ms from the show command to the first frame
    local before
    before=$(grep -c "show-frame-ms" "$log" || true)
    echo "menu vantora_show" >"$fifo"
    for _ in $(seq 1 200); do
        (($(grep -c "show-frame-ms" "$log" || true) > before)) && break
        sleep 0.05
    done
    shown_wall=$(grep "show-frame-ms" "$log" | tail -1 | awk '{print $3}')
    shown_cpu=$(grep "show-frame-cpu-ms" "$log" | tail -1 | awk '{print $3}')
}
show_times() {  # label: five hides and shows, each shown after 1 s hidden
    local walls=() cpus=()
    for _ in 1 2 3 4 5; do
        show_window
        walls+=("$shown_wall")
        cpus+=("$shown_cpu")
        sleep 2  # the whole Hangul block is baked again just after the first frame if it was freed
        hide_window
    done
    echo "$1, 5 times: ms from the show command to the first frame / CPU ms of the process"
    printf '  wall %s\n  cpu  %s\n' "${walls[*]}" "${cpus[*]}"
    printf '  median wall %s ms, cpu %s ms (load average: %s)\n' \
        "$(printf '%s\n' "${walls[@]}" | sort -n | sed -n 3p)" "$(printf '%s\n' "${cpus[@]}" | sort -n | sed -n 3p)" \
        "$(cut -d' ' -f1 /proc/loadavg)"
}
hide_window
measure "window hidden (within the first minute: surface kept)"
show_times "shown again within the minute"
# Once the mini browser has been opened and closed (on a closed loopback port: no network).
show_window
echo "browser http://127.0.0.1:9/" >"$fifo"
sleep 5
echo "browser process: RSS $(rss_mb "$(pgrep -P "$pid" | head -1)") MB while its window is open"
echo "close-browsers" >"$fifo"
sleep 3
measure "shown again, after the mini browser"
hide_window
sleep 62  # past the minute a hidden window keeps its surface (the release then is not measured)
measure "hidden for over a minute, after the mini browser: surface given up"
quit_probe

# Showing a window that has given up its surface: the same with no delay before the release.
start_probe rebuilt 0
wait_for "$log" "first-frame-ms"
sleep 3
hide_window
measure "window hidden, surface given up at once"
show_times "shown again after the surface was given up"
quit_probe
