# SPDX-License-Identifier: GPL-3.0-or-later
# shellcheck shell=bash
# Network namespaces of a run: making them with their loopback up, pointing their resolver at a dnsmasq inside
# them (so that no name lookup leaves the namespace), and removing them again. Names must be unique per run (end
# them in $$): netns_remove is given only the namespaces this run made.

# netns_add NS: a new namespace with its loopback up.
netns_add() {
    ip netns add "$1" || return 1
    ip -n "$1" link set lo up
}

# netns_resolver NS [hosts]: the namespace's resolv.conf points at 127.0.0.1 inside it; with "hosts" its hosts
# file also knows localhost only.
netns_resolver() {
    mkdir -p "/etc/netns/$1" || return 1
    printf 'nameserver 127.0.0.1\n' >"/etc/netns/$1/resolv.conf" || return 1
    [ "${2:-}" != hosts ] || printf '127.0.0.1 localhost\n' >"/etc/netns/$1/hosts"
}

# netns_remove NS...: ends what still runs in each namespace, then removes it and its files under /etc/netns.
netns_remove() {
    local ns
    for ns in "$@"; do
        [ -n "$ns" ] || continue
        ip netns pids "$ns" 2>/dev/null | xargs -r kill 2>/dev/null
        ip netns del "$ns" 2>/dev/null
        rm -rf "/etc/netns/$ns"
    done
    return 0
}

# start_dnsmasq NS OPTION...: a dnsmasq in the namespace on 127.0.0.1 port 53 that reads no configuration, hosts
# file or upstream resolver of the machine: it answers only what OPTIONS give it. Sets DNSMASQ_PID.
start_dnsmasq() {
    local ns=$1
    shift
    ip netns exec "$ns" dnsmasq --keep-in-foreground --conf-file=/dev/null --no-resolv --no-hosts --no-poll \
        --listen-address=127.0.0.1 --bind-interfaces --port=53 "$@" &
    DNSMASQ_PID=$!
}

# resolves_in NS NAME: whether NAME resolves inside the namespace.
resolves_in() {
    ip netns exec "$1" getent ahosts "$2" >/dev/null 2>&1
}
