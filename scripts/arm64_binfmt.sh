#!/usr/bin/env bash
# Lets this kernel run arm64 programs through qemu-user (run as root): mounts binfmt_misc when it
# is not, and registers qemu-aarch64-static from the qemu-user-static package's binfmt.d entry.
# The registration lasts until the next boot, so CI runs this before every arm64 test; it does
# nothing when the entry is already there. Needs scripts/setup.sh --arm64.
set -euo pipefail
misc=/proc/sys/fs/binfmt_misc
entry=/usr/lib/binfmt.d/qemu-aarch64.conf

if [[ ! -e $misc/register ]]; then
    mount -t binfmt_misc binfmt_misc "$misc"
fi
if [[ ! -e $misc/qemu-aarch64 ]]; then
    if [[ ! -f $entry ]]; then
        echo "arm64_binfmt: $entry is missing (qemu-user-static)" >&2
        exit 1
    fi
    # One registration line; the F flag opens the interpreter now, so a program run in a chroot
    # or another mount namespace (the arm64 root) finds it without a copy there.
    grep -v -E '^\s*(#|$)' "$entry" | head -n 1 >"$misc/register"
fi
if [[ $(head -n 1 "$misc/qemu-aarch64") != enabled ]]; then
    echo 1 >"$misc/qemu-aarch64"
fi
