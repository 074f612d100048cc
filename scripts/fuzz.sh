#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (one configure of build-fuzz/) and runs them one after
# the other: every parser of outside input (SNMP messages, Socket.IO polling payloads, FTP command
# lines and paths, proxy variables, config.json and secrets.json, the equipment list, the
# public-address match).
#   scripts/fuzz.sh [seconds per target] [target...]
#     seconds  default 300; CI runs a short round with `scripts/fuzz.sh 20`
#     target   a name from build-fuzz/fuzz_targets.txt, with or without its "fuzz_" (snmp_decode,
#              ftp_command_line, ...); default all. `scripts/fuzz.sh list` shows them.
# As root on Debian 12 or 13 when clang or its runtime is missing (they are installed then).
# Each target's corpus grows in build-fuzz/<target>-corpus (the SNMP decoder's in
# build-fuzz/snmp-corpus), starting from its seeds under fuzz/<module>/seeds/; a crash is written
# to build-fuzz/ as <target>-crash-*, and the run's output to build-fuzz/<target>.log. The script exits non-zero
# when any target crashed or reported a sanitizer finding, after running all of them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=300
if [[ $# -gt 0 && $1 =~ ^[0-9]+$ ]]; then
    seconds=$1
    shift
fi

"$root/scripts/install_clang.sh"

build="$root/build-fuzz"
# Line tables are all a finding's stack needs (see scripts/tsan.sh).
debug="-O1 -gline-tables-only"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="$debug" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$debug" \
    -DVANTORA_FUZZ=ON -DVANTORA_WERROR=ON -DVANTORA_TESTS=OFF -DVANTORA_BENCH=OFF >/dev/null

# fuzz_targets.txt: one line per target: name, program, seed folder, largest input.
declare -A program seeds max_len
names=()
while read -r name file seed_dir len; do
    [[ -n $name ]] || continue
    names+=("$name")
    program[$name]=$file
    seeds[$name]=$seed_dir
    max_len[$name]=$len
done <"$build/fuzz_targets.txt"

if [[ ${1:-} == list ]]; then
    printf '%s\n' "${names[@]}"
    exit 0
fi
chosen=()
for wanted in "$@"; do
    name=$wanted
    [[ -n ${program[$name]:-} ]] || name=fuzz_$wanted
    if [[ -z ${program[$name]:-} ]]; then
        echo "fuzz: no target $wanted (known: ${names[*]})" >&2
        exit 2
    fi
    chosen+=("$name")
done
((${#chosen[@]})) || chosen=("${names[@]}")

cmake --build "$build" --target "${chosen[@]}"

failed=()
for name in "${chosen[@]}"; do
    corpus="$build/${name#fuzz_}-corpus"
    [[ $name == fuzz_snmp_decode ]] && corpus="$build/snmp-corpus"
    mkdir -p "$corpus"
    log="$build/$name.log"
    echo "== $name: ${seconds}s (log: $log)"
    status=0
    (cd "$build" && "${program[$name]}" -max_total_time="$seconds" -max_len="${max_len[$name]}" \
        -timeout=10 -print_final_stats=1 -artifact_prefix="$build/$name-" \
        "$corpus" "${seeds[$name]}") >"$log" 2>&1 || status=$?
    # The last status line (cov, ft, corp) and the final stats.
    grep -E '^#[0-9]+[[:space:]]+(DONE|NEW|REDUCE|pulse|INITED)' "$log" | tail -n 1 || true
    grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$log" || true
    # A finding normally ends the run with a non-zero status; the log is checked as well, so
    # that a report that let the run go on still counts.
    if ((status != 0)) || grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:' "$log"; then
        echo "== $name: FAILED (status $status)" >&2
        grep -E 'ERROR:|runtime error:|SUMMARY:|Test unit written' "$log" | head -n 8 >&2 || true
        failed+=("$name")
    fi
done

if ((${#failed[@]})); then
    echo "fuzz: findings in ${failed[*]}" >&2
    exit 1
fi
echo "fuzz: ${#chosen[@]} targets, ${seconds}s each, no findings"
