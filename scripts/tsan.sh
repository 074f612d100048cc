#!/usr/bin/env bash
# Builds the tests of every module that has threads of its own or runs on the task runtime with
# ThreadSanitizer (clang, -O1) in build-tsan/, only those targets, and runs them; any report
# ends the run with a failure.   scripts/tsan.sh [ctest args...]   (as root on Debian 12 or 13)
#
# Left out, because they drive libraries that are not built with the sanitizer and synchronise
# in ways it cannot see (GLib's mutexes are futexes of its own): the window, tray and agent
# process tests (GTK, GLFW, AppIndicator), the desktop proxy lookup over GIO, and the Secret
# Service keyring tests (libsecret). Their threads are the same ones the tests below run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-tsan"

"$root/scripts/setup.sh" --test
"$root/scripts/install_clang.sh"

targets=(
    runtime_test autostart_control_test
    config_test config_file_secret_store_test
    https_peer_test http_client_test http_body_limit_test proxy_test
    public_ip_test name_resolver_test
    snmp_codec_test snmp_walker_test snmp_reader_test
    socketio_client_test socket_link_test
    equipment_records_test equipment_server_list_test equipment_scanner_test
    equipment_collector_test equipment_report_delivery_test
    cloud_account_test cloud_poller_test ftp_test
    ftp_service_test
    headless_test status_test name_lookup_test
)
# A report needs functions, files and lines, which line tables alone give (inlined frames too);
# the full debug information would only slow the build.
debug="-O1 -gline-tables-only"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="$debug" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$debug" \
    -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld \
    -DVANTORA_TSAN=ON -DVANTORA_WERROR=ON -DVANTORA_TESTS=ON -DVANTORA_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

labels=$(IFS='|'; echo "${targets[*]}")
export TSAN_OPTIONS="halt_on_error=1 abort_on_error=1 second_deadlock_stack=1 history_size=4"
cd "$build"
ctest --output-on-failure -j 2 --timeout 300 -L "^(${labels})\$" "$@"
