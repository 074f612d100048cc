#!/usr/bin/env bash
# Installs what the project needs on Debian 12 or 13 (run as root): the packages of
# scripts/packages.txt for this release that are missing. Without arguments only what building
# and running the agent needs (the lines above "# package"); with --package also what building
# the Debian packages needs (up to "# tests"); with --test also the tests' packages (up to
# "# arm64") and the npm packages of the test peers; with --arm64 the arm64 group alone, after
# adding arm64 to dpkg's architectures, then qemu-user's registration with the kernel
# (arm64_binfmt.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")

with_tests=false
arm64=false
case "${1:-}" in
    "") lines=$(sed '/^# package/,$d' "$here/packages.txt") ;;
    --package) lines=$(sed '/^# tests/,$d' "$here/packages.txt") ;;
    --test) lines=$(sed '/^# arm64/,$d' "$here/packages.txt") with_tests=true ;;
    --arm64) lines=$(sed -n '/^# arm64/,$p' "$here/packages.txt") arm64=true ;;
    *) echo "usage: scripts/setup.sh [--package | --test | --arm64]" >&2; exit 2 ;;
esac

release=$(. /etc/os-release && echo "${ID:-}:${VERSION_ID:-}")
case "$release" in
    debian:12 | debian:13) release=${release#debian:} ;;
    *) echo "setup: Debian 12 or 13 is needed, this is ${release:-an unknown system}" >&2; exit 1 ;;
esac
# The lines for this release: comments, blank lines and lines marked for another release dropped,
# the mark taken off.
mapfile -t wanted < <(grep -v -E '^\s*(#|$)' <<<"$lines" |
                      awk -v r="[$release]" 'NF == 1 || $2 == r { print $1 }')
added_architecture=false
if $arm64 && ! dpkg --print-foreign-architectures | grep -qx arm64; then
    echo "setup: adding the arm64 architecture to dpkg"
    dpkg --add-architecture arm64
    added_architecture=true
fi
missing=()
for pkg in "${wanted[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
# node and npm may come from another source than Debian; only install them when absent
if command -v node >/dev/null && command -v npm >/dev/null; then
    keep=()
    for pkg in "${missing[@]+"${missing[@]}"}"; do [[ "$pkg" == nodejs || "$pkg" == npm ]] || keep+=("$pkg"); done
    missing=("${keep[@]+"${keep[@]}"}")
fi
if ((${#missing[@]})) || $added_architecture; then
    apt-get update -qq
fi
if ((${#missing[@]})); then
    echo "setup: installing ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if $arm64; then
    exec "$here/arm64_binfmt.sh"
fi
$with_tests || exit 0
peers="$root/tests/peers"
if [[ -f "$peers/package-lock.json" ]]; then
    if [[ ! -d "$peers/node_modules" || "$peers/package-lock.json" -nt "$peers/node_modules" ]]; then
        (cd "$peers" && npm ci --no-audit --no-fund --loglevel=error)
    fi
fi
