#!/usr/bin/env bash
# The package's system unit under a real systemd, with its whole sandbox: a root of this machine's
# Debian release made with mmdebstrap (the headless package alone and its dependencies installed,
# as on a server; the unit enabled; a config.json in its state folder that turns the local FTP
# server on), booted with systemd-nspawn on a private network of its own. Inside the container, snmpd answers on a /24 and `openssl s_server` stands
# in for the counting server (HTTPS); a check service asks the unit's agent, uploads a scan,
# stops the unit and ends the container with its result, which this script reads.
# Usage: system_unit_test.sh <build dir>. Needs $VANTORA_PACKAGE (the headless Release package
# that scripts/package.sh builds; scripts/test.sh passes it) and the Debian mirror that apt uses
# here.
# Downloaded packages are kept in <build dir>/system_unit_apt for the next run.
set -euo pipefail
build=$1
deb=${VANTORA_PACKAGE:-}
if [[ -z "$deb" ]]; then
    # A test tree's own package would hold sanitizer builds, which say nothing about the unit.
    echo "skipped: set VANTORA_PACKAGE to the package of scripts/package.sh"
    exit 77
fi
# In a mount namespace of its own: the root's tmpfs and the mounts that mmdebstrap and
# systemd-nspawn make go away with the script's processes, however it ends.
if [[ -z "${VANTORA_UNIT_TEST_NAMESPACE:-}" ]]; then
    VANTORA_UNIT_TEST_NAMESPACE=1 exec unshare --mount --propagation private "$0" "$@"
