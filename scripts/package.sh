#!/usr/bin/env bash
# Builds the Debian packages of the release it runs on: a Release tree in build-package/ with
# Debian's hardening flags, only the programs, then CPack (DEB) and lintian. Prints the paths of
# the two packages last, one per line: vantora-helper (no desktop), then vantora-helper-desktop.
# With --arch arm64, the headless package alone, cross-built for arm64 in build-package-arm64/
# (cmake/aarch64-linux-gnu.cmake): one path. $JOBS compiles at once (default: every core).
# Usage: scripts/package.sh [--arch arm64] [build dir]. Needs the packages of
# scripts/packages.txt (setup.sh, and setup.sh --arm64 for arm64).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
arch=
if [[ "${1:-}" == --arch ]]; then
    arch=${2:?"usage: scripts/package.sh [--arch arm64] [build dir]"}
    shift 2
    [[ $arch == arm64 ]] || { echo "package: only arm64 is cross-built, not $arch" >&2; exit 2; }
fi
if [[ $arch == arm64 && "${DEB_HOST_ARCH:-}" != arm64 ]]; then
    # dpkg's tools in here (dpkg-buildflags, and dpkg-shlibdeps under CPack) work for arm64:
    # arm64's flags, and the arm64 libraries' packages in the dependencies.
    exec env CC=aarch64-linux-gnu-gcc dpkg-architecture -aarm64 -c "$0" --arch arm64 "$@"
fi
dir=${1:-$root/build-package${arch:+-$arch}}
jobs=${JOBS:-$(nproc)}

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
# A cross build has the headless agent's libraries alone; CPack strips with the cross strip the
# toolchain finds.
targets=(vantora-helper vantora-helper-desktop vantora-browser)
options=()
if [[ $arch == arm64 ]]; then
    targets=(vantora-helper)
    options=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake" -DVANTORA_DESKTOP=OFF)
fi
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTORA_WERROR=ON \
    -DCMAKE_C_FLAGS_RELEASE=-DNDEBUG -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG \
    -DVANTORA_TESTS=OFF -DVANTORA_BENCH=OFF "${options[@]}" >&2
cmake --build "$dir" --target "${targets[@]}" vantora_package_docs -j "$jobs" >&2
rm -f "$dir"/vantora-helper*.deb
(cd "$dir" && cpack -G DEB >&2)
if [[ $arch == arm64 ]]; then
    debs=("$dir"/vantora-helper_*_arm64.deb)
else
    debs=("$dir"/vantora-helper_*.deb "$dir"/vantora-helper-desktop_*.deb)
fi

# No error and no warning may remain.
lintian --fail-on error,warning "${debs[@]}" >&2
printf '%s\n' "${debs[@]}"
