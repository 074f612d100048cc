# Sourced by the scripts that build throw-away roots as root (system_unit_test.sh) and by the test
# of this function. Bash.

# remove_work FOLDER: removes a work folder whose tree may hold mounts: a tmpfs root, and the
# binds of host folders (/dev/shm, /proc, /sys) that mmdebstrap or systemd-nspawn make inside it
# and leave behind when they are killed. Removing through such a bind would empty the host's own
# folder, and `rm --one-file-system` alone does not stop that: a bind of a folder on the same file
# system is the same device. So every mount below the folder is unmounted, recursively, and while
# findmnt still lists one (busy, say), nothing is removed: the status is then 1 and the mounts are
# named on standard error.
remove_work() {
    local folder
    [[ -n "${1:-}" && -d "$1" ]] || return 0
    folder=$(realpath -e -- "$1") || return 1
    local mounts
    # Deepest first; a mount that went with its parent's recursive unmount fails quietly.
    mounts=$(mounts_below "$folder" | sort -r)
    while IFS= read -r mount; do
        [[ -z "$mount" ]] || umount -R -- "$mount" 2>/dev/null || true
    done <<<"$mounts"
    mounts=$(mounts_below "$folder")
    if [[ -n "$mounts" ]]; then
        echo "not removing $folder: still mounted below it:" >&2
        echo "$mounts" >&2
        return 1
    fi
    rm -rf --one-file-system -- "$folder"
}

# mounts_below FOLDER: the mount points at or below FOLDER (a real path), one a line.
mounts_below() {
    local folder=$1 target
    # -r writes a space or another odd byte in a path as \x20; a work folder from mktemp has none.
    findmnt -rn -o TARGET | while IFS= read -r target; do
        if [[ "$target" == "$folder" || "$target" == "$folder"/* ]]; then
            printf '%s\n' "$target"
        fi
    done
}