fi
source "$(dirname "$0")/remove_work.sh"
deb=$(realpath "$deb")
work=$(mktemp -d)
root="$work/root"
machine="vantora-unit-$$"
cleanup() {
    # A mmdebstrap killed mid-install leaves its binds of host folders under the root.
    remove_work "$work" || echo "left $work for a look: remove it once nothing is mounted there" >&2
    # What systemd-nspawn leaves for `machinectl bind` on a host without machined.
    rmdir "/run/systemd/nspawn/propagate/$machine" 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 1' TERM INT
fail() {
    echo "FAIL: $*" >&2
    [[ -f "$root/vantora-unit-check.log" ]] && cat "$root/vantora-unit-check.log" >&2
    if [[ -d "$root/var/log/journal" ]]; then
        journalctl --directory="$root/var/log/journal" -u vantora-helper --no-pager \
            -o short-precise >&2 || true
    fi
    exit 1
}
started=$SECONDS
# The root lives in memory (about 700 MB): on a slow disk, writing it out and deleting it would
# take longer than the rest of the test.
mkdir "$root"
mount -t tmpfs -o mode=0755,size=2G tmpfs "$root"

# A root of this machine's own release, from the mirrors its apt uses.
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
source "$(dirname "$0")/../support/debian_roots.sh"
mapfile -t mirrors < <(debian_sources "$suite")
[[ ${#mirrors[@]} -gt 0 ]] || fail "no $suite entry in this machine's apt sources"

# The apt variant (essential packages and apt) with what the boot and the checks need: systemd
# and dbus, curl for the upload, snmpd and iproute2 for the SNMP network, openssl for the HTTPS
# server; the package itself brings its dependencies. The packages' archives are synchronised
# with the cache folder, so a later run downloads only what changed; no documentation is
# unpacked.
cache="$build/system_unit_apt"
echo "building the root (packages kept in $cache)"
mmdebstrap_cached "$cache" 240 --variant=apt --skip=essential/unlink \
    --include=systemd,dbus,curl,snmpd,iproute2,openssl --include="$deb" \
    --hook-dir=/usr/share/mmdebstrap/hooks/file-mirror-automount \
    --dpkgopt='path-exclude=/usr/share/doc/*' --dpkgopt='path-exclude=/usr/share/man/*' \
    --dpkgopt='path-exclude=/usr/share/locale/*' \
    "$suite" "$root" "${mirrors[@]}" >"$work/mmdebstrap.log" 2>&1 ||
    { cat "$work/mmdebstrap.log" >&2; fail "mmdebstrap"; }
echo "root ready after $((SECONDS - started)) s"

# The agent's settings in the unit's state folder (HOME=/var/lib/vantora-helper, which systemd
# keeps in /var/lib/private): the local FTP server on 2121, its password in secrets.json. The
# files belong to root here; systemd gives the folder to the unit's dynamic user at its start.
ftp_password='s3cret pass'
state="$root/var/lib/private/vantora-helper"
settings="$state/.config/kr.vantora.VantoraHelper"
install -d -m 0700 "$root/var/lib/private"
install -d -m 0700 "$state" "$state/.config" "$settings"
cat >"$settings/config.json" <<'EOF'
{
  "unique_guid": "0f8e5c3a-4d2b-4c1e-9a7f-2b6d8e1c3f5a",
  "ftp_info": {"username": "scanner", "port": "2121", "path": "/var/lib/vantora-helper/Documents/Scan"},
  "cloud_ftp_info": {"username": "", "port": "", "path": "/var/lib/vantora-helper/Documents/Scan"},
  "ftp_server": {"enabled": true, "port": 2121, "passive_port_min": 50000, "passive_port_max": 50100},
  "cloud_ftp": {"enabled": false},
  "background_image_url": "",
  "user_key": "",
  "launch_at_login": false
}
EOF
printf '{"ftp_info": "%s"}\n' "$ftp_password" >"$settings/secrets.json"

# An office network: a /24 on a veth pair, with snmpd on 10.99.0.20. The agent scans the /24 of
# 10.99.0.1 and finds it. The whole /24 is local, so a probe of any other address is refused at
# once (ICMP port unreachable on loopback) instead of waiting out its time limit.
cat >"$root/etc/systemd/system/office-network.service" <<'EOF'
[Unit]
Description=Office network of the test
Before=network.target snmpd.service vantora-helper.service
[Service]
Type=oneshot
RemainAfterExit=yes
ExecStart=ip link add office0 type veth peer name office1
ExecStart=ip address add 10.99.0.1/24 dev office0
ExecStart=ip link set office0 up
ExecStart=ip link set office1 up
ExecStart=ip route add local 10.99.0.0/24 dev lo table local
[Install]
WantedBy=multi-user.target
EOF
cat >"$root/etc/snmp/snmpd.conf" <<'EOF'
agentAddress udp:10.99.0.20:161
rocommunity public default
sysName office-mfp
sysDescr Office MFP
EOF

# The service's counting server on 127.0.0.1:8000 (hosts.json) with its equipment list, over
# HTTPS: `openssl s_server -WWW` serves the file getEqList with a certificate that the
# container's CA bundle trusts. Every other service host stays unreachable (no DNS).
peer="$root/srv/counting"
mkdir -p "$peer" "$root/etc/ssl/certs"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 \
    -addext subjectAltName=IP:127.0.0.1 -addext basicConstraints=critical,CA:TRUE \
    -keyout "$peer/key.pem" -out "$peer/cert.pem" 2>/dev/null
cp "$peer/cert.pem" "$root/etc/ssl/certs/ca-certificates.crt"
echo 10.99.0.20 >"$peer/getEqList"
echo '{"counting_server": "127.0.0.1"}' >"$settings/hosts.json"
chmod 0600 "$settings"/*.json
cat >"$root/etc/systemd/system/counting-server.service" <<'EOF'
[Unit]
Description=Counting server of the test
Before=vantora-helper.service
[Service]
WorkingDirectory=/srv/counting
ExecStart=openssl s_server -quiet -accept 8000 -WWW -cert cert.pem -key key.pem
[Install]
WantedBy=multi-user.target
EOF

# The checks, run by a service of the container once the unit started. Its exit status ends the
# container (FailureAction=exit, SuccessAction=exit) and becomes systemd-nspawn's.
cat >"$root/etc/systemd/system/vantora-unit-check.service" <<'EOF'
[Unit]
Description=Checks of vantora-helper.service
After=vantora-helper.service snmpd.service office-network.service counting-server.service
SuccessAction=exit
FailureAction=exit
[Service]
Type=exec
ExecStart=/usr/local/sbin/vantora-unit-check
StandardOutput=file:/vantora-unit-check.log
StandardError=inherit
[Install]
WantedBy=multi-user.target
EOF
install -m 0755 /dev/stdin "$root/usr/local/sbin/vantora-unit-check" <<EOF
#!/bin/bash
set -uo pipefail
ftp_password='$ftp_password'
EOF
cat >>"$root/usr/local/sbin/vantora-unit-check" <<'EOF'
fail() {
    echo "FAIL: $*"
    exit 1
}
# wait_for SECONDS COMMAND...: until the command succeeds, tried once a second.
wait_for() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@" >/dev/null 2>&1; do
        ((SECONDS < deadline)) || return 1
        sleep 1
    done
}
unit_property() { systemctl show -P "$1" vantora-helper; }
status_json() { timeout 20 vantora-helper --status --system --json; }
list_read() { status_json | grep -q '"equipment_list":{"kind":"received","devices":1}'; }
device_read() { status_json | grep -q '"address":"10.99.0.20"[^}]*"read_at":"'; }

wait_for 30 systemctl is-active --quiet vantora-helper || fail "the unit is not active"
# Root asks the agent on its socket in the runtime folder, which only the unit's user can enter.
wait_for 30 timeout 20 vantora-helper --status --system ||
    { timeout 20 vantora-helper --status --system; fail "vantora-helper --status --system"; }
[[ $(stat -c %a /run/vantora-helper) == 700 ]] ||
    fail "runtime folder mode $(stat -c %a /run/vantora-helper)"

# HTTPS: the equipment list came from the counting server. SNMP: the scan of the /24 found
# snmpd and the poll read it.
wait_for 60 list_read || { status_json; fail "no equipment list in the status"; }
wait_for 60 device_read || { status_json; fail "no reading of 10.99.0.20 in the status"; }
timeout 20 vantora-helper --status --system

# A scan over the local FTP server lands in the state folder, private to the unit's user.
printf '%%PDF-1.4 scan\n' >/tmp/page.pdf
curl -sS --max-time 20 -T /tmp/page.pdf --user "scanner:$ftp_password" ftp://127.0.0.1:2121/ ||
    fail "FTP upload"
scan=/var/lib/vantora-helper/Documents/Scan/page.pdf
cmp /tmp/page.pdf "$scan" || fail "the upload is not in $scan"
[[ $(stat -c %a "$scan") == 600 ]] || fail "scan mode $(stat -c %a "$scan")"

# The FTP port check inside the agent finds its own listener in /proc/net/tcp.
checked=$(timeout 60 vantora-helper --check --system)
echo "$checked"
grep -q '이 사용자의 에이전트가 FTP 서버로 듣고 있습니다' <<<"$checked" ||
    fail "--check does not see the agent's own FTP listener"

[[ $(unit_property NRestarts) == 0 ]] || fail "the unit restarted $(unit_property NRestarts) times"
timeout 60 systemctl stop vantora-helper || fail "systemctl stop"
# Exited (code 1, not killed by a signal) with status 0.
for expected in Result=success ExecMainCode=1 ExecMainStatus=0 NRestarts=0; do
    [[ $(unit_property "${expected%%=*}") == "${expected#*=}" ]] ||
        fail "after the stop: ${expected%%=*}=$(unit_property "${expected%%=*}")"
done
journalctl --sync
log=$(journalctl -u vantora-helper -o cat --no-pager)
grep -q 'INFO VantoraHelper: 종료$' <<<"$log" || fail "no 종료 line in the journal"
if grep ' ERROR ' <<<"$log"; then
    fail "ERROR lines in the journal"
fi
echo "checks passed"
EOF
mkdir -p "$root/var/log/journal"
chroot "$root" systemctl enable --quiet vantora-helper.service snmpd.service \
    office-network.service counting-server.service vantora-unit-check.service

# Boot. The check service ends the container; a boot that never gets there is stopped.
echo "booting"
boot_status=0
timeout -k 10 150 systemd-nspawn --quiet --boot --keep-unit --register=no --private-network \
    --machine="$machine" --directory="$root" --console=read-only </dev/null \
    >"$work/console.log" 2>&1 || boot_status=$?
if [[ $boot_status != 0 ]]; then
    cat "$work/console.log" >&2
    fail "the container ended with status $boot_status"
fi
grep -qx 'checks passed' "$root/vantora-unit-check.log" || fail "the checks did not end"
cat "$root/vantora-unit-check.log"
echo "system unit test passed after $((SECONDS - started)) s"
