#!/usr/bin/env bash
# Installs clang and its sanitizer and libFuzzer runtimes when missing (as root on Debian 12).
# Only the sanitizer and fuzzer builds need them (scripts/tsan.sh, scripts/fuzz.sh), not the
# agent's own build.
set -euo pipefail
need=()
command -v clang++ >/dev/null || need+=(clang)
dpkg-query -W -f='${Status}' libclang-rt-14-dev 2>/dev/null | grep -q "install ok installed" ||
    need+=(libclang-rt-14-dev)
if ((${#need[@]})); then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}"
fi
