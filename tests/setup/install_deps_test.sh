#!/usr/bin/env bash
# scripts/install-deps.sh against stand-ins for apt-get, dpkg-query, id,
# systemctl and update-rc.d (first on PATH): the stand-in apt-get installs
# packages that enable their units and try to start them the way Debian's
# maintainer scripts do (through policy-rc.d), one of them a socket that
# starts whatever the policy says. Checks that no unit the install brought
# is left enabled or running, that units there before stay as they were,
# and that the policy-rc.d that was there before (or none) is back however
# the script ends.
#   install_deps_test.sh SOURCE_DIR
set -uo pipefail
script=$1/scripts/install-deps.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() { echo "FAIL [$scenario]: $*"; failures=$((failures + 1)); }

mkdir -p "$work/bin"
cat >"$work/bin/id" <<'FAKE'
#!/bin/sh
echo "${FAKE_UID:-0}"
FAKE
cat >"$work/bin/dpkg-query" <<'FAKE'
#!/bin/sh
exit 1  # nothing is installed
FAKE
# systemctl over two files: units (UNIT STATE) and active (UNIT). Offline
# (not PID 1) it reads and changes unit files but knows nothing running.
cat >"$work/bin/systemctl" <<'FAKE'
#!/usr/bin/env bash
state=$FAKE_STATE
echo "systemctl $*" >>"$state/calls"
args=()
for a in "$@"; do case "$a" in --*) ;; *) args+=("$a") ;; esac; done
running() { [ "$FAKE_SYSTEMD" = running ]; }
case "${args[0]}" in
  is-system-running) if running; then echo running; else echo offline; exit 1; fi ;;
  list-unit-files) awk '{ print $1, $2, $2 }' "$state/units" ;;
  list-units) running || exit 1; sed 's/$/ loaded active running x/' "$state/active" ;;
  disable) sed -i "s/^${args[1]} enabled\$/${args[1]} disabled/" "$state/units" ;;
  stop) running || exit 1; sed -i "/^${args[1]}\$/d" "$state/active" ;;
  *) exit 1 ;;
esac
FAKE
cat >"$work/bin/update-rc.d" <<'FAKE'
#!/bin/sh
echo "update-rc.d $*" >>"$FAKE_STATE/calls"
FAKE
# apt-get install: nginx.service enabled, then started through the policy
# as deb-systemd-invoke does; spool.socket enabled and started whatever the
# policy says, and its static helper.service with it.
cat >"$work/bin/apt-get" <<'FAKE'
#!/usr/bin/env bash
state=$FAKE_STATE
[ "$1" = install ] || exit 0
if [ -x "$TESSARO_POLICY_RC_D" ]; then "$TESSARO_POLICY_RC_D" nginx.service start; echo "$?" >"$state/policy-answer"; fi
if [ -n "${FAKE_APT_WAIT:-}" ]; then
  touch "$state/installing"
  while [ ! -e "$state/release" ]; do sleep 0.05; done
