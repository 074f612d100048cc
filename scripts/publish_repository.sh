#!/usr/bin/env bash
# Publishes built packages in a signed apt repository with reprepro: one distribution per Debian
# release (bookworm for ~deb12u packages, trixie for ~deb13u), component main, amd64 and arm64,
# signed with the given key (InRelease and Release.gpg). Origin "Vantora" and Label "Vantora
# Helper" are what unattended-upgrades matches (README: "Updates from the repository").
#
# Usage: scripts/publish_repository.sh --key FINGERPRINT [--gnupghome DIR] REPOSITORY DEB...
#   REPOSITORY keeps reprepro's settings and database (conf/, db/) and the tree to serve,
#   REPOSITORY/public: dists/, pool/ and vantora-helper.gpg, the public key for Signed-By. A
#   later run adds to it: a newer revision replaces the older one (reprepro 5.3 keeps one version
#   of each package per distribution and architecture). The secret key must be in the
#   keyring of --gnupghome (default: $GNUPGHOME, else ~/.gnupg) and need no passphrase prompt.
# Prints the served folder last. Needs reprepro and gnupg (scripts/setup.sh --test).
set -euo pipefail

usage() {
    echo "usage: scripts/publish_repository.sh --key FINGERPRINT [--gnupghome DIR] REPOSITORY DEB..." >&2
    exit 2
}
key=
while [[ $# -gt 0 ]]; do
    case "$1" in
        --key) [[ $# -ge 2 ]] || usage; key=$2; shift 2 ;;
        --gnupghome) [[ $# -ge 2 ]] || usage; export GNUPGHOME=$2; shift 2 ;;
        --) shift; break ;;
        -*) usage ;;
        *) break ;;
    esac
done
[[ -n "$key" && $# -ge 2 ]] || usage
repository=$1
shift
fail() { echo "publish_repository.sh: $*" >&2; exit 1; }

# A fingerprint, not a name or a short ID, so that the signing key cannot be another one that
# happens to match.
key=${key// /}
[[ $key =~ ^[0-9A-Fa-f]{40}$ ]] || fail "--key wants the signing key's 40-digit fingerprint"
gpg --batch --list-secret-keys "$key" >/dev/null 2>&1 ||
    fail "no secret key $key in ${GNUPGHOME:-~/.gnupg}"

# Each package goes to the distribution of the release it was built for, read from its version.
declare -A suite_of
for deb in "$@"; do
    [[ -f "$deb" ]] || fail "no package at $deb"
    version=$(dpkg-deb -f "$deb" Version)
    case "$version" in
        *~deb12u*) suite_of[$deb]=bookworm ;;
        *~deb13u*) suite_of[$deb]=trixie ;;
        *) fail "$deb: version $version names no Debian release (~deb12u or ~deb13u)" ;;
    esac
    architecture=$(dpkg-deb -f "$deb" Architecture)
    [[ $architecture == amd64 || $architecture == arm64 ]] ||
        fail "$deb: architecture $architecture is neither amd64 nor arm64"
done

mkdir -p "$repository/conf" "$repository/public"
conf="$repository/conf"
# Rewritten on every run, so that a changed key or description takes effect at the next export.
: >"$conf/distributions.new"
for pair in bookworm:12 trixie:13; do
    cat >>"$conf/distributions.new" <<DIST
Origin: Vantora
Label: Vantora Helper
Codename: ${pair%%:*}
Architectures: amd64 arm64
Components: main
Description: Vantora Helper agent for Debian ${pair#*:}
SignWith: $key

DIST
done
mv "$conf/distributions.new" "$conf/distributions"
# The database outside the served tree: only dists/ and pool/ are published.
cat >"$conf/options" <<'OPTIONS'
outdir +b/public
OPTIONS

reprepro_run() { reprepro --basedir "$repository" --silent "$@"; }
for deb in "$@"; do
    reprepro_run includedeb "${suite_of[$deb]}" "$deb" ||
        fail "reprepro did not take $deb (it refuses a version it holds with other contents)"
done
# Also the distributions that got no package this time, so that both have signed indexes.
reprepro_run export

gpg --batch --export "$key" >"$repository/public/vantora-helper.gpg.new"
mv "$repository/public/vantora-helper.gpg.new" "$repository/public/vantora-helper.gpg"
# What apt will check: every InRelease signed by this key.
for suite in bookworm trixie; do
    gpgv --keyring "$repository/public/vantora-helper.gpg" \
        "$repository/public/dists/$suite/InRelease" 2>/dev/null ||
        fail "dists/$suite/InRelease does not verify with the exported key"
done
realpath "$repository/public"
