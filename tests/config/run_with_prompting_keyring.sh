#!/usr/bin/env bash
# Runs a command with a Secret Service that wants to ask the user: a private session bus on which
# gnome-keyring is D-Bus-activated with a locked login keyring (holding the agent's FTP password),
# and whose prompter never answers, as on a desktop after an automatic login.
set -euo pipefail
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

# The login keyring, created unlocked with one item; it is locked again when this bus (and with
# it the daemon) ends.
dbus-run-session -- bash -c '
    eval "$(printf "test\n" | gnome-keyring-daemon --unlock --components=secrets)"
    printf "stored password" | secret-tool store --label=seed \
        xdg:schema kr.vantora.VantoraHelper.FtpPassword account ftp_info' >/dev/null 2>&1
test -f "$XDG_DATA_HOME/keyrings/login.keyring"

services="$home/services"
mkdir -p "$services"
# Services started by the bus get no output of ours: a prompter left running must not keep the
# test runner's pipes open.
cat >"$home/keyring.sh" <<SCRIPT
#!/bin/sh
exec $(command -v gnome-keyring-daemon) --start --foreground --components=secrets </dev/null >/dev/null 2>&1
SCRIPT
# The prompter is started but never takes its name: every prompt waits.
cat >"$home/prompter.sh" <<SCRIPT
#!/bin/sh
exec $(command -v sleep) 60 </dev/null >/dev/null 2>&1
SCRIPT
chmod +x "$home/keyring.sh" "$home/prompter.sh"
printf '[D-BUS Service]\nName=org.freedesktop.secrets\nExec=%s\n' "$home/keyring.sh" \
    >"$services/org.freedesktop.secrets.service"
for name in SystemPrompter PrivatePrompter; do
    printf '[D-BUS Service]\nName=org.gnome.keyring.%s\nExec=%s\n' "$name" "$home/prompter.sh" \
        >"$services/org.gnome.keyring.$name.service"
done
# The bus listens on a socket in the file system, not an abstract one: a test that moves into a
# network namespace of its own still reaches it.
cat >"$home/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$home</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
  <limit name="service_start_timeout">600000</limit>
</busconfig>
CONF
export VANTORA_PROMPTING_KEYRING=1
dbus-run-session --config-file="$home/bus.conf" -- "$@"
