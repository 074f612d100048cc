#!/usr/bin/env bash
# Walks a small simulated fleet with net-snmp's own clients and compares every walk with the
# MIB the responder serves: v1, v2c (GetNext and GetBulk) and SNMPv3 at each security level
# with several protocol pairs, then the USM failure paths a manager must survive.
# Runs in a network namespace of its own, so the devices are on a private loopback.
# Usage: bench/equipment/fleet_responder_check.sh [path/to/bench_fleet_responder]
set -euo pipefail
if [[ -z ${FLEET_CHECK_NAMESPACE:-} ]]; then
    exec unshare -rn env FLEET_CHECK_NAMESPACE=1 "$0" "$@"
fi
root=$(cd "$(dirname "$0")/../.." && pwd)
bin=${1:-$root/build-bench/bench/equipment/bench_fleet_responder}
ip link set lo up
work=$(mktemp -d)
server=
cleanup() {
    [[ -n $server ]] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# No MIB files, numeric OIDs, octet strings in hex, raw time ticks: the output depends on the
# values alone. Octet strings wrap at 16 octets, so continuation lines are joined back.
export MIBS= MIBDIRS=/nonexistent SNMPCONFPATH=/nonexistent
fmt=(-m '' -On -Ox -Ot -Oe -t 2 -r 1)
normalise() {
    grep -v '^End of MIB' | awk '/^\./ { if (line != "") print line; line = $0; next } { line = line " " $0 }
         END { if (line != "") print line }' | sed -e 's/  */ /g' -e 's/ $//' -e '/No more variables left/d'
}

"$bin" --print-mib >"$work/mib.txt"
"$bin" --devices 8 --first 10 --port 161 --latency-ms 2 \
    --user alice,SHA-256,alice-auth-1,AES,alice-priv-1 \
    --user bob,SHA,bob-auth-12,AES,bob-priv-12 \
    --user carol,MD5,carol-auth-1,DES,carol-priv-1 \
    --user erin,SHA-512,erin-auth-12,AES-256,erin-priv-12 \
    --user frank,SHA,frank-auth-1 \
    --user dave >"$work/server.log" 2>&1 &
server=$!
for _ in $(seq 50); do grep -q '^ready' "$work/server.log" && break; sleep 0.1; done

failures=0
check_walk() {
    local name=$1
    shift
    if ! "$@" .1 2>&1 | normalise >"$work/$name.txt"; then
        echo "FAIL $name: the client failed"
        failures=$((failures + 1))
    elif ! diff -q "$work/mib.txt" "$work/$name.txt" >/dev/null; then
        echo "FAIL $name: the walk differs from the MIB"
        diff "$work/mib.txt" "$work/$name.txt" | head -5
        failures=$((failures + 1))
    else
        echo "ok   $name ($(wc -l <"$work/$name.txt") bindings)"
    fi
}
expect_error() {
    local name=$1 text=$2
    shift 2
    if "$@" >"$work/$name.txt" 2>&1 || ! grep -q "$text" "$work/$name.txt"; then
        echo "FAIL $name: expected \"$text\", got: $(head -c 200 "$work/$name.txt")"
        failures=$((failures + 1))
    else
        echo "ok   $name ($text)"
    fi
}

v3=(snmpwalk "${fmt[@]}" -v3)
check_walk v1 snmpwalk "${fmt[@]}" -v1 -c public 127.0.0.10
check_walk v2c snmpwalk "${fmt[@]}" -v2c -c public 127.0.0.11
check_walk v2c_bulk snmpbulkwalk "${fmt[@]}" -v2c -c public -Cr25 127.0.0.12
check_walk v3_sha256_aes "${v3[@]}" -l authPriv -u alice -a SHA-256 -A alice-auth-1 -x AES -X alice-priv-1 127.0.0.13
check_walk v3_sha_aes "${v3[@]}" -l authPriv -u bob -a SHA -A bob-auth-12 -x AES -X bob-priv-12 127.0.0.14
check_walk v3_md5_des "${v3[@]}" -l authPriv -u carol -a MD5 -A carol-auth-1 -x DES -X carol-priv-1 127.0.0.15
check_walk v3_sha512_aes256 "${v3[@]}" -l authPriv -u erin -a SHA-512 -A erin-auth-12 -x AES-256 -X erin-priv-12 127.0.0.16
check_walk v3_sha_auth_no_priv "${v3[@]}" -l authNoPriv -u frank -a SHA -A frank-auth-1 127.0.0.17
check_walk v3_no_auth_no_priv "${v3[@]}" -l noAuthNoPriv -u dave 127.0.0.10
# A clock far from the engine's: the authenticated Report resynchronises the client.
check_walk v3_time_window "${v3[@]}" -l authPriv -u alice -a SHA-256 -A alice-auth-1 -x AES -X alice-priv-1 \
    -e 0x8000000004666c6565742d3132372e302e302e3131 -Z 7,100000 127.0.0.11

get=(snmpget "${fmt[@]}")
last=$(tail -n 1 "$work/mib.txt" | cut -d' ' -f1)
expect_error v1_end_of_mib 'no such variable' snmpgetnext "${fmt[@]}" -v1 -c public 127.0.0.10 "$last"
if snmpgetnext "${fmt[@]}" -v2c -c public 127.0.0.10 "$last" 2>&1 | grep -q 'No more variables left'; then
    echo "ok   v2c_end_of_mib (endOfMibView)"
else
    echo "FAIL v2c_end_of_mib"; failures=$((failures + 1))
fi
expect_error v2c_wrong_community 'Timeout' "${get[@]}" -v2c -c private 127.0.0.10 .1.3.6.1.2.1.1.5.0
expect_error v3_unknown_user 'Unknown user name' "${get[@]}" -v3 -l noAuthNoPriv -u mallory 127.0.0.10 .1.3.6.1.2.1.1.5.0
expect_error v3_wrong_password 'Authentication failure' "${get[@]}" -v3 -l authPriv -u alice -a SHA-256 -A wrong-password -x AES -X alice-priv-1 127.0.0.10 .1.3.6.1.2.1.1.5.0
expect_error v3_wrong_privacy_password 'Decryption error' "${get[@]}" -v3 -l authPriv -u alice -a SHA-256 -A alice-auth-1 -x AES -X wrong-password 127.0.0.10 .1.3.6.1.2.1.1.5.0
expect_error v3_level_too_high 'Unsupported security level' "${get[@]}" -v3 -l authPriv -u frank -a SHA -A frank-auth-1 -x AES -X frank-auth-1 127.0.0.10 .1.3.6.1.2.1.1.5.0

kill "$server"
wait "$server" 2>/dev/null || true
server=
tail -n 1 "$work/server.log"
if ((failures > 0)); then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all checks passed"
