#!/bin/sh
# with-own-resolver.sh RESOLV_CONF NSSWITCH COMMAND...: runs COMMAND in a network namespace of
# its own, with only its loopback (brought up), and with RESOLV_CONF and NSSWITCH bound over the
# system's in a private mount namespace: the test itself can then be the DNS server on
# 127.0.0.1:53 without touching the machine. Where no namespace can be made, COMMAND does not
# run and the exit code is 77, which CTest counts as skipped (run by hand, without this
# wrapper, the tests that need the resolver skip themselves).
conf=$1
nss=$2
shift 2
if unshare -rnm true 2>/dev/null; then
  exec unshare -rnm sh -c 'ip link set lo up && mount --bind "$0" /etc/resolv.conf \
    && mount --bind "$1" /etc/nsswitch.conf \
    || { echo "with-own-resolver: namespace not set up" >&2; exit 77; }
    shift; exec "$@"' "$conf" "$nss" "$@"
fi
echo "with-own-resolver: no network namespace here" >&2
exit 77
