#!/usr/bin/env bash
# Upload throughput of our FTP server against vsftpd on loopback, with curl as the client:
# one large file, then 20 concurrent uploads; and our server's peak memory. Our server puts every
# upload on disk (fsync) before it publishes it under its name; vsftpd does not.
#   bench/ftp_upload.sh [build dir] [large file MiB] [each of the 20 files MiB] [rounds]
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
truncate -s "${large_mib}M" "$work/large.bin"
truncate -s "${each_mib}M" "$work/each.bin"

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

declare -a ours_large vs_large ours_many vs_many
for r in $(seq "$rounds"); do
    clear_uploads; ours_large+=("$(upload "$ours_port" "$work/large.bin" big.bin "")")
    clear_uploads; vs_large+=("$(upload "$vs_port" "$work/large.bin" big.bin /up)")
    clear_uploads; ours_many+=("$(concurrent "$ours_port" "")")
    clear_uploads; vs_many+=("$(concurrent "$vs_port" /up)")
done
clear_uploads

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
mib_s() { calc "$1 / $2"; }
ol=$(median "${ours_large[@]}"); vl=$(median "${vs_large[@]}")
om=$(median "${ours_many[@]}"); vm=$(median "${vs_many[@]}")
many_mib=$((20 * each_mib))
peak_kib=$(awk '/VmHWM/ {print $2}' "/proc/$ours_pid/status")

printf 'one %d MiB upload:     ours %7.1f MiB/s   vsftpd %7.1f MiB/s   ratio %.2f\n' \
    "$large_mib" "$(mib_s "$large_mib" "$ol")" "$(mib_s "$large_mib" "$vl")" "$(calc "$vl / $ol")"
printf '20 x %d MiB uploads:   ours %7.1f MiB/s   vsftpd %7.1f MiB/s   ratio %.2f\n' \
    "$each_mib" "$(mib_s "$many_mib" "$om")" "$(mib_s "$many_mib" "$vm")" "$(calc "$vm / $om")"
printf 'our server peak RSS:   %d KiB\n' "$peak_kib"
echo "(ratio = our throughput / vsftpd's; medians of $rounds rounds)"
