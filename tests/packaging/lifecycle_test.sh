#!/usr/bin/env bash
# The headless package's life on a server, the Debian way: a root of the package's Debian release
# (12 or 13) with systemd, booted with systemd-nspawn on a private network, installs the package
# from a signed apt repository (scripts/publish_repository.sh) that python3 -m http.server serves
# on the container's loopback, then goes through install, enable, upgrade (running, and disabled),
# reinstall, remove and purge, checking the unit and the state folder after each. The newer
# revisions are the same package repacked with a higher Debian revision, published into the same
# repository from here. Prints the time of each step.
# Usage: tests/packaging/lifecycle_test.sh DEB   (as root; DEB: an amd64 headless package,
# ~deb12u1 from scripts/package.sh or ~deb13u1 from scripts/release_check.sh). The apt cache
# build-release-check/apt is shared with scripts/release_check.sh.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
project=$(cd "$here/../.." && pwd)
if [[ $# -ne 1 || ! -f "$1" ]]; then
    echo "usage: tests/packaging/lifecycle_test.sh DEB" >&2
    exit 2
fi
deb=$(realpath "$1")
# In a mount namespace of its own: the root's tmpfs and the mounts that mmdebstrap and
# systemd-nspawn make go away with the script's processes, however it ends.
if [[ -z "${VANTORA_LIFECYCLE_NAMESPACE:-}" ]]; then
    VANTORA_LIFECYCLE_NAMESPACE=1 exec unshare --mount --propagation private "$0" "$@"
fi
source "$project/tests/main/remove_work.sh"
source "$project/tests/support/debian_roots.sh"
source "$project/tests/support/apt_repository.sh"

work=$(mktemp -d)
root="$work/root"
machine="vantora-lifecycle-$$"
nspawn=
cleanup() {
    # The agent gpg started for the throw-away keyring.
    [[ -d "$work/gnupg" ]] && GNUPGHOME="$work/gnupg" gpgconf --kill all 2>/dev/null || true
    if [[ -n "$nspawn" ]] && kill -0 "$nspawn" 2>/dev/null; then
        kill -TERM "$nspawn" 2>/dev/null || true
        for _ in $(seq 50); do kill -0 "$nspawn" 2>/dev/null || break; sleep 0.2; done
        kill -KILL "$nspawn" 2>/dev/null || true
    fi
    remove_work "$work" || echo "left $work for a look: remove it once nothing is mounted there" >&2
    rmdir "/run/systemd/nspawn/propagate/$machine" 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 1' TERM INT
started=$SECONDS
step_started=$SECONDS
step_name=
# step NAME: ends the step before (printing its time) and starts NAME.
step() {
    if [[ -n "$step_name" ]]; then
        echo "  $step_name: $((SECONDS - step_started)) s"
    fi
    step_name=$1
    step_started=$SECONDS
    [[ -z "$step_name" ]] || echo "lifecycle ($((SECONDS - started)) s): $step_name"
}
fail() {
    echo "FAIL ($step_name): $*" >&2
    if [[ -n "$nspawn" ]] && [[ -n "${leader:-}" ]]; then
        box journalctl -u vantora-helper --no-pager -o short-precise 2>/dev/null |
            tail -n 40 >&2 || true
    fi
    exit 1
}

suite=$(package_suite "$deb") || fail "$deb is for neither Debian 12 nor 13"
[[ $(dpkg-deb -f "$deb" Architecture) == amd64 ]] || fail "$deb is not for amd64"

step "repository with $(dpkg-deb -f "$deb" Version)"
export GNUPGHOME="$work/gnupg"
key=$(throwaway_key "$GNUPGHOME")
repository="$work/repository"
packages="$work/packages"
mkdir "$packages"
publish() { "$project/scripts/publish_repository.sh" --key "$key" "$repository" "$@" >/dev/null; }
publish "$deb"

step "root ($suite: systemd, python3, procps, unattended-upgrades, the package's dependencies)"
mkdir "$root"
mount -t tmpfs -o mode=0755,size=2G tmpfs "$root"
mapfile -t mirrors < <(debian_sources "$suite")
[[ ${#mirrors[@]} -gt 0 ]] || fail "no Debian entry in this machine's apt sources"
# The container has no network but its loopback: everything the package needs from Debian is
# installed now, and its only apt source is the repository.
cache="$project/build-release-check/apt"
mmdebstrap_cached "$cache" 300 --variant=apt \
    --include=systemd,dbus,python3,procps,unattended-upgrades \
    --include="$(package_dependencies "$deb")" \
    --dpkgopt='path-exclude=/usr/share/doc/*' --dpkgopt='path-exclude=/usr/share/man/*' \
    --dpkgopt='path-exclude=/usr/share/locale/*' \
    --customize-hook='rm -f "$1/etc/apt/sources.list"' \
    "$suite" "$root" "${mirrors[@]}" >"$work/mmdebstrap.log" 2>&1 ||
    { cat "$work/mmdebstrap.log" >&2; fail "mmdebstrap"; }

# The office box's subscription, as the README gives it.
port=8080
install -d "$root/srv/repository" "$root/etc/apt/keyrings"
cp "$repository/public/vantora-helper.gpg" "$root/etc/apt/keyrings/vantora-helper.gpg"
cat >"$root/etc/apt/sources.list.d/vantora-helper.sources" <<EOF
Types: deb
URIs: http://127.0.0.1:$port/
Suites: $suite
Components: main
Signed-By: /etc/apt/keyrings/vantora-helper.gpg
EOF
cat >"$root/etc/systemd/system/repository-http.service" <<EOF
[Unit]
Description=The test's apt repository over HTTP on loopback
[Service]
ExecStart=python3 -m http.server --bind 127.0.0.1 --directory /srv/repository $port
[Install]
WantedBy=multi-user.target
EOF
systemctl --root="$root" enable --quiet repository-http.service
# The upgrades happen when a step says so: apt's daily timers would start their own at boot.
systemctl --root="$root" mask --quiet apt-daily.timer apt-daily-upgrade.timer
# What the README has an office box add for unattended-upgrades.
cat >"$root/etc/apt/apt.conf.d/51vantora-helper" <<'END'
Unattended-Upgrade::Origins-Pattern {
    "origin=Vantora,label=Vantora Helper,codename=${distro_codename}";
};
END
mkdir -p "$root/var/log/journal"

step "boot"
systemd-nspawn --quiet --boot --keep-unit --register=no --private-network \
    --machine="$machine" --directory="$root" --console=read-only \
    --bind-ro="$repository/public:/srv/repository" </dev/null >"$work/console.log" 2>&1 &
nspawn=$!
# The container's init: the systemd below systemd-nspawn.
leader=
for _ in $(seq 100); do
    for pid in $(pgrep -x systemd || true); do
        parent=$pid
        while [[ $parent -gt 1 ]]; do
            parent=$(awk '{ print $4 }' "/proc/$parent/stat" 2>/dev/null || echo 1)
            if [[ $parent == "$nspawn" ]]; then leader=$pid; break 2; fi
        done
    done
    sleep 0.1
done
[[ -n "$leader" ]] || { cat "$work/console.log" >&2; fail "no init below systemd-nspawn"; }
# box COMMAND...: runs COMMAND inside the container (its namespaces and root), as root with a
# plain environment.
box() {
    nsenter --target "$leader" --mount --uts --ipc --net --pid --root --wd -- \
        env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive \
        "$@" </dev/null
}
state_of=$(box timeout 60 systemctl is-system-running --wait || true)
[[ $state_of == running || $state_of == degraded ]] || fail "the container's systemd: $state_of"
for _ in $(seq 50); do
    box python3 -c "import urllib.request as u
u.urlopen('http://127.0.0.1:$port/dists/$suite/InRelease')" \
        >/dev/null 2>&1 && break
    sleep 0.2
done

unit_property() { box systemctl show -P "$1" vantora-helper.service; }
is_enabled() { box systemctl is-enabled vantora-helper.service 2>/dev/null || true; }
is_active() { box systemctl is-active vantora-helper.service 2>/dev/null || true; }
installed_version() { box dpkg-query -W -f '${Version}' vantora-helper 2>/dev/null || true; }
apt() {
    box apt-get -q -y -o Dpkg::Use-Pty=0 "$@" >>"$work/apt.log" 2>&1 ||
        { tail -n 30 "$work/apt.log" >&2; fail "apt-get $*"; }
}
# wait_active: until the unit runs its agent, or fail.
wait_active() {
    for _ in $(seq 100); do
        [[ $(is_active) == active && $(unit_property MainPID) != 0 ]] && return 0
        sleep 0.2
    done
    fail "the unit is $(is_active)"
}
# The main process runs the installed file, not one dpkg replaced under it.
check_fresh_binary() {
    local exe
    exe=$(box readlink "/proc/$(unit_property MainPID)/exe")
    [[ $exe == /usr/bin/vantora-helper ]] || fail "the agent runs $exe"
}

state=/var/lib/private/vantora-helper
settings=$state/.config/kr.vantora.VantoraHelper
step "install from the repository"
apt update
apt install vantora-helper
[[ $(installed_version) == $(dpkg-deb -f "$deb" Version) ]] || fail "installed $(installed_version)"
[[ $(is_enabled) == disabled ]] || fail "enabled at install: $(is_enabled)"
[[ $(is_active) == inactive ]] || fail "started at install: $(is_active)"

step "enable --now"
box systemctl enable --now --quiet vantora-helper.service || fail "systemctl enable --now"
wait_active
# The first start writes config.json with a fresh identity.
for _ in $(seq 100); do box test -s "$settings/config.json" && break; sleep 0.2; done
box grep -q '"unique_guid"' "$settings/config.json" || fail "no config.json with unique_guid"
echo "  the agent's first start made: $(box find "$state" -mindepth 1 -printf '%P ' | sort)"

step "the office's files in the state folder"
box systemctl stop vantora-helper.service
guid=$(box python3 -c "import json; print(json.load(open('$settings/config.json'))['unique_guid'])")
box sh -c "printf '{\"ftp_info\": \"s3cret\"}\n' >$settings/secrets.json
    printf '{\"counting_server\": \"127.0.0.1\"}\n' >$settings/hosts.json
    mkdir -p $state/Documents/Scan && printf '%%PDF-1.4 scan\n' >$state/Documents/Scan/scan-0001.pdf
    echo 'printer in room 3' >$state/admin-notes.txt
    chown -R --reference=$state $state"
box systemctl start vantora-helper.service
wait_active
# The files an administrator or a scanner left, which no step but the purge may touch.
fingerprint() {
    box sh -c "cd $state && sha256sum .config/kr.vantora.VantoraHelper/hosts.json \
        Documents/Scan/scan-0001.pdf admin-notes.txt" || echo missing
}
kept=$(fingerprint)
check_kept() {
    [[ $(fingerprint) == "$kept" ]] || fail "the state folder's files changed: $(fingerprint)"
    local now
    now=$(box python3 -c "import json
print(json.load(open('$settings/config.json'))['unique_guid'])") ||
        fail "config.json is gone"
    [[ $now == "$guid" ]] || fail "unique_guid changed from $guid to $now"
    box grep -q s3cret "$settings/secrets.json" || fail "secrets.json lost its password"
}

# upgrade_to N [unattended]: publishes revision N and upgrades to it with apt-get upgrade, or
# as unattended-upgrades would.
upgrade_to() {
    local revision=$1 repacked
    repacked=$(repack_revision "$deb" "$revision" "$packages")
    publish "$repacked"
    apt update
    if [[ ${2:-} == unattended ]]; then
        box unattended-upgrade --debug >>"$work/apt.log" 2>&1 ||
            { tail -n 30 "$work/apt.log" >&2; fail "unattended-upgrade"; }
    else
        apt upgrade
    fi
    [[ $(installed_version) == $(dpkg-deb -f "$repacked" Version) ]] ||
        fail "after the upgrade: $(installed_version)"
}

step "upgrade of a running unit"
pid=$(unit_property MainPID)
since=$(unit_property ExecMainStartTimestampMonotonic)
upgrade_to 2
wait_active
[[ $(unit_property MainPID) != "$pid" ]] || fail "the agent was not restarted (MainPID $pid)"
(($(unit_property ExecMainStartTimestampMonotonic) > since)) || fail "the start time did not move"
[[ $(is_enabled) == enabled ]] || fail "not enabled after the upgrade: $(is_enabled)"
check_fresh_binary
check_kept

step "upgrade of a disabled, stopped unit by unattended-upgrade"
box systemctl disable --now --quiet vantora-helper.service
upgrade_to 3 unattended
[[ $(is_enabled) == disabled ]] || fail "enabled by the upgrade: $(is_enabled)"
[[ $(is_active) == inactive ]] || fail "started by the upgrade: $(is_active)"
check_kept

step "reinstall with apt-get, then dpkg -i"
box systemctl enable --now --quiet vantora-helper.service
wait_active
pid=$(unit_property MainPID)
apt install --reinstall vantora-helper
wait_active
[[ $(unit_property MainPID) != "$pid" ]] || fail "apt-get --reinstall did not restart the agent"
[[ $(is_enabled) == enabled ]] || fail "not enabled after the reinstall: $(is_enabled)"
pid=$(unit_property MainPID)
pool=$(box sh -c 'ls /srv/repository/pool/main/v/vantora-helper/vantora-helper_*_amd64.deb')
box dpkg -i "$pool" >>"$work/apt.log" 2>&1 || fail "dpkg -i $pool"
wait_active
[[ $(unit_property MainPID) != "$pid" ]] || fail "dpkg -i did not restart the agent"
[[ $(is_enabled) == enabled ]] || fail "not enabled after dpkg -i: $(is_enabled)"
check_fresh_binary
check_kept

step "remove"
apt remove vantora-helper
[[ $(is_active) != active ]] || fail "the unit still runs after the removal"
box pgrep -x vantora-helper >/dev/null && fail "an agent still runs after the removal"
check_kept

step "purge (with a link to /etc/passwd planted among the agent's files)"
# What the agent names but did not make this time, so that every name is seen to go.
box sh -c "cd $settings && for name in config.json.tmp config.json.broken config.json.broken.2 \
    secrets.json.tmp; do echo x >\$name; done && ln -s /etc/passwd config.json.broken.1"
passwd_before=$(box sha256sum /etc/passwd)
purge_out=$(box apt-get -q -y -o Dpkg::Use-Pty=0 purge vantora-helper 2>&1) ||
    { echo "$purge_out" >&2; fail "apt-get purge"; }
[[ $(box sha256sum /etc/passwd) == "$passwd_before" ]] || fail "/etc/passwd changed"
box test -L "$settings/config.json.broken.1" || fail "the planted link went"
for name in config.json config.json.tmp config.json.broken config.json.broken.2 secrets.json \
    secrets.json.tmp; do
    ! box test -e "$settings/$name" || fail "$name survived the purge"
done
box test -f "$settings/hosts.json" || fail "hosts.json went"
[[ $(fingerprint) == "$kept" ]] || fail "the purge touched the administrator's files or the scans"
grep -qx "vantora-helper: kept $state: .*" <<<"$purge_out" ||
    { echo "$purge_out" >&2; fail "no line says the state folder was kept"; }
[[ $(grep -c "vantora-helper: kept" <<<"$purge_out") == 1 ]] || fail "more than one line about it"
box test -e /var/lib/systemd/deb-systemd-helper-enabled/vantora-helper.service.dsh-also &&
    fail "deb-systemd-helper's state of the unit survived the purge"
box test -e /etc/systemd/system/multi-user.target.wants/vantora-helper.service &&
    fail "the unit's enable link survived the purge"
box test -e /etc/systemd/system/vantora-helper.service && fail "the unit is still masked"
grep "vantora-helper: kept" <<<"$purge_out" | sed 's/^/  /'

step "purge with a folder link in the state folder"
# .config replaced by a link to a folder of root's holding files of the agent's names.
box sh -c "mkdir -p /root/decoy/kr.vantora.VantoraHelper &&
    echo decoy >/root/decoy/kr.vantora.VantoraHelper/config.json &&
    echo decoy >/root/decoy/kr.vantora.VantoraHelper/secrets.json &&
    mv $state/.config $state/config-before && ln -s /root/decoy $state/.config"
apt install vantora-helper
purge_out=$(box apt-get -q -y -o Dpkg::Use-Pty=0 purge vantora-helper 2>&1) ||
    { echo "$purge_out" >&2; fail "apt-get purge"; }
for name in config.json secrets.json; do
    [[ $(box cat "/root/decoy/kr.vantora.VantoraHelper/$name") == decoy ]] ||
        fail "the purge followed the link to /root/decoy ($name)"
done
box test -L "$state/.config" || fail "the folder link went"
grep -q "vantora-helper: kept $state" <<<"$purge_out" || fail "no line says the folder was kept"

step "purge of a state folder holding only the agent's files"
box sh -c "rm -rf /root/decoy && find $state -mindepth 1 -delete"
apt install vantora-helper
box systemctl start vantora-helper.service
wait_active
for _ in $(seq 100); do box test -s "$settings/config.json" && break; sleep 0.2; done
box systemctl stop vantora-helper.service
echo "  the agent made: $(box find "$state" -mindepth 1 -printf '%P ' | sort)"
apt remove vantora-helper
purge_out=$(box apt-get -q -y -o Dpkg::Use-Pty=0 purge vantora-helper 2>&1) ||
    { echo "$purge_out" >&2; fail "apt-get purge"; }
! box test -e "$state" || fail "the state folder stayed: $(box find "$state" -printf '%P ')"
! box test -L /var/lib/vantora-helper || fail "the link /var/lib/vantora-helper stayed"
! grep -q "vantora-helper: kept" <<<"$purge_out" || fail "a line says a folder was kept"
[[ -z $(installed_version) ]] || fail "still known to dpkg: $(installed_version)"

step "power-off"
box systemctl poweroff --no-block
for _ in $(seq 150); do kill -0 "$nspawn" 2>/dev/null || break; sleep 0.2; done
kill -0 "$nspawn" 2>/dev/null && fail "the container did not power off"
wait "$nspawn" || true
nspawn=

step ""
echo "lifecycle test passed after $((SECONDS - started)) s"
