# SPDX-License-Identifier: GPL-3.0-or-later
# shellcheck shell=bash
# A new Debian 12 root as debootstrap makes it (minbase, with sudo and nothing else) from the package mirror of this
# machine's apt sources, kept as a tarball in a cache folder outside the checkout (VELMORA_FRESH_CACHE, default
# /var/cache/velmora-fresh) and reused while the mirror and the package lists of scripts/install-deps.sh stay the
# same. Source it after tests/lib/common.sh; call fresh_root_tarball NAME CHECKOUT WORK.

fresh_suite=bookworm

# Prints "URI SUITE COMPONENT..." for every deb entry of apt's sources, one-line (.list) and deb822 (.sources).
apt_entries() {
    local file
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$file" ] || continue
        sed -E 's/#.*//; s/\[[^]]*\]//' "$file" | awk '$1 == "deb" { $1 = ""; print substr($0, 2) }'
    done
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] || continue
        # Stanzas are separated by empty lines; each gives URIs, Suites and Components lists.
        awk '
            function flush() {
                if (types ~ /(^| )deb( |$)/ && enabled != "no")
                    for (u = 1; u <= nu; u++) for (s = 1; s <= ns; s++) print uri[u], suite[s], components
                types = ""; enabled = ""; nu = 0; ns = 0; components = ""
            }
            /^[ \t]*#/ { next }
            /^[ \t]*$/ { flush(); next }
            {
                key = tolower($1); sub(/:$/, "", key); $1 = ""; value = substr($0, 2)
                if (key == "types") types = value
                else if (key == "enabled") enabled = tolower(value)
                else if (key == "uris") nu = split(value, uri, " ")
                else if (key == "suites") ns = split(value, suite, " ")
                else if (key == "components") components = value
            }
            END { flush() }
        ' "$file"
    done
}

# fresh_root_tarball NAME CHECKOUT WORK: makes (or finds in the cache) the tarball of a fresh root for the package
# lists of CHECKOUT, debootstrapping in the folder WORK when it must; sets fresh_tarball (the tarball) and
# fresh_archives (the cache of the packages apt fetched, for the roots to share). Ends the runner NAME through
# fail_setup when it cannot.
fresh_root_tarball() {
    local name=$1 checkout=$2 work=$3 entries mirror package_lists key cache made
    entries=$(apt_entries | awk -v suite="$fresh_suite" '$2 == suite || index($2, suite "-") == 1')
    mirror=$(awk -v suite="$fresh_suite" '$2 == suite { print $1; exit }' <<<"$entries")
    [ -n "$mirror" ] || fail_setup "$name" "no deb entry for $fresh_suite in this machine's apt sources"
    echo "$name: the mirror of this machine's apt sources: $mirror"

    # The key: what goes into the root and what it will be asked to install.
    package_lists=$(sed -n '/^build_packages=(/,/^)/p; /^test_packages=(/,/^)/p' "$checkout/scripts/install-deps.sh")
    [ -n "$package_lists" ] || fail_setup "$name" "no package lists in scripts/install-deps.sh"
    key=$(printf '%s\n' "debootstrap --variant=minbase --include=sudo $fresh_suite $mirror" "$entries" \
        "$package_lists" | sha256sum | cut -c1-16)
    cache=${VELMORA_FRESH_CACHE:-/var/cache/velmora-fresh}
    fresh_tarball=$cache/root-$key.tar.gz
    fresh_archives=$cache/archives
    mkdir -p "$cache" "$fresh_archives/partial"

    if [ -s "$fresh_tarball" ]; then
        echo "$name: reusing $fresh_tarball"
        return 0
    fi
    echo "$name: making a new Debian $fresh_suite root with debootstrap (about a minute; log in the work folder)"
    # A cache of other lists is of no more use: the key names the lists it was made for. A part-written tarball of
    # another run is left alone unless an hour has passed since that run last wrote to it.
    rm -f "$cache"/root-*.tar.gz
    find "$cache" -maxdepth 1 -name 'root-*.tmp' -mmin +60 -delete
    made=$work/debootstrap
    if ! debootstrap --variant=minbase --include=sudo "$fresh_suite" "$made" "$mirror" >"$work/debootstrap.log" 2>&1
    then
        fail_setup "$name" "debootstrap failed" "$work/debootstrap.log"
    fi
    # The root's own sources: the same entries as this machine's, for this suite and its updates.
    awk '{ print "deb " $0 }' <<<"$entries" >"$made/etc/apt/sources.list"
    rm -rf "$made/var/cache/apt/archives"/*.deb
    # Written under a name of this run's own, so that two runs that make one at once do not mix their files.
    tar -C "$made" -czf "$fresh_tarball.$$.tmp" . && mv "$fresh_tarball.$$.tmp" "$fresh_tarball" ||
        fail_setup "$name" "cannot write $fresh_tarball"
    rm -rf --one-file-system "$made"
}
