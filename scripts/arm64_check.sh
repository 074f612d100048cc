#!/usr/bin/env bash
# The arm64 headless package on an arm64 Debian of this machine's release, run under qemu-user
# (scripts/setup.sh --arm64; arm64_binfmt.sh registers it): a throw-away arm64 root made with
# mmdebstrap from the mirrors this machine's apt uses, the package installed with apt without
# recommends (no desktop library and no libsecret may come along), then its agent started
# --headless inside `unshare -n`: it answers --status and ends with status 0 on SIGTERM.
# The apt cache is build-release-check/apt/, shared with scripts/release_check.sh.
# Usage: scripts/arm64_check.sh [package]   (as root; without a package, scripts/package.sh
# --arch arm64 builds it)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# In a mount namespace of its own: the mounts systemd-nspawn makes go with the script.
if [[ -z "${VANTORA_ARM64_CHECK_NAMESPACE:-}" ]]; then
    VANTORA_ARM64_CHECK_NAMESPACE=1 exec unshare --mount --propagation private "$0" "$@"
fi
source "$root/tests/support/debian_roots.sh"

started=$SECONDS
step() { echo "arm64 check ($((SECONDS - started)) s): $*"; }
fail() { echo "FAIL: $*" >&2; exit 1; }

"$root/scripts/arm64_binfmt.sh"
deb=${1:-}
if [[ -z $deb ]]; then
    step "building the package"
    deb=$("$root/scripts/package.sh" --arch arm64)
fi
[[ -f $deb && $deb == *_arm64.deb ]] || fail "not an arm64 package: $deb"
deb=$(realpath "$deb")

suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
cache="$root/build-release-check/apt"
work="$root/build-arm64-check"
mkdir -p "$cache"
rm -rf "$work"
mkdir -p "$work"
cleanup() { rm -rf "$work"; }
trap cleanup EXIT
trap 'exit 1' TERM INT

# As in release_check.sh: the shared apt cache, the host's network for apt, plain pipes.
in_root() {
    local dir=$1 machine="vantora-arm64-$$"
    shift
    systemd-nspawn --quiet --keep-unit --register=no --machine="$machine" --directory="$dir" \
        --console=pipe --timezone=off --resolv-conf=copy-host \
        --bind="$cache:/var/cache/apt/archives" --setenv=DEBIAN_FRONTEND=noninteractive \
        "$@" </dev/null
    local status=$?
    rmdir "/run/systemd/nspawn/propagate/$machine" 2>/dev/null || true
    return $status
}

mapfile -t sources < <(debian_sources "$suite")
[[ ${#sources[@]} -gt 0 ]] || fail "no Debian entry in this machine's apt sources"
step "arm64 $suite root from ${sources[*]}"
# Every program in it runs under qemu (a quarter of an hour on a busy machine): no manual page
# or translation is unpacked, dpkg does not sync each file.
mmdebstrap_cached "$cache" 2700 --arch=arm64 --variant=apt --skip=cleanup/apt/lists \
    --dpkgopt=force-unsafe-io --dpkgopt='path-exclude=/usr/share/man/*' \
    --dpkgopt='path-exclude=/usr/share/locale/*' \
    "$suite" "$work/root" "${sources[@]}" >"$work/mmdebstrap.log" 2>&1 ||
    { cat "$work/mmdebstrap.log" >&2; fail "mmdebstrap"; }
[[ $(in_root "$work/root" dpkg --print-architecture) == arm64 ]] || fail "the root is not arm64"

step "installing $(basename "$deb")"
mkdir "$work/root/srv/check"
cp "$deb" "$work/root/srv/check/"
in_root "$work/root" /bin/sh -c \
    'apt-get install -y -qq --no-install-recommends /srv/check/vantora-helper_*_arm64.deb' \
    >"$work/install.log" 2>&1 || { tail -n 40 "$work/install.log" >&2; fail "installing it"; }
extra=$(in_root "$work/root" dpkg-query -W -f '${Package}\n' |
    grep -iE 'gtk|gdk|webkit|glfw|libgl1|libglx|libegl|libopengl|libx11|libxcb|wayland|mesa|libsecret' ||
    true)
[[ -z "$extra" ]] || fail "desktop libraries came along: $extra"
file -L "$work/root/usr/bin/vantora-helper" | grep -q 'ARM aarch64' ||
    fail "/usr/bin/vantora-helper is not an arm64 program"

step "the agent, headless, in a network namespace of its own"
cat >"$work/root/srv/check/run_agent.sh" <<'AGENT'
#!/bin/sh
# The agent as a server runs it, and --status from beside it, all in the network namespace of
# their own this script runs in. qemu makes every start slower: the agent gets 60 s to answer.
set -u
export HOME=/root/agent-home TMPDIR=/root/agent-home NO_COLOR=1
mkdir -m 0700 -p "$HOME"
vantora-helper --version
vantora-helper --headless >/tmp/agent.log 2>&1 &
agent=$!
answered=1
for _ in $(seq 300); do
    if vantora-helper --status >/tmp/status.txt 2>&1; then answered=0; break; fi
    sleep 0.2
done
kill -TERM "$agent"
wait "$agent"
status=$?
cat /tmp/status.txt /tmp/agent.log
[ "$answered" = 0 ] || { echo "no --status answer"; exit 1; }
[ "$status" = 0 ] || { echo "exit status $status after SIGTERM"; exit 1; }
grep -q 'INFO VantoraHelper: 종료$' /tmp/agent.log || { echo "no 종료 line"; exit 1; }
AGENT
chmod 0755 "$work/root/srv/check/run_agent.sh"
in_root "$work/root" unshare -n /srv/check/run_agent.sh >"$work/agent.log" 2>&1 ||
    { cat "$work/agent.log" >&2; fail "the headless agent"; }
head -n 1 "$work/agent.log"

step "passed"
printf '  %s: %s KiB file, %s KiB installed; depends on: %s\n' "$(basename "$deb")" \
    $(( $(stat -c %s "$deb") / 1024 )) "$(dpkg-deb -f "$deb" Installed-Size)" \
    "$(dpkg-deb -f "$deb" Depends)"
