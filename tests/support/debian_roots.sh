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

# mmdebstrap_cached CACHE SECONDS [mmdebstrap arguments...]: mmdebstrap, ended after SECONDS, with
# the packages it downloads taken from and kept in the folder CACHE, so that a later root
# downloads only what changed.
mmdebstrap_cached() {
    local cache=$1 limit=$2
    shift 2
    mkdir -p "$cache"
    timeout -k 10 "$limit" mmdebstrap --quiet \
        --setup-hook='mkdir -p "$1/var/cache/apt/archives"' \
        --setup-hook="sync-in $cache /var/cache/apt/archives" \
        --customize-hook="sync-out /var/cache/apt/archives $cache" "$@"
}
