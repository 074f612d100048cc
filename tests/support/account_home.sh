#!/bin/sh
# Runs a command as if the password database gave the caller's account the home <home>: the
# agent finds its instance folder (lock and control socket) through that database, never through
# $HOME, so this is what gives each test's agents a place of their own. Start it in a mount
# namespace of its own (`unshare -m`): /etc/passwd is replaced there only, by a copy in <home>.
# Usage: account_home.sh <home> <command> [args...]
set -eu
home=$1
shift
uid=$(id -u)
awk -F: -v OFS=: -v uid="$uid" -v home="$home" '$3 == uid { $6 = home } { print }' \
    /etc/passwd >"$home/.passwd"
mount --make-rprivate /
mount --bind "$home/.passwd" /etc/passwd
exec "$@"
