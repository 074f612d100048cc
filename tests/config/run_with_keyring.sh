#!/usr/bin/env bash
# Runs a command with a private session bus and an unlocked gnome-keyring in a throw-away HOME.
set -euo pipefail
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
exec dbus-run-session -- bash -c '
    eval "$(printf "test\n" | gnome-keyring-daemon --unlock --components=secrets)"
    trap "kill \$GNOME_KEYRING_PID 2>/dev/null || true" EXIT
    "$@"' bash "$@"
