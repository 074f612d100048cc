#!/usr/bin/env bash
# The Debian packages as an administrator meets them: their control fields, their files, the
# systemd unit, and the installed programs started from a throw-away root inside `unshare -n`:
# first the headless package alone (what a server installs), then with the desktop package.
# Usage: package_test.sh <build dir>. Uses $VANTORA_PACKAGE and $VANTORA_DESKTOP_PACKAGE when set
# (scripts/test.sh passes the Release packages that scripts/package.sh built and lintian checked);
# otherwise packs the build tree it is given with CPack.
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
desktop_deb=${VANTORA_DESKTOP_PACKAGE:-}
if [[ -z "$deb" || -z "$desktop_deb" ]]; then
    cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pack" >/dev/null
    deb=$(ls "$work"/pack/vantora-helper_*.deb)
    desktop_deb=$(ls "$work"/pack/vantora-helper-desktop_*.deb)
fi
echo "packages: $deb $desktop_deb"

# Each release has its own packages, built on it: the version names the release, and Debian 13
# keeps units under /usr.
release=$(. /etc/os-release && echo "$VERSION_ID")
version="1.0.6-1~deb${release}u1"
unit_dir=usr/lib/systemd/system
[[ $release == 12 ]] && unit_dir=lib/systemd/system

# Control fields: the dependencies come from the programs' libraries (shlibdeps). Debian 13
# renamed some libraries for its 64-bit time (libcurl4t64).
dependency_names() { tr ',' '\n' <<<"$1" | sed -E 's/^ *//; s/[ |].*//'; }
has_dependency() { dependency_names "$1" | grep -qxE "$2(t64)?"; }
[[ $(dpkg-deb -f "$deb" Package) == vantora-helper ]] || fail "package name"
[[ $(dpkg-deb -f "$desktop_deb" Package) == vantora-helper-desktop ]] || fail "desktop package name"
for d in "$deb" "$desktop_deb"; do
    [[ $(dpkg-deb -f "$d" Version) == "$version" ]] || fail "version of $d: not $version"
done
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libcurl4; do
    has_dependency "$depends" "$lib" || fail "Depends lacks $lib: $depends"
done
# A server installs the headless package alone: no desktop library may come along, the keyring's
# included (the headless agent keeps its secrets in secrets.json; the desktop agent links it).
desktop_library='^lib(gtk|gdk|webkit|javascriptcore|glfw|gl1|glx|egl|opengl|x11|xcb|wayland|ayatana|secret)'
if dependency_names "$depends" | grep -qE "$desktop_library"; then
    fail "the headless package depends on a desktop library: $depends"
fi
desktop_depends=$(dpkg-deb -f "$desktop_deb" Depends)
[[ ", $desktop_depends," == *", vantora-helper (= $version),"* ]] ||
    fail "the desktop package does not depend on this very vantora-helper: $desktop_depends"
for lib in libgtk-3-0 libwebkit2gtk-4.1-0 libglfw3 libayatana-appindicator3-1 libsecret-1-0; do
    has_dependency "$desktop_depends" "$lib" || fail "desktop Depends lacks $lib: $desktop_depends"
done

# The headless package alone, as on a server.
root="$work/root"
dpkg -x "$deb" "$root"
for f in usr/bin/vantora-helper \
         usr/share/man/man1/vantora-helper.1.gz \
         usr/share/doc/vantora-helper/copyright \
         usr/share/doc/vantora-helper/changelog.Debian.gz \
         "$unit_dir/vantora-helper.service"; do
    [[ -f "$root/$f" ]] || fail "missing /$f"
done
[[ -z $(dpkg-deb -c "$deb" | grep -E 'libexec|applications|icons') ]] ||
    fail "the headless package holds desktop files"
[[ -x "$root/usr/bin/vantora-helper" ]] || fail "binary not executable"
file "$root/usr/bin/vantora-helper" | grep -q 'stripped' || fail "binary not stripped"
needed=$(objdump -p "$root/usr/bin/vantora-helper" | awk '$1 == "NEEDED" { print $2 }')
if grep -E '^lib(gtk|gdk|webkit|javascriptcore|glfw|GL|OpenGL|EGL|X|xcb|wayland|ayatana)' <<<"$needed"; then
    fail "the command links a desktop library"
fi
# The manual page renders without a warning.
warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l \
    "$root/usr/share/man/man1/vantora-helper.1.gz" 2>&1 >/dev/null || true)
[[ -z "$warnings" ]] || fail "man page warnings: $warnings"

