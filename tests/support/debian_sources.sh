# Sourced by the scripts that make Debian roots with mmdebstrap.
#
# debian_sources SUITE: the apt source lines for a root of SUITE (bookworm, trixie), one per line:
# "deb <mirror> SUITE main", with -updates and -security where this machine's apt has them for its
# own release. The mirrors are those this machine's apt already uses, so a root needs no other
# network access than the machine's own installs.
debian_sources() {
    local want=$1 own uri suite
    own=$(. /etc/os-release && echo "$VERSION_CODENAME")
    apt-get indextargets --no-release-info --format '$(REPO_URI) $(RELEASE)' \
        'Created-By: Packages' 'Target-Of: deb' |
        while read -r uri suite; do
            case "$suite" in
                "$own") echo "deb $uri $want main" ;;
                "$own-updates") echo "deb $uri $want-updates main" ;;
                "$own-security") echo "deb $uri $want-security main" ;;
            esac
        done | sort -u
}