fi
printf '%s\n' 'nginx.service enabled' 'spool.socket enabled' 'helper.service static' >>"$state/units"
sort -o "$state/units" "$state/units"
if [ "$(cat "$state/policy-answer" 2>/dev/null)" != 101 ] && [ "$FAKE_SYSTEMD" = running ]; then echo nginx.service >>"$state/active"; fi
[ "$FAKE_SYSTEMD" = running ] && printf '%s\n' spool.socket helper.service >>"$state/active"
sort -o "$state/active" "$state/active"
[ -z "${FAKE_APT_FAIL:-}" ] || exit 100
FAKE
chmod +x "$work/bin"/*

# A machine with postgresql enabled and running and old.service there but
# disabled; POLICY is the policy-rc.d before the run ("" for none).
setup() {
  scenario=$1
  export FAKE_STATE=$work/$scenario FAKE_SYSTEMD=$2
  export TESSARO_POLICY_RC_D=$FAKE_STATE/policy-rc.d
  mkdir -p "$FAKE_STATE"
  printf '%s\n' 'old.service disabled' 'postgresql.service enabled' >"$FAKE_STATE/units"
  if [ "$FAKE_SYSTEMD" = running ]; then echo postgresql.service; fi >"$FAKE_STATE/active"
  if [ -n "$3" ]; then printf '#!/bin/sh\n# %s\nexit 0\n' "$3" >"$TESSARO_POLICY_RC_D"; chmod 755 "$TESSARO_POLICY_RC_D"; fi
  original=$3
}

run() { PATH=$work/bin:$PATH "$script" >"$FAKE_STATE/out" 2>&1; }

expect_unit() {  # UNIT STATE
  grep -qxF "$1 $2" "$FAKE_STATE/units" || fail "$1 is not $2: $(grep "^$1 " "$FAKE_STATE/units")"
}
expect_active() { grep -qxF "$1" "$FAKE_STATE/active" || fail "$1 no longer runs"; }
expect_inactive() { ! grep -qxF "$1" "$FAKE_STATE/active" || fail "$1 is left running"; }
expect_policy_back() {
  if [ -n "$original" ]; then
    grep -qF "# $original" "$TESSARO_POLICY_RC_D" 2>/dev/null || fail "the policy-rc.d that was there is not back"
  elif [ -e "$TESSARO_POLICY_RC_D" ]; then
    fail "a policy-rc.d is left where there was none"
  fi
  [ ! -e "$TESSARO_POLICY_RC_D.tessaro-saved" ] || fail "the saved policy-rc.d is left beside it"
}
expect_refused() {
  [ "$(cat "$FAKE_STATE/policy-answer" 2>/dev/null)" = 101 ] || fail "policy-rc.d did not refuse the start during the install"
}
expect_status() { [ "$1" = "$2" ] || fail "exit status $1, expected $2: $(cat "$FAKE_STATE/out")"; }

setup RunningSystemdWithAPolicy running "the machine's own policy"
run; expect_status $? 0
expect_refused
expect_unit nginx.service disabled; expect_inactive nginx.service
expect_unit spool.socket disabled; expect_inactive spool.socket
expect_unit helper.service static; expect_inactive helper.service
expect_unit postgresql.service enabled; expect_active postgresql.service
expect_unit old.service disabled
expect_policy_back

setup OfflineSystemdWithoutAPolicy offline ""
run; expect_status $? 0
expect_refused
expect_unit nginx.service disabled; expect_unit spool.socket disabled
expect_unit postgresql.service enabled
grep -q 'systemctl.* stop' "$FAKE_STATE/calls" && fail "stopped a unit without systemd running"
expect_policy_back

setup InstallFails running "the machine's own policy"
FAKE_APT_FAIL=1 run; status=$?
[ "$status" -ne 0 ] || fail "a failed install exits 0"
expect_policy_back
unset FAKE_APT_FAIL

# SIGTERM while apt-get runs: the script ends when apt-get has, and the
# policy goes back all the same.
setup TerminatedDuringTheInstall running "the machine's own policy"
FAKE_APT_WAIT=1 PATH=$work/bin:$PATH "$script" >"$FAKE_STATE/out" 2>&1 &
pid=$!
for _ in $(seq 200); do [ -e "$FAKE_STATE/installing" ] && break; sleep 0.05; done
[ -e "$FAKE_STATE/installing" ] || fail "the install never started"
kill -TERM "$pid"
touch "$FAKE_STATE/release"
wait "$pid"; expect_status $? 143
expect_refused
expect_policy_back

# An earlier run killed outright left its policy-rc.d and the saved one.
setup LeftOverFromAKilledRun running "the machine's own policy"
mv "$TESSARO_POLICY_RC_D" "$TESSARO_POLICY_RC_D.tessaro-saved"
printf '#!/bin/sh\n# written by tessaro scripts/install-deps.sh\nexit 101\n' >"$TESSARO_POLICY_RC_D"
run; expect_status $? 0
expect_policy_back

setup NotRoot running "the machine's own policy"
FAKE_UID=1000 run; expect_status $? 1
grep -q 'missing Debian packages' "$FAKE_STATE/out" || fail "does not name the missing packages"
[ ! -e "$FAKE_STATE/calls" ] || fail "touched units without being root"
expect_policy_back

[ $failures -eq 0 ] && echo "all scenarios passed"
exit $((failures > 0))
