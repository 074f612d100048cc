#!/usr/bin/env bash
# Runs a GUI test binary on its own virtual X server and session bus; both end with it.
# -noreset: the server stays up between test cases, when for a moment no client is connected.
# NO_AT_BRIDGE and GIO_USE_VFS keep GTK from starting accessibility and VFS helpers on the bus.
set -euo pipefail
export NO_AT_BRIDGE=1 GIO_USE_VFS=local
exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp -noreset" dbus-run-session -- "$@"
