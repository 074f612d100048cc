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

# shellcheck source=bench/window_bench_lib.sh
source "$root/bench/window_bench_lib.sh"

measure() {  # label: idle for the measuring time first, then the memory after it
    local cpu
    cpu=$(idle_cpu "$pid" "$seconds")
    echo "$1: RSS $(rss_mb "$pid") MB, CPU $cpu % of a core over ${seconds} s"
    smaps_top "$pid"
}

first_frames "first frame"

start_probe idle
wait_for "$log" "first-frame-ms"
sleep 3  # the whole Hangul block is baked just after the first frame
measure "window shown"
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
