#!/usr/bin/env bash
# Runs a command in a network namespace of its own whose only interface is
# loopback, when this user may make one (root with unshare): the tests talk
# to servers they start on 127.0.0.1 and ::1 and to nothing else, and here a
# look-up or connection that would leave the machine fails at once instead
# of reaching a resolver or host outside. Elsewhere the command runs as it is.
set -euo pipefail
if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null && command -v ip >/dev/null &&
  unshare --net true 2>/dev/null; then
  exec unshare --net -- bash -c 'ip link set lo up && exec "$@"' loopback-only "$@"
fi
exec "$@"
