# Sourced by the package tests that publish the headless package in a signed apt repository
# (tests/packaging/). Bash.

# throwaway_key GNUPGHOME: makes a keyring in the folder GNUPGHOME with a new signing key that
# needs no passphrase and expires in a day, and prints its fingerprint.
throwaway_key() {
    local home=$1
    install -d -m 0700 "$home"
    GNUPGHOME=$home gpg --batch --quiet --passphrase '' \
        --quick-gen-key 'Vantora test repository <test@vantora.invalid>' ed25519 sign 1d 2>/dev/null
    GNUPGHOME=$home gpg --batch --with-colons --list-secret-keys 2>/dev/null |
        awk -F: '$1 == "fpr" { print $10; exit }'
}

# repack_revision DEB N FOLDER: the same package with Debian revision N (1.0.6-1~deb12u1 with N=3
# becomes 1.0.6-3~deb12u1), written to FOLDER; prints its path. The files and maintainer scripts
# are DEB's own, so an upgrade to it changes nothing but the version: what it tests is the
# upgrade path itself, without a second build.
repack_revision() {
    local deb=$1 revision=$2 folder=$3 version new tree
    version=$(dpkg-deb -f "$deb" Version)
    [[ $version =~ ^(.+)-[0-9]+(~deb[0-9]+u[0-9]+)$ ]] ||
        { echo "repack_revision: unexpected version $version" >&2; return 1; }
    new="${BASH_REMATCH[1]}-$revision${BASH_REMATCH[2]}"
    tree=$(mktemp -d)
    dpkg-deb -R "$deb" "$tree/package"
    sed -i "s/^Version: .*/Version: $new/" "$tree/package/DEBIAN/control"
    local out
    out="$folder/$(dpkg-deb -f "$deb" Package)_${new}_$(dpkg-deb -f "$deb" Architecture).deb"
    dpkg-deb -Zxz --root-owner-group -b "$tree/package" "$out" >/dev/null
    rm -rf "$tree"
    echo "$out"
}

# package_suite DEB: the Debian release DEB was built for, from its version: bookworm for
# ~deb12u, trixie for ~deb13u; nothing, and status 1, for another.
package_suite() {
    case "$(dpkg-deb -f "$1" Version)" in
        *~deb12u*) echo bookworm ;;
        *~deb13u*) echo trixie ;;
        *) return 1 ;;
    esac
}

# package_dependencies DEB: the names of the packages DEB depends on, comma-separated (versions
# and alternatives dropped), for a root that has to install DEB later without a Debian mirror.
package_dependencies() {
    dpkg-deb -f "$1" Depends | sed -e 's/([^)]*)//g' -e 's/|[^,]*//g' -e 's/[[:space:]]//g'
}
