#!/usr/bin/env bash
# remove_work (remove_work.sh) on work folders as a killed mmdebstrap leaves them: a tmpfs root
# with a bind of a host folder inside it. The host folder's file must survive, both when the
# mounts can be taken away (then the whole work folder goes) and when one is busy (then nothing
# is removed). Runs in a mount namespace of its own, so nothing it mounts is seen outside it.
set -euo pipefail
if [[ -z "${VANTORA_REMOVE_WORK_NAMESPACE:-}" ]]; then
    namespace=(unshare --mount --propagation private)
    [[ $(id -u) == 0 ]] || namespace+=(--map-root-user)
    if ! "${namespace[@]}" true 2>/dev/null; then
        echo "skipped: no mount namespace for this user"
        exit 77
    fi
    VANTORA_REMOVE_WORK_NAMESPACE=1 exec "${namespace[@]}" "$0" "$@"
fi
source "$(dirname "$0")/remove_work.sh"
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
base=$(mktemp -d)
host="$base/host"
mkdir "$host"
echo kept >"$host/sentinel"

# new_work N: work folder N with a root on tmpfs, the host folder bound into it as /dev/shm.
new_work() {
    work="$base/work$1"
    mkdir -p "$work/root"
    mount -t tmpfs tmpfs "$work/root"
    mkdir -p "$work/root/dev/shm"
    mount --bind "$host" "$work/root/dev/shm"
    echo root >"$work/root/file"
}
sentinel_kept() {
    [[ $(cat "$host/sentinel" 2>/dev/null) == kept ]] || fail "$1: the host folder's file is gone"
}

new_work 1
remove_work "$work" || fail "mounts that could go stopped the removal"
[[ ! -e "$work" ]] || fail "the work folder is still there"
sentinel_kept "after the removal"

# The bind is busy while this shell holds a file open in it: it cannot be unmounted.
new_work 2
exec 3<"$work/root/dev/shm/sentinel"
if remove_work "$work" 2>"$base/refused"; then
    fail "removed a folder with a busy mount below it"
fi
grep -q "still mounted below it" "$base/refused" || fail "no word of the mounts: $(cat "$base/refused")"
[[ -f "$work/root/file" ]] || fail "removed files although a mount stayed"
sentinel_kept "after a refused removal"
exec 3<&-
remove_work "$work" || fail "the mount that was busy stopped the removal"
sentinel_kept "after the second removal"

rm -rf --one-file-system "$base"
echo "remove_work kept the host folder's file"
