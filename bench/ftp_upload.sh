#!/usr/bin/env bash
# Upload throughput of our FTP server against vsftpd on loopback, with curl as the client:
# one large file, then 20 concurrent uploads; and our server's peak memory. Our server puts every
# upload on disk (fsync) before it publishes it under its name; vsftpd does not.
#   bench/ftp_upload.sh [build dir] [large file MiB] [each of the 20 files MiB] [rounds]
# Each measurement starts from a clean disk: the previous uploads are deleted and `sync` has run,
# so neither server's dirty pages are written back in the other's timed window. Rounds alternate
# which server goes first; the ratios are the medians of each round's pair, measured a few
# seconds apart, so that the machine's load drifting between rounds cancels out.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
large_mib=${2:-1024}
each_mib=${3:-64}
rounds=${4:-3}
server_bin=$build/bench/ftp_bench_server
[[ -x $server_bin ]] || { echo "build the ftp_bench_server target first" >&2; exit 1; }
command -v vsftpd >/dev/null || PATH=$PATH:/usr/sbin

work=$(mktemp -d /tmp/ftp-bench.XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

calc() { awk "BEGIN { print $1 }"; }
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# Sources: sparse files, so reading them costs (almost) nothing and the server side is measured.
# Reading a hole the first time fills the page cache with zeroed pages, which would be charged to
# whichever server goes first: they are read once before any timing.
truncate -s "${large_mib}M" "$work/large.bin"
truncate -s "${each_mib}M" "$work/each.bin"
cat "$work/large.bin" "$work/each.bin" >/dev/null

# Our server.
ours_port=$(free_port)
mkdir -p "$work/ours"
"$server_bin" "$ours_port" "$work/ours" 52000 52100 2>"$work/ours.log" &
ours_pid=$!
pids+=("$ours_pid")

# vsftpd as a standalone listener with its own configuration; anonymous uploads into up/.
vs_port=$(free_port)
mkdir -p "$work/vs/up" /var/run/vsftpd/empty
chown ftp:ftp "$work/vs/up" 2>/dev/null || chmod 777 "$work/vs/up"
chmod 755 "$work/vs"
cat >"$work/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$vs_port
background=NO
anonymous_enable=YES
anon_root=$work/vs
no_anon_password=YES
write_enable=YES
anon_upload_enable=YES
anon_umask=022
local_enable=NO
pasv_enable=YES
pasv_min_port=52200
pasv_max_port=52300
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
xferlog_enable=NO
max_clients=64
max_per_ip=64
use_localtime=NO
CONF
vsftpd "$work/vsftpd.conf" 2>"$work/vs.log" &
pids+=("$!")

for port in "$ours_port" "$vs_port"; do
    for _ in $(seq 50); do
        python3 -c "import socket; socket.create_connection(('127.0.0.1', $port)).close()" 2>/dev/null && break
        sleep 0.1
    done
done

# Seconds for one upload of $2 to server port $1 under name $3 (into folder $4).
upload() {
    local start end
    start=$(date +%s.%N)
    curl -sS --user anonymous:bench -T "$2" "ftp://127.0.0.1:$1$4/$3" -o /dev/null
    end=$(date +%s.%N)
    calc "$end - $start"
}
concurrent() {
    local start end i clients=()
    start=$(date +%s.%N)
    for i in $(seq 20); do
        # Each client from its own loopback address, as twenty MFPs would be.
        curl -sS --interface "127.0.0.$((i + 1))" --user anonymous:bench -T "$work/each.bin" \
            "ftp://127.0.0.1:$1$2/c$i.bin" -o /dev/null &
        clients+=("$!")
    done
    wait "${clients[@]}"
    end=$(date +%s.%N)
    calc "$end - $start"
}
clear_uploads() { rm -f "$work"/ours/*.bin "$work"/vs/up/*.bin; sync; }

declare -a ours_large vs_large ours_many vs_many large_ratio many_ratio
# One timed upload of each kind and server: $1 is "ours" or "vs", $2 "large" or "many".
measure() {
    clear_uploads
    case $1/$2 in
        ours/large) upload "$ours_port" "$work/large.bin" big.bin "" ;;
        vs/large) upload "$vs_port" "$work/large.bin" big.bin /up ;;
        ours/many) concurrent "$ours_port" "" ;;
        vs/many) concurrent "$vs_port" /up ;;
    esac
}
# A first, untimed upload to each server, so that neither is charged with what a run does once.
upload "$ours_port" "$work/each.bin" warm.bin "" >/dev/null
upload "$vs_port" "$work/each.bin" warm.bin /up >/dev/null
rm -f "$work/ours/warm.bin" "$work/vs/up/warm.bin"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for r in $(seq "$rounds"); do
    order=(ours vs)
    ((r % 2 == 0)) && order=(vs ours)
    declare -A t=()
    for kind in large many; do
        for server in "${order[@]}"; do
            t[$server/$kind]=$(measure "$server" "$kind")
        done
    done
    ours_large+=("${t[ours/large]}"); vs_large+=("${t[vs/large]}")
    ours_many+=("${t[ours/many]}"); vs_many+=("${t[vs/many]}")
    large_ratio+=("$(calc "${t[vs/large]} / ${t[ours/large]}")")
    many_ratio+=("$(calc "${t[vs/many]} / ${t[ours/many]}")")
    printf 'round %d (%s first): large %.2f / %.2f s (%.2f), 20 x %d MiB %.2f / %.2f s (%.2f)\n' \
        "$r" "${order[0]}" "${t[ours/large]}" "${t[vs/large]}" "${large_ratio[-1]}" "$each_mib" \
        "${t[ours/many]}" "${t[vs/many]}" "${many_ratio[-1]}"
    unset t
done
clear_uploads
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
mib_s() { calc "$1 / $2"; }
ol=$(median "${ours_large[@]}"); vl=$(median "${vs_large[@]}")
om=$(median "${ours_many[@]}"); vm=$(median "${vs_many[@]}")
many_mib=$((20 * each_mib))
peak_kib=$(awk '/VmHWM/ {print $2}' "/proc/$ours_pid/status")

printf 'one %d MiB upload:     ours %7.1f MiB/s   vsftpd %7.1f MiB/s   ratio %.2f\n' \
    "$large_mib" "$(mib_s "$large_mib" "$ol")" "$(mib_s "$large_mib" "$vl")" "$(median "${large_ratio[@]}")"
printf '20 x %d MiB uploads:   ours %7.1f MiB/s   vsftpd %7.1f MiB/s   ratio %.2f\n' \
    "$each_mib" "$(mib_s "$many_mib" "$om")" "$(mib_s "$many_mib" "$vm")" "$(median "${many_ratio[@]}")"
printf 'our server peak RSS:   %d KiB\n' "$peak_kib"
echo "(throughputs: medians of $rounds rounds; ratio = our throughput / vsftpd's, median of the rounds' pairs)"
