#!/bin/sh
# Runs a command where another account got to /tmp first. Start it with `unshare -n -m` (its own
# network and mount namespaces): /tmp is then replaced, for this namespace only, by a fresh
# tmpfs in which account 65534 holds what an attacker would leave for the agent:
#   - kr.vantorahelper.agent.lock, mode 0666, locked with flock for as long as the command runs;
#   - kr.vantorahelper.agent.sock, listening, copying whatever it is sent to /tmp/received;
#   - kr.vantorahelper-<uid>, the per-user folder name of the caller's uid, 0700 and its own.
# The folders to keep (the caller's home, the source and build trees), which may well be under
# the real /tmp, stay where they were.
# Usage: taken_tmp.sh <folder to keep>... -- <command> [args...]
set -eu
ip link set lo up
mount -t tmpfs tmpfs /mnt
i=0
for keep in "$@"; do
    shift
    [ "$keep" != "--" ] || break
    case "$keep" in /tmp/*) ;; *) continue ;; esac
    mkdir "/mnt/$i"
    mount --bind "$keep" "/mnt/$i"
    echo "$keep" >"/mnt/$i.path"
    i=$((i + 1))
done
mount -t tmpfs -o mode=1777 tmpfs /tmp
# Shorter paths first: a kept folder inside another goes back into it.
for n in $(for f in /mnt/*.path; do [ -e "$f" ] || continue; echo "$(wc -c <"$f") ${f%.path}"; done |
           sort -n | cut -d' ' -f2); do
    target=$(cat "$n.path")
    mkdir -p "$target"
    mount --move "$n" "$target"
done

uid=$(id -u)
setpriv --reuid=65534 --regid=65534 --clear-groups sh -c '
    umask 0
    : > /tmp/kr.vantorahelper.agent.lock
    mkdir -m 0700 "/tmp/kr.vantorahelper-$1"
    exec flock /tmp/kr.vantorahelper.agent.lock /usr/bin/python3 -c "
import socket
s = socket.socket(socket.AF_UNIX)
s.bind(\"/tmp/kr.vantorahelper.agent.sock\")
s.listen(8)
while True:
    c, _ = s.accept()
    with open(\"/tmp/received\", \"ab\") as out:
        out.write(c.recv(4096))
    c.close()
"' sh "$uid" &
i=0
until [ -S /tmp/kr.vantorahelper.agent.sock ]; do
    i=$((i + 1))
    [ "$i" -lt 100 ] || { echo "taken_tmp.sh: the other account's socket did not appear" >&2; exit 1; }
    sleep 0.1
done
exec "$@"