# The unit as systemd reads it once installed: a private mount namespace lays the package's
# /usr/bin over the real one, so the command it names exists; the manual page it names comes
# from the package too. Clean means no output at all (bad keys are only warned about).
unit="$root/$unit_dir/vantora-helper.service"
verify=$(unshare -m sh -c 'mount -t overlay overlay -o "lowerdir=$1/usr/bin:/usr/bin" /usr/bin &&
    MANPATH="$1/usr/share/man" SYSTEMD_LOG_LEVEL=notice systemd-analyze verify "$2"' \
    sh "$root" "$unit" 2>&1) || fail "systemd-analyze verify: $verify"
[[ -z "$verify" ]] || fail "systemd-analyze verify: $verify"
# The unit's sandbox as systemd rates it (exposure 0 to 10) stays at 2.0 or below; --threshold
# takes the rating times ten. tests/main/system_unit_test.sh checks that the agent works under it.
security=$(systemd-analyze security --offline=yes --threshold=20 "$unit" 2>&1) ||
    fail "systemd-analyze security: $(grep -v '^✓' <<<"$security")"
tail -n 1 <<<"$security"

# The installed command: its version, and a headless run that starts and ends on SIGTERM.
[[ $("$root/usr/bin/vantora-helper" --version) == 1.0.6 ]] || fail "--version"
home="$work/home"
mkdir -m 0700 -p "$home"
# A command line prefix; each step execs the next, so a background run's $! is the agent's. The
# password database gives the account this home too, where the agent keeps its lock.
in_private_network=(env -i PATH=/usr/bin:/bin:/usr/sbin:/sbin HOME="$home" TMPDIR="$home" NO_COLOR=1
                    unshare -m -n "$(dirname "$0")/../support/account_home.sh" "$home"
                    sh -c 'ip link set lo up && exec "$@"' sh)
"${in_private_network[@]}" "$root/usr/bin/vantora-helper" --headless >"$work/agent.log" 2>&1 &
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
# Work in flight when the signal came (the first discovery) may still log after the quit line.
grep -q 'INFO VantoraHelper: 종료$' "$work/agent.log" || fail "no 종료 line"

# Without the desktop package, a window run fails at once and says what to install.
status=0
"${in_private_network[@]}" "$root/usr/bin/vantora-helper" >"$work/window.out" 2>"$work/window.err" ||
    status=$?
[[ $status == 1 && ! -s "$work/window.out" ]] || fail "window run without the desktop: status $status"
grep -qx 'Error: 창을 보이려면 데스크톱 패키지(vantora-helper-desktop)가 필요합니다 — 창 없이 실행하려면 --headless 를 쓰세요' \
    "$work/window.err" || fail "window run without the desktop: $(cat "$work/window.err")"

# The desktop package on top: its programs in libexec, the menu entry and icon.
dpkg -x "$desktop_deb" "$root"
for f in usr/libexec/vantora-helper/vantora-helper-desktop \
         usr/libexec/vantora-helper/vantora-browser \
         usr/share/applications/kr.vantora.VantoraHelper.desktop \
         usr/share/icons/hicolor/256x256/apps/kr.vantora.VantoraHelper.png \
         usr/share/doc/vantora-helper-desktop/copyright \
         usr/share/doc/vantora-helper-desktop/changelog.Debian.gz; do
    [[ -f "$root/$f" ]] || fail "missing /$f"
done
for program in vantora-helper-desktop vantora-browser; do
    path="$root/usr/libexec/vantora-helper/$program"
    [[ -x "$path" ]] || fail "$program not executable"
    file "$path" | grep -q 'stripped' || fail "$program not stripped"
done
# The mini browser is a process of its own: only it links WebKitGTK, the agent does not.
[[ $(objdump -p "$root/usr/libexec/vantora-helper/vantora-browser") =~ NEEDED\ +libwebkit2gtk-4\.1 ]] ||
    fail "mini browser without WebKitGTK"
[[ ! $(objdump -p "$root/usr/libexec/vantora-helper/vantora-helper-desktop") =~ NEEDED\ +libwebkit2gtk ]] ||
    fail "the desktop agent links WebKitGTK"
file "$root/usr/share/icons/hicolor/256x256/apps/kr.vantora.VantoraHelper.png" | grep -q '256 x 256' ||
    fail "icon is not 256x256"
grep -qx 'Exec=vantora-helper' "$root/usr/share/applications/kr.vantora.VantoraHelper.desktop" ||
    fail "desktop entry does not start the installed command"
desktop-file-validate "$root/usr/share/applications/kr.vantora.VantoraHelper.desktop" ||
    fail "desktop entry does not validate"
# The command now hands a window run over to the desktop agent: with no display here, that one
# gets as far as the toolkit and fails there, and its login entry names the command.
status=0
"${in_private_network[@]}" "$root/usr/bin/vantora-helper" >"$work/window.out" 2>"$work/window.err" ||
    status=$?
[[ $status == 1 ]] || fail "window run with the desktop package: status $status"
grep -q '^Error: GTK 초기화 실패' "$work/window.err" ||
    fail "window run did not reach the desktop agent: $(cat "$work/window.err")"
grep -qx "Exec=\"$root/usr/bin/vantora-helper\"" "$home/.config/autostart/kr.vantora.VantoraHelper.desktop" ||
    fail "the login entry does not name the command"
echo "package test passed"
