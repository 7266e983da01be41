#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need.
# As root it installs what is missing; otherwise it names what is missing.
#
# The packages are tools, not services: the tests start their own nginx and
# dnsmasq on loopback. But nginx-light brings Debian's nginx service, which
# its package would start and enable on port 80. So no service may start
# while the packages install (a policy-rc.d that refuses every action, taken
# away again however the script ends), and every unit the install brought
# is disabled afterwards, and stopped if it runs anyway. Units that were
# there before are left as they were, running or not.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang lld llvm libclang-rt-14-dev pkg-config binutils file
  libssl-dev openssl libc-ares-dev libgtest-dev libgmock-dev libbenchmark-dev
  nginx-light dnsmasq-base efitools sbsigntool curl valgrind ca-certificates iproute2
)

# Where invoke-rc.d and deb-systemd-invoke look for the local policy; a
# test points it elsewhere.
policy=${TESSARO_POLICY_RC_D:-/usr/sbin/policy-rc.d}
saved=$policy.tessaro-saved
marker='# written by tessaro scripts/install-deps.sh'

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "missing Debian packages (install them as root): ${missing[*]}" >&2
  exit 1
fi

export LC_ALL=C   # one collation for sort, comm and join

have_systemctl() { command -v systemctl >/dev/null; }

# systemd is the running init (PID 1): only then can a unit be running.
# Elsewhere (a container, a chroot) systemctl still reads and changes which
# units are enabled, and says "offline" here.
systemd_running() {
  have_systemctl || return 1
  case "$(systemctl is-system-running 2>/dev/null || true)" in
    running | degraded | starting | initializing | maintenance) return 0 ;;
    *) return 1 ;;
  esac
}

# "UNIT STATE" of every unit file; the units now active; the init scripts.
unit_files() {
  if have_systemctl; then systemctl list-unit-files --no-legend --no-pager | awk '{ print $1, $2 }' | sort -u; fi
}
active_units() {
  if systemd_running; then systemctl list-units --all --no-legend --no-pager --plain --state=active | awk '{ print $1 }' | sort -u; fi
}
init_scripts() { if [ -d /etc/init.d ]; then ls /etc/init.d | sort -u; fi; }

# Puts back the policy that was there before, or none. Run first as well,
# in case an earlier run was killed before it could.
restore_policy() {
  if [ -f "$policy" ] && grep -qxF "$marker" "$policy"; then rm -f "$policy"; fi
  if { [ -e "$saved" ] || [ -L "$saved" ]; } && ! { [ -e "$policy" ] || [ -L "$policy" ]; }; then
    mv "$saved" "$policy"
  fi
}

restore_policy
# What was there before. When a list cannot be read, its part of the
# clean-up is skipped rather than taking every unit for new.
files_ok=0 active_ok=0 scripts_ok=0
if files_before=$(unit_files); then files_ok=1; else echo "install-deps: cannot list unit files" >&2; fi
if active_before=$(active_units); then active_ok=1; else echo "install-deps: cannot list active units" >&2; fi
if scripts_before=$(init_scripts); then scripts_ok=1; fi

trap restore_policy EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
if [ -e "$policy" ] || [ -L "$policy" ]; then mv "$policy" "$saved"; fi
# 101: action not allowed. Every start, restart and stop is refused, so a
# service upgraded as a dependency also keeps running as it ran.
printf '#!/bin/sh\n%s\nexit 101\n' "$marker" >"$policy"
chmod 755 "$policy"

echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"

# The units the install brought: a unit file that is new, or one that was
# not enabled before and is now. Each is left disabled, and stopped if it
# started all the same (socket activation, a package that calls systemctl
# itself).
brought=
if [ $files_ok = 1 ] && files_after=$(unit_files); then
  brought=$(join -a 2 -e none -o 2.1,1.2,2.2 <(printf '%s\n' "$files_before") <(printf '%s\n' "$files_after") |
    awk '$2 == "none" || ($3 == "enabled" && $2 != "enabled") { print $1, $3 }')
fi
if [ $active_ok = 1 ] && active_after=$(active_units); then :; else active_after=; fi
while read -r unit state; do
  [ -n "$unit" ] || continue
  if [ "$state" = enabled ]; then
    systemctl disable --quiet "$unit" || echo "install-deps: could not disable $unit" >&2
    echo "left disabled: $unit"
  fi
  if grep -qxF "$unit" <<<"$active_after" && ! grep -qxF "$unit" <<<"$active_before"; then
    systemctl stop "$unit" || echo "install-deps: could not stop $unit" >&2
    echo "stopped: $unit"
  fi
done <<<"$brought"

# New init scripts lose their boot-time links too (with systemd, disabling
# the unit has done that already; without it this is all there is).
if [ $scripts_ok = 1 ] && command -v update-rc.d >/dev/null; then
  for script in $(comm -13 <(printf '%s\n' "$scripts_before") <(init_scripts)); do
    update-rc.d "$script" disable >/dev/null 2>&1 || echo "install-deps: could not disable /etc/init.d/$script" >&2
  done
fi
