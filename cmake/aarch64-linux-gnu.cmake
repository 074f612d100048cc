# Cross build for 64-bit ARM (Debian's arm64) on an amd64 Debian: the cross compilers of
# crossbuild-essential-arm64 and the :arm64 libraries of scripts/packages.txt
# (scripts/setup.sh --arm64). Test programs run under qemu-user, as ctest and
# gtest_discover_tests start them through the emulator. Only the headless agent has its
# libraries there: configure with -DVANTORA_DESKTOP=OFF.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Debian's multiarch folders need no root path: CMAKE_LIBRARY_ARCHITECTURE points the searches
# at lib/aarch64-linux-gnu (the Boost, GTest and fmt packages' CMake files too), and this
# machine's libraries, in lib/x86_64-linux-gnu, are never looked at.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# pkg-config reads the arm64 .pc files and the architecture-free ones, never this machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# qemu-user finds the target's loader and libraries in the multiarch folders.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)

set(VANTORA_DEB_ARCHITECTURE arm64 CACHE STRING "Debian architecture of the packages")
