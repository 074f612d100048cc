#!/usr/bin/env bash
# The Debian package as an administrator meets it: its control fields, its files, the systemd
# unit, and the installed binary started from a throw-away root inside `unshare -n`.
# Usage: package_test.sh <build dir>. Uses $VANTORA_PACKAGE when set (scripts/test.sh passes the
# Release package that scripts/package.sh built and lintian checked); otherwise packs the build
# tree it is given with CPack.
set -euo pipefail
build=$1
work=$(mktemp -d)
agent_pid=
cleanup() {
    if [[ -n "$agent_pid" ]]; then kill -KILL "$agent_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

deb=${VANTORA_PACKAGE:-}
if [[ -z "$deb" ]]; then
    cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pack" >/dev/null
    deb=$(ls "$work"/pack/vantora-helper_*.deb)
fi
echo "package: $deb"

# Control fields: the dependencies come from the binary's libraries (shlibdeps).
[[ $(dpkg-deb -f "$deb" Package) == vantora-helper ]] || fail "package name"
[[ $(dpkg-deb -f "$deb" Version) == 1.0.6 ]] || fail "version"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libcurl4 libsecret-1-0 libgtk-3-0 libwebkit2gtk-4.1-0; do
    [[ "$depends" == *"$lib "* || "$depends" == *"$lib," || "$depends" == *"$lib" ]] ||
        fail "Depends lacks $lib: $depends"
done

root="$work/root"
dpkg -x "$deb" "$root"
for f in usr/bin/vantora-helper \
         usr/share/applications/kr.vantora.VantoraHelper.desktop \
         usr/share/icons/hicolor/256x256/apps/kr.vantora.VantoraHelper.png \
         usr/share/man/man1/vantora-helper.1.gz \
         usr/share/doc/vantora-helper/copyright \
         usr/share/doc/vantora-helper/changelog.gz \
         lib/systemd/system/vantora-helper.service; do
    [[ -f "$root/$f" ]] || fail "missing /$f"
done
[[ -x "$root/usr/bin/vantora-helper" ]] || fail "binary not executable"
file "$root/usr/bin/vantora-helper" | grep -q 'stripped' || fail "binary not stripped"
# The mini browser is a process of its own: only it links WebKitGTK, the agent does not.
browser="$root/usr/libexec/vantora-helper/vantora-browser"
[[ -x "$browser" ]] || fail "mini browser program missing or not executable"
file "$browser" | grep -q 'stripped' || fail "mini browser program not stripped"
[[ $(objdump -p "$browser") =~ NEEDED\ +libwebkit2gtk-4\.1 ]] || fail "mini browser without WebKitGTK"
[[ ! $(objdump -p "$root/usr/bin/vantora-helper") =~ NEEDED\ +libwebkit2gtk ]] ||
    fail "the agent links WebKitGTK"
file "$root/usr/share/icons/hicolor/256x256/apps/kr.vantora.VantoraHelper.png" | grep -q '256 x 256' ||
    fail "icon is not 256x256"
grep -qx 'Exec=vantora-helper' "$root/usr/share/applications/kr.vantora.VantoraHelper.desktop" ||
    fail "desktop entry does not start the installed command"
desktop-file-validate "$root/usr/share/applications/kr.vantora.VantoraHelper.desktop" ||
    fail "desktop entry does not validate"
# The manual page renders without a warning.
warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l \
    "$root/usr/share/man/man1/vantora-helper.1.gz" 2>&1 >/dev/null || true)
[[ -z "$warnings" ]] || fail "man page warnings: $warnings"

# The unit as systemd reads it once installed: a private mount namespace lays the package's
# /usr/bin over the real one, so the command it names exists; the manual page it names comes
# from the package too. Clean means no output at all (bad keys are only warned about).
verify=$(unshare -m sh -c 'mount -t overlay overlay -o "lowerdir=$1/usr/bin:/usr/bin" /usr/bin &&
    MANPATH="$1/usr/share/man" SYSTEMD_LOG_LEVEL=notice \
    systemd-analyze verify "$1/lib/systemd/system/vantora-helper.service"' sh "$root" 2>&1) ||
    fail "systemd-analyze verify: $verify"
[[ -z "$verify" ]] || fail "systemd-analyze verify: $verify"
# The unit's sandbox as systemd rates it (exposure 0 to 10) stays at 2.0 or below; --threshold
# takes the rating times ten. tests/main/system_unit_test.sh checks that the agent works under it.
security=$(systemd-analyze security --offline=yes --threshold=20 \
    "$root/lib/systemd/system/vantora-helper.service" 2>&1) ||
    fail "systemd-analyze security: $(grep -v '^✓' <<<"$security")"
tail -n 1 <<<"$security"

# The installed binary: its version, and a headless run that starts and ends on SIGTERM.
[[ $("$root/usr/bin/vantora-helper" --version) == 1.0.6 ]] || fail "--version"
home="$work/home"
mkdir -m 0700 -p "$home"  # its private runtime folder too (TMPDIR)
env -i PATH=/usr/bin:/bin HOME="$home" TMPDIR="$home" NO_COLOR=1 \
    unshare -n sh -c 'ip link set lo up && exec "$0" --headless' "$root/usr/bin/vantora-helper" \
    >"$work/agent.log" 2>&1 &
agent_pid=$!
for _ in $(seq 100); do
    grep -q 'INFO VantoraHelper: Vantora Mac Agent v1.0.6 시작' "$work/agent.log" && break
    sleep 0.1
done
grep -q 'INFO VantoraHelper: Vantora Mac Agent v1.0.6 시작' "$work/agent.log" ||
    { cat "$work/agent.log" >&2; fail "no start line"; }
for _ in $(seq 100); do
    [[ -f "$home/.config/kr.vantora.VantoraHelper/config.json" ]] && break
    sleep 0.1
done
kill -TERM "$agent_pid"
status=0
wait "$agent_pid" || status=$?
agent_pid=
cat "$work/agent.log"
[[ $status == 0 ]] || fail "exit status $status after SIGTERM"
tail -n 1 "$work/agent.log" | grep -q 'INFO VantoraHelper: 종료$' || fail "no 종료 line"
echo "package test passed"
