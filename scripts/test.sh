#!/usr/bin/env bash
# Installs what is missing (with the test tools and peers), checks the formatting, builds a Debug
# tree in build-test/ (what the tests are written against, and the quickest to compile), builds
# the Debian package with lintian (scripts/package.sh), and runs the whole test suite; the
# package test installs that very package. Needs root.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" --test
"$root/scripts/check_format.sh"
"$root/scripts/build.sh" "$root/build-test" Debug
deb=$("$root/scripts/package.sh" "$root/build-package" | tail -n 1)
cd "$root/build-test"
VANTORA_PACKAGE="$deb" ctest --output-on-failure -j 2 --timeout 300 "$@"
