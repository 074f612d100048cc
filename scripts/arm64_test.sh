#!/usr/bin/env bash
# The tests of the headless agent's modules, cross-built for arm64 and run under qemu-user:
# builds the arm64 package first (scripts/package.sh --arch arm64), then these test programs in
# the same tree, so that they test the very objects the package holds (Debian's arm64 flags,
# -O2), and runs them with ctest, which starts each through qemu-aarch64-static. No sanitizer:
# their run-times are not built for qemu-user. Prints the package's path last, like package.sh.
#   scripts/arm64_test.sh [ctest args...]   (as root; $JOBS compiles at once, default every core)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-package-arm64"

"$root/scripts/setup.sh" --test >&2
"$root/scripts/setup.sh" --arm64 >&2
deb=$("$root/scripts/package.sh" --arch arm64 "$build")

# What runs without a desktop: no window, tray or keyring test, and not desktop_proxy_test: only
# the desktop agent asks GNOME's proxy settings, through glib-networking's GIO module, which is
# not installed for arm64 (a headless agent takes the *_proxy variables, which proxy_test covers).
# The agent's own tests at the end start the arm64 agent, which the kernel hands to qemu as well
# (binfmt_misc).
targets=(
    text_test log_test runtime_test files_test
    config_test config_file_secret_store_test
    https_peer_test http_client_test url_test proxy_test
    public_ip_test name_resolver_test endpoints_test
    platform_test login_item_test
    snmp_codec_test snmp_usm_crypto_test snmp_v3_message_test snmp_walker_test snmp_reader_test
    socketio_client_test socket_link_test report_test
    equipment_records_test equipment_server_list_test equipment_scanner_test
    equipment_collector_test equipment_report_delivery_test
    cloud_account_test cloud_poller_test ftp_test ftp_service_test
    autostart_control_test
    status_text_test status_commands_test
    headless_test status_test instance_test name_lookup_test
)
cmake -S "$root" -B "$build" -DVANTORA_TESTS=ON >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target "${targets[@]}" >&2

labels=$(IFS='|'; echo "${targets[*]}")
(cd "$build" && ctest --output-on-failure -j 2 --timeout 600 -L "^(${labels})\$" "$@" >&2)
echo "$deb"
