#!/usr/bin/env bash
# Builds the Debian packages of the release it runs on: a Release tree in build-package/ with
# Debian's hardening flags, only the programs, then CPack (DEB) and lintian. Prints the paths of
# the two packages last, one per line: vantora-helper (no desktop), then vantora-helper-desktop.
# Usage: scripts/package.sh [build dir]. Needs the packages of scripts/packages.txt (setup.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build-package}

# dpkg-buildflags gives the flags every Debian package is built with (-O2, fortify, stack
# protector, relro, bind-now); lintian checks the binary for them. Without -g: CPack strips the
# binaries and no debug-symbol package is made, so the debug information would only cost a third
# of the build's time. The build type adds -DNDEBUG alone, so that Debian's -O2 stays in force.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CFLAGS_MAINT_STRIP=-g DEB_CXXFLAGS_MAINT_STRIP=-g
CFLAGS=$(dpkg-buildflags --get CFLAGS) CPPFLAGS=$(dpkg-buildflags --get CPPFLAGS)
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $CPPFLAGS" LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
export CFLAGS="$CFLAGS $CPPFLAGS" CXXFLAGS LDFLAGS

# Warnings are errors, as in every build but scripts/run.sh's (GCC 12's false -Wrestrict inside
# libstdc++ is off for that compiler alone: see CMakeLists.txt).
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTORA_WERROR=ON \
    -DCMAKE_C_FLAGS_RELEASE=-DNDEBUG -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG \
    -DVANTORA_TESTS=OFF -DVANTORA_BENCH=OFF >&2
cmake --build "$dir" --target vantora-helper vantora-helper-desktop vantora-browser vantora_package_docs \
    -j "$(nproc)" >&2
rm -f "$dir"/vantora-helper*.deb
(cd "$dir" && cpack -G DEB >&2)
debs=("$dir"/vantora-helper_*.deb "$dir"/vantora-helper-desktop_*.deb)

# No error and no warning may remain.
lintian --fail-on error,warning "${debs[@]}" >&2
printf '%s\n' "${debs[@]}"
