# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the web-check test and benchmark runners (as root). Makes a network namespace with its loopback link
# only (holding 192.0.2.80 and 169.254.80.80 besides 127.0.0.1),
# a dnsmasq there that answers www.velmora.test and other.velmora.test with 127.0.0.1 and "no such domain" for every
# other name (the namespace's resolv.conf points at it, so no lookup leaves the namespace), a test CA with server
# certificates made for this run, and tests/web/web_server.py serving them.
#
# web_up (after setting WEB_NAME for messages); in_web CMD... runs a command in the namespace; web_down tears down
# what this run made. WEB_WORK holds the certificates (WEB_WORK/certs/ca.pem is the CA).

WEB_NS=vmw-$$
WEB_WORK=$(mktemp -d)
WEB_PIDS=()
WEB_HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../lib/netns.sh
. "$WEB_HERE/../lib/netns.sh"

in_web() {
    ip netns exec "$WEB_NS" "$@"
}

web_down() {
    local pid
    # Runs as an exit trap, also of scripts with errexit: nothing here may end it early.
    set +e
    # Everything in the namespace first: a server that outlives its shell must not keep the teardown waiting.
    ip netns pids "$WEB_NS" 2>/dev/null | xargs -r kill 2>/dev/null
    for pid in "${WEB_PIDS[@]}"; do
        kill "$pid" 2>/dev/null
    done
    sleep 0.2
    ip netns pids "$WEB_NS" 2>/dev/null | xargs -r kill -9 2>/dev/null
    for pid in "${WEB_PIDS[@]}"; do
        kill -9 "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    WEB_PIDS=()
    netns_remove "$WEB_NS"
    rm -rf "$WEB_WORK"
    return 0
}

web_up() {
    "$WEB_HERE/make-test-certs.sh" "$WEB_WORK/certs" || { echo "cannot make the test certificates" >&2; return 1; }
    netns_add "$WEB_NS" || { echo "cannot make the network namespace $WEB_NS" >&2; return 1; }
    netns_resolver "$WEB_NS" hosts
    # Addresses of this namespace off the loopback range, for the redirect checks: one of another computer, as far as
    # a check can tell, and one link-local. They sit on the loopback link, since not every kernel has dummy links.
    ip -n "$WEB_NS" addr add 192.0.2.80/32 dev lo &&
        ip -n "$WEB_NS" addr add 169.254.80.80/32 dev lo || { echo "cannot add addresses to $WEB_NS" >&2; return 1; }

    start_dnsmasq "$WEB_NS" --pid-file= --user=root --log-facility=/dev/null \
        --host-record=www.velmora.test,127.0.0.1 --host-record=other.velmora.test,127.0.0.1 --address=/#/
    WEB_PIDS+=("$DNSMASQ_PID")
    in_web python3 "$WEB_HERE/web_server.py" "$WEB_WORK/certs" "$WEB_WORK/ready" &
    WEB_PIDS+=($!)

    local i
    for i in $(seq 100); do
        if [ -f "$WEB_WORK/ready" ] && resolves_in "$WEB_NS" www.velmora.test; then
            if resolves_in "$WEB_NS" nosuch.velmora.test; then
                echo "nosuch.velmora.test resolves in the namespace" >&2
                return 1
            fi
            return 0
        fi
        sleep 0.1
    done
    echo "the namespace's name server or web server did not come up" >&2
    return 1
}

# The environment of the checks: no proxy of the caller's, the test CA.
web_env=(env -u http_proxy -u https_proxy -u HTTP_PROXY -u HTTPS_PROXY -u all_proxy -u ALL_PROXY -u no_proxy
    -u NO_PROXY CURL_CA_BUNDLE="$WEB_WORK/certs/ca.pem")
