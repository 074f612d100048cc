#!/usr/bin/env bash
# The window at 100 % and at 200 %, each on its own Xvfb with Xft.dpi 96 and 192: the first frame
# (median of five starts) and resident memory with the window shown (the whole Hangul block
# baked) and hidden within its first minute (surface and fonts kept), then the 200 % figures
# against the 100 % ones.
#   bench/window_scale_bench.sh [path/to/window_probe] [seconds before each memory reading]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
probe=${1:-$root/build/tests/main/window_probe}
seconds=${2:-5}
[[ -x "$probe" ]] || { echo "window probe not found: $probe (build target window_probe)" >&2; exit 1; }
export VANTORA_BROWSER_HELPER=${VANTORA_BROWSER_HELPER:-$(cd "$(dirname "$probe")/../.." && pwd)/src/main/vantora-browser}

if [[ -z "${VANTORA_BENCH_INNER:-}" ]]; then
    export VANTORA_BENCH_INNER=1
    results=$(mktemp)
    trap 'rm -f "$results"' EXIT
    for dpi in 96 192; do
        VANTORA_TEST_DPI=$dpi "$root/tests/main/run_window_tests.sh" "$0" "$probe" "$seconds" |
            tee /dev/stderr | grep '^RESULT' >>"$results"
    done
    awk '{for (i = 3; i <= NF; i++) {split($i, kv, "="); v[$2, kv[1]] = kv[2]}}
         END {
             printf "200 %% against 100 %%: first frame CPU %.2fx (%s / %s ms), wall %.2fx (%s / %s ms)\n",
                 v[192, "first_cpu"] / v[96, "first_cpu"], v[192, "first_cpu"], v[96, "first_cpu"],
                 v[192, "first_wall"] / v[96, "first_wall"], v[192, "first_wall"], v[96, "first_wall"]
             printf "  RSS shown %+.1f MB (%s / %s MB), hidden %+.1f MB (%s / %s MB)\n",
                 v[192, "shown"] - v[96, "shown"], v[192, "shown"], v[96, "shown"],
                 v[192, "hidden"] - v[96, "hidden"], v[192, "hidden"], v[96, "hidden"]
         }' "$results"
    exit 0
fi

# shellcheck source=bench/window_bench_lib.sh
source "$root/bench/window_bench_lib.sh"
rss() { awk '/^VmRSS:/ {printf "%.1f", $2 / 1024}' "/proc/$1/status"; }

echo "Xft.dpi ${VANTORA_TEST_DPI}:"
first_frames "first frame"
start_probe idle
wait_for "$log" "first-frame-ms"
sleep "$seconds"  # the whole Hangul block is baked just after the first frame
shown=$(rss "$pid")
echo "window shown: RSS $(rss_mb "$pid") MB"
smaps_top "$pid"
hide_window
sleep "$seconds"
hidden=$(rss "$pid")
echo "window hidden (surface kept): RSS $(rss_mb "$pid") MB"
quit_probe
echo "RESULT ${VANTORA_TEST_DPI} first_cpu=$first_cpu first_wall=$first_wall shown=$shown hidden=$hidden"
