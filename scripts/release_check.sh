#!/usr/bin/env bash
# The packages on a Debian release this machine does not run (Debian 13 by default), in
# throw-away roots made with mmdebstrap from the mirrors this machine's apt uses:
#   1. one base root (essential packages and apt) and one apt cache, which every root below
#      starts from and shares;
#   2. a build root: scripts/setup.sh --package, then scripts/package.sh (Release, lintian);
#   3. a fresh root: both packages installed together with apt;
#   4. a fresh root: the headless package alone, without recommends. No GTK, WebKit, GLFW, GL or
#      X11 library may come along, and its agent starts --headless inside `unshare -n`, answers
#      --status and ends with status 0 on SIGTERM.
# Prints the packages' sizes and the headless root's installed size. The packages stay in
# build-release-check/<suite>-packages/ and the apt cache in build-release-check/apt/ for the next
# run; the roots go.
# Usage: scripts/release_check.sh [suite]   (as root; suite: trixie by default)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
suite=${1:-trixie}
# The suite names the work folder removed below: a name such as "../.." would remove far more.
if [[ ! $suite =~ ^[a-z]+$ ]]; then
    echo "release_check.sh: not a Debian suite name: $suite" >&2
    exit 2
fi
# In a mount namespace of its own: the mounts systemd-nspawn makes go with the script.
if [[ -z "${VANTORA_RELEASE_CHECK_NAMESPACE:-}" ]]; then
    VANTORA_RELEASE_CHECK_NAMESPACE=1 exec unshare --mount --propagation private "$0" "$@"
fi
source "$root/tests/support/debian_roots.sh"

out="$root/build-release-check"
cache="$out/apt"
work="$out/$suite"
mkdir -p "$cache"
rm -rf "$work"
mkdir -p "$work"
cleanup() { rm -rf "$work"; }
trap cleanup EXIT
trap 'exit 1' TERM INT
started=$SECONDS
step() { echo "release check ($suite, $((SECONDS - started)) s): $*"; }
fail() { echo "FAIL: $*" >&2; exit 1; }

# Runs a command in a root, with the shared apt cache and the host's network (for apt). Its
# standard streams are plain pipes (no terminal, so no carriage returns in what it prints). The
# root's own /etc/localtime and resolv.conf are files, not the host's mounted over them, which
# packages such as tzdata replace.
in_root() {
    local dir=$1 machine="vantora-$suite-$$"
    shift
    systemd-nspawn --quiet --keep-unit --register=no --machine="$machine" --directory="$dir" \
        --console=pipe --timezone=off --resolv-conf=copy-host \
        --bind="$cache:/var/cache/apt/archives" --setenv=DEBIAN_FRONTEND=noninteractive \
        "$@" </dev/null
    local status=$?
    # What systemd-nspawn leaves for `machinectl bind` on a host without machined.
    rmdir "/run/systemd/nspawn/propagate/$machine" 2>/dev/null || true
    return $status
}
new_root() {
    mkdir "$work/$1"
    tar -C "$work/$1" -xf "$work/base.tar"
}

