#!/bin/sh
# with-test-hosts.sh HOSTS COMMAND...: runs COMMAND with HOSTS as its /etc/hosts, bound over it
# in a private mount namespace, so that made-up names lead to loopback without touching the
# machine. Where no namespace can be made, COMMAND does not run and the exit code is 77, which
# CTest counts as skipped (run by hand, without this wrapper, the tests that need the names skip
# themselves).
hosts=$1
shift
if unshare -rm true 2>/dev/null; then
  exec unshare -rm sh -c 'mount --bind "$0" /etc/hosts \
    || { echo "with-test-hosts: no bind mount" >&2; exit 77; }
    exec "$@"' "$hosts" "$@"
fi
echo "with-test-hosts: no mount namespace here" >&2
exit 77
