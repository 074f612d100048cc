#!/usr/bin/env bash
# Runs a GUI program on its own virtual X server and session bus; both end with it.
# Xvfb picks a free display itself (-displayfd), so parallel runs never share a server, and it
# does not reset between clients (-noreset), so a test never meets a server that is restarting.
# NO_AT_BRIDGE and GIO_USE_VFS keep GTK from starting accessibility and VFS helpers on the bus.
set -euo pipefail
export NO_AT_BRIDGE=1 GIO_USE_VFS=local
work=$(mktemp -d)
xvfb_pid=
cleanup() {
    if [[ -n "$xvfb_pid" ]]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
mkfifo "$work/display"
# Tests at a screen scale (below) get a screen that holds the window at 200 %, whatever scale
# they start at.
screen=1024x768x24
[[ -z "${VANTORA_TEST_DPI:-}" ]] || screen=2048x1536x24
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
if ! read -r -t 30 number <"$work/display"; then
    echo "Xvfb did not start:" >&2
    cat "$work/xvfb.log" >&2
    exit 1
fi
export DISPLAY=":$number"
unset XAUTHORITY
# A desktop at another screen scale: VANTORA_TEST_DPI=192 is 200 %. Xft.dpi is what GLFW and GTK
# read the content scale from on X11.
if [[ -n "${VANTORA_TEST_DPI:-}" ]]; then
    echo "Xft.dpi: $VANTORA_TEST_DPI" | xrdb -merge -
fi
# Sanitizer builds name a library that keeps every library mapped until exit, so that
# LeakSanitizer can follow and name what libraries hold (tests/support/keep_libraries.c). Only
# what runs on this X server loads it. It comes before the ASan runtime, which ASan must be told to
# accept; it interposes dlclose() alone. The TLS option is the one scripts/test.sh explains, so
# that a window test run by ctest alone does not die in the leak check at exit either.
if [[ -n "${VANTORA_KEEP_LIBRARIES:-}" ]]; then
    export LD_PRELOAD="$VANTORA_KEEP_LIBRARIES${LD_PRELOAD:+:$LD_PRELOAD}"
    export ASAN_OPTIONS="verify_asan_link_order=0:intercept_tls_get_addr=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
fi
dbus-run-session -- "$@"
