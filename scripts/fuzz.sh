#!/usr/bin/env bash
# Builds the libFuzzer target of the SNMP message decoder with clang and runs it.
#   scripts/fuzz.sh [seconds]      (default 300; as root on Debian 12 when clang is missing)
# Crashes are written to build-fuzz/ as crash-* files; the corpus grows in build-fuzz/snmp-corpus.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-300}

# clang and its runtime (libFuzzer) are only needed here, not for the normal build
need=()
command -v clang++ >/dev/null || need+=(clang)
dpkg-query -W -f='${Status}' libclang-rt-14-dev 2>/dev/null | grep -q "install ok installed" ||
    need+=(libclang-rt-14-dev)
if ((${#need[@]})); then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

build="$root/build-fuzz"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DVANTORA_FUZZ=ON -DVANTORA_TESTS=OFF -DVANTORA_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzz_snmp_decode

corpus="$build/snmp-corpus"
mkdir -p "$corpus"
cd "$build"
exec "$build/src/snmp/fuzz_snmp_decode" -max_total_time="$seconds" -max_len=2048 \
    -print_final_stats=1 "$corpus" "$root/tests/snmp/fuzz_seeds"
