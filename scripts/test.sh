#!/usr/bin/env bash
# Installs what is missing (with the test tools and peers), checks the formatting, builds a Debug
# tree in build-test/ with AddressSanitizer and UndefinedBehaviorSanitizer (what the tests are
# written against; warnings are errors; linked with lld), builds the Debian packages with lintian
# (scripts/package.sh), and runs the whole test suite under the sanitizers: any report fails the
# test it happens in. The package tests install those very packages. Needs root.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" --test
"$root/scripts/check_format.sh"
"$root/scripts/build.sh" "$root/build-test" Debug -DVANTORA_SANITIZE=ON \
    -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld
mapfile -t debs < <("$root/scripts/package.sh" "$root/build-package" | tail -n 2)
cd "$root/build-test"
# The agent processes the tests start inherit these too. intercept_tls_get_addr=0: GCC 12's
# runtime sometimes takes a dynamic TLS block (Mesa's, in the window tests) for an old glibc
# header and reads a wild address from it, and the leak check at exit then dies in its tracer
# ("Tracer caught signal 11") although nothing leaked. Fixed in the runtimes after GCC 13.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=0:intercept_tls_get_addr=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$root/tests/support/lsan_suppressions.txt:print_suppressions=0"
VANTORA_PACKAGE=${debs[0]} VANTORA_DESKTOP_PACKAGE=${debs[1]} ctest --output-on-failure -j 2 --timeout 300 "$@"
