#!/usr/bin/env bash
# Installs clang 19 and its sanitizer and libFuzzer runtimes when missing (as root on Debian 12 or
# 13, which both carry this version: the same compiler, so the same warnings and reports, on both).
# Only the sanitizer and fuzzer builds need them (scripts/tsan.sh, scripts/fuzz.sh), not the
# agent's own build. lld-19 is the linker clang-19 takes for -fuse-ld=lld (its own before the one
# on PATH); llvm-19 holds llvm-symbolizer-19, which the runtimes run to name a report's functions,
# files and lines.
set -euo pipefail
need=()
for pkg in clang-19 libclang-rt-19-dev lld-19 llvm-19; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || need+=("$pkg")
done
if ((${#need[@]})); then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}"
fi