mapfile -t sources < <(debian_sources "$suite")
[[ ${#sources[@]} -gt 0 ]] || fail "no Debian entry in this machine's apt sources"
step "base root from ${sources[*]}"
# Throw-away roots: dpkg need not sync every file, and no manual page or translation is unpacked
# (the sizes below are the packages' own figures, which count them). /usr/share/doc stays: the
# build takes Dear ImGui's back-ends from libimgui-dev's examples there. The package lists stay,
# so that every root can install at once.
mmdebstrap_cached "$cache" 300 --variant=apt --skip=cleanup/apt/lists --dpkgopt=force-unsafe-io \
    --dpkgopt='path-exclude=/usr/share/man/*' --dpkgopt='path-exclude=/usr/share/locale/*' \
    "$suite" "$work/base.tar" "${sources[@]}" >"$work/mmdebstrap.log" 2>&1 ||
    { cat "$work/mmdebstrap.log" >&2; fail "mmdebstrap"; }

# The tracked files as they are in this tree, committed or not.
step "build root: setup and packages"
new_root build
mkdir "$work/build/src"
git -C "$root" ls-files -z | tar -C "$root" --null -T - -c | tar -C "$work/build/src" -x
in_root "$work/build" /bin/sh -c \
    'cd /src && scripts/setup.sh --package && scripts/package.sh /src/build-package' \
    >"$work/build.out" 2>"$work/build.log" ||
    { tail -n 60 "$work/build.out" "$work/build.log" >&2; fail "setup or package build"; }
mapfile -t debs < <(tail -n 2 "$work/build.out")
packages="$out/$suite-packages"
rm -rf "$packages"
mkdir "$packages"
for deb in "${debs[@]}"; do
    cp "$work/build$deb" "$packages/" || fail "no package at $deb"
done
headless=$(ls "$packages"/vantora-helper_*.deb)
desktop=$(ls "$packages"/vantora-helper-desktop_*.deb)
rm -rf "$work/build"

step "both packages together"
new_root both
mkdir "$work/both/srv/check"
cp "$headless" "$desktop" "$work/both/srv/check/"
in_root "$work/both" /bin/sh -c 'apt-get install -y -qq /srv/check/vantora-helper*.deb' \
    >"$work/both.log" 2>&1 || { tail -n 40 "$work/both.log" >&2; fail "installing both"; }
# With no display there, a window run gets as far as the desktop agent's toolkit: the command
# handed it over. In a network namespace of its own, as every run of the agent.
in_root "$work/both" /bin/sh -c 'mkdir -m 0700 /root/agent-home &&
    HOME=/root/agent-home TMPDIR=/root/agent-home unshare -n vantora-helper' \
    >>"$work/both.log" 2>&1 && fail "a window run without a display succeeded"
grep -q '^Error: GTK 초기화 실패' "$work/both.log" ||
    { tail -n 20 "$work/both.log" >&2; fail "the window run did not reach the desktop agent"; }
rm -rf "$work/both"

step "the headless package alone"
new_root headless
# What dpkg says the installed packages take, in MiB.
installed_size() {
    in_root "$work/headless" dpkg-query -W -f '${Installed-Size}\n' |
        awk '{ kib += $1 } END { printf "%.0f", kib / 1024 }'
}
base_size=$(installed_size)
mkdir "$work/headless/srv/check"
cp "$headless" "$work/headless/srv/check/"
in_root "$work/headless" /bin/sh -c \
    'apt-get install -y -qq --no-install-recommends /srv/check/vantora-helper_*.deb' \
    >"$work/headless.log" 2>&1 || { tail -n 40 "$work/headless.log" >&2; fail "installing it"; }
desktop_libraries=$(in_root "$work/headless" dpkg-query -W -f '${Package}\n' |
    grep -iE 'gtk|gdk|webkit|glfw|libgl1|libglx|libegl|libopengl|libx11|libxcb|wayland|mesa' || true)
[[ -z "$desktop_libraries" ]] || fail "desktop libraries came along: $desktop_libraries"
cat >"$work/headless/srv/check/run_agent.sh" <<'EOF'
#!/bin/sh
# The agent as a server runs it, in a network namespace of its own; --status from beside it.
set -u
export HOME=/root/agent-home TMPDIR=/root/agent-home NO_COLOR=1
mkdir -m 0700 -p "$HOME"
unshare -n vantora-helper --headless >/tmp/agent.log 2>&1 &
agent=$!
answered=1
for _ in $(seq 100); do
    if vantora-helper --status >/tmp/status.txt 2>&1; then answered=0; break; fi
    sleep 0.2
done
kill -TERM "$agent"
wait "$agent"
status=$?
cat /tmp/status.txt /tmp/agent.log
[ "$answered" = 0 ] || { echo "no --status answer"; exit 1; }
[ "$status" = 0 ] || { echo "exit status $status after SIGTERM"; exit 1; }
# Work in flight when the signal came (the first discovery) may still log after the quit line.
grep -q 'INFO VantoraHelper: 종료$' /tmp/agent.log || { echo "no 종료 line"; exit 1; }
EOF
chmod 0755 "$work/headless/srv/check/run_agent.sh"
in_root "$work/headless" /srv/check/run_agent.sh >"$work/agent.log" 2>&1 ||
    { cat "$work/agent.log" >&2; fail "the headless agent"; }
headless_size=$(installed_size)

step "passed"
for deb in "$headless" "$desktop"; do
    printf '  %s: %s KiB file, %s KiB installed\n' "$(basename "$deb")" \
        $(( $(stat -c %s "$deb") / 1024 )) "$(dpkg-deb -f "$deb" Installed-Size)"
done
echo "  installed size of a minimal $suite (essential packages and apt): ${base_size} MiB;" \
    "with the headless package alone: ${headless_size} MiB"
