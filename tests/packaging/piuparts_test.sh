#!/usr/bin/env bash
# piuparts on the headless package in its Debian release (12 or 13): install and purge in a clean
# chroot, then the upgrade from the version in the signed repository of
# scripts/publish_repository.sh (DEB as built, 1.0.6-1~deb12u1) to the same build repacked with
# the next Debian revision (1.0.6-2~deb12u1), and purge again. piuparts checks that the
# maintainer scripts succeed, that the purge leaves no file behind and that nothing is left
# running. The chroot's apt reaches the Debian mirror this machine's apt uses (for the package's
# dependencies); the repository is a folder bound into the chroot (file://), read with the
# throw-away key as Signed-By. No agent runs: piuparts' policy-rc.d refuses every start and the
# chroot has no systemd running. Prints the time of each step.
# Usage: tests/packaging/piuparts_test.sh DEB   (as root; DEB: an amd64 headless package,
# ~deb12u1 from scripts/package.sh or ~deb13u1 from scripts/release_check.sh). The base
# tarball's packages come from and go to the apt cache build-release-check/apt, shared with
# scripts/release_check.sh; piuparts' log of a passed run stays in
# build-release-check/piuparts-<suite>.log.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
project=$(cd "$here/../.." && pwd)
if [[ $# -ne 1 || ! -f "$1" ]]; then
    echo "usage: tests/packaging/piuparts_test.sh DEB" >&2
    exit 2
fi
deb=$(realpath "$1")
source "$project/tests/support/debian_roots.sh"
source "$project/tests/support/apt_repository.sh"

work=$(mktemp -d)
cleanup() {
    [[ -d "$work/gnupg" ]] && GNUPGHOME="$work/gnupg" gpgconf --kill all 2>/dev/null || true
    # piuparts unmounts its chroot's binds itself, even on failure; a chroot it could not clean
    # is left for a look rather than removed through a bind.
    if findmnt -rn -o TARGET | grep -q "^$work/"; then
        echo "left $work: something is still mounted below it" >&2
    else
        rm -rf --one-file-system "$work"
    fi
}
trap cleanup EXIT
trap 'exit 1' TERM INT
started=$SECONDS
step_started=$SECONDS
step_name=
step() {
    if [[ -n "$step_name" ]]; then
        echo "  $step_name: $((SECONDS - step_started)) s"
    fi
    step_name=$1
    step_started=$SECONDS
    [[ -z "$step_name" ]] || echo "piuparts test ($((SECONDS - started)) s): $step_name"
}
fail() {
    echo "FAIL ($step_name): $*" >&2
    exit 1
}

suite=$(package_suite "$deb") || fail "$deb is for neither Debian 12 nor 13"
[[ $(dpkg-deb -f "$deb" Architecture) == amd64 ]] || fail "$deb is not for amd64"
kept_log="$project/build-release-check/piuparts-$suite.log"

step "repository with $(dpkg-deb -f "$deb" Version) and the next revision"
export GNUPGHOME="$work/gnupg"
key=$(throwaway_key "$GNUPGHOME")
repository="$work/repository"
"$project/scripts/publish_repository.sh" --key "$key" "$repository" "$deb" >/dev/null
mkdir "$work/packages"
next=$(repack_revision "$deb" 2 "$work/packages")
public="$repository/public"

step "base tarball ($suite, minbase)"
mapfile -t mirrors < <(debian_sources "$suite")
[[ ${#mirrors[@]} -gt 0 ]] || fail "no Debian entry in this machine's apt sources"
# piuparts writes the chroot's sources itself from one mirror, for the release alone: the
# release's own line is that mirror, and -updates and -security join as extra lines.
mirror=
extra=()
for line in "${mirrors[@]}"; do
    read -r _ uri line_suite _ <<<"$line"
    if [[ $line_suite == "$suite" ]]; then
        mirror=$uri
    else
        extra+=(--extra-repo="$line")
    fi
done
[[ -n "$mirror" ]] || fail "no $suite mirror in: ${mirrors[*]}"
mmdebstrap_cached "$project/build-release-check/apt" 300 --variant=minbase \
    "$suite" "$work/base.tar.gz" "${mirrors[@]}" >"$work/mmdebstrap.log" 2>&1 ||
    { cat "$work/mmdebstrap.log" >&2; fail "mmdebstrap"; }

mkdir -p "$project/build-release-check"
: >"$kept_log"
# run_piuparts NAME [piuparts options...]: one piuparts run on the repacked package, its log
# appended to the one kept.
run_piuparts() {
    local name=$1 log="$work/piuparts-$1.log"
    shift
    # Debian 13's debconf leaves its folder tmp.ci behind once apt preconfigures any package (here
    # the dependencies): Debian 12's piuparts, older than that, does not know to ignore it.
    if ! piuparts --distribution="$suite" --mirror="$mirror" --basetgz="$work/base.tar.gz" \
        --tmpdir="$work" --bindmount="$public" "${extra[@]}" \
        --ignore=/var/cache/debconf/tmp.ci/ \
        --extra-repo="deb [signed-by=$public/vantora-helper.gpg] file://$public $suite main" \
        --log-file="$log" "$@" "$next" >"$work/piuparts-$name.out" 2>&1; then
        cat "$log" >>"$kept_log" 2>/dev/null || true
        tail -n 80 "$log" >&2
        fail "piuparts (whole log: $kept_log)"
    fi
    cat "$log" >>"$kept_log"
    grep -E " (PASS|WARN|INFO: Can't)" "$log" | sed 's/^[0-9.ms]* /  piuparts: /'
}

step "piuparts: install, remove, purge; upgrade from the repository, remove, purge"
run_piuparts upgrade
# The upgrade test must have run: it is skipped when the package is not in any repository.
grep -q "PASS: Installation, upgrade and purging tests" "$work/piuparts-upgrade.log" ||
    fail "piuparts did not test the upgrade"

# Apart, because this option also removes the old version before the upgrade test installs the
# new one, which would no longer be an upgrade.
step "piuparts: install, remove, install again, reinstall, remove, purge"
run_piuparts reinstall --install-remove-install --no-upgrade-test

step ""
echo "piuparts test passed after $((SECONDS - started)) s"
