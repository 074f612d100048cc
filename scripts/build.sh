#!/usr/bin/env bash
# Configures and builds. Usage: scripts/build.sh [build dir] [build type] [cmake args...]
# Defaults: build/ and RelWithDebInfo, with the tests and benchmarks (scripts/run.sh turns them
# off). Warnings are errors (-DVANTORA_WERROR=OFF among the cmake args turns that off).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build}
type=${2:-RelWithDebInfo}
shift $(( $# > 2 ? 2 : $# ))
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DVANTORA_WERROR=ON \
    -DVANTORA_TESTS=ON -DVANTORA_BENCH=ON "$@"
cmake --build "$dir" -j "$(nproc)"
