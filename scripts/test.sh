#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds a Debug tree in build-test/ (what the tests are written against,
# and the quickest to compile), and runs the whole test suite. Needs root.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/check_format.sh"
"$root/scripts/build.sh" "$root/build-test" Debug
cd "$root/build-test"
ctest --output-on-failure -j 2 --timeout 300 "$@"
