#!/usr/bin/env bash
# Fails when a tracked C++ file differs from .clang-format. The version is pinned: another
# clang-format release formats some constructs differently.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
formatter=clang-format-19
command -v "$formatter" >/dev/null || { echo "check_format: $formatter is missing" >&2; exit 1; }
# The tracked files: outside a git checkout (or without git) the check fails instead of passing
# with nothing checked.
listed=$(git ls-files '*.cpp' '*.hpp') || { echo "check_format: needs git and a checkout" >&2; exit 1; }
mapfile -t files <<<"$listed"
bad=()
for f in "${files[@]}"; do
    "$formatter" --style=file --dry-run --Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
if ((${#bad[@]})); then
    echo "check_format: these files differ from .clang-format (run: $formatter -i FILE):" >&2
    printf '  %s\n' "${bad[@]}" >&2
    exit 1
fi
echo "check_format: ${#files[@]} files formatted"
