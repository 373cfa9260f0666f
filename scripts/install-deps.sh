#!/usr/bin/env bash
# Installs every Debian package of scripts/packages.txt that is not installed yet.
# Safe to run again: with nothing missing it changes nothing and touches no network.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
list="$here/packages.txt"

mapfile -t wanted < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' "$list" | grep -v '^$')

missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  echo "install-deps: all ${#wanted[@]} packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: must run as root to install packages" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
# tshark asks whether ordinary users may capture; the tests capture as root, so the answer is no and
# the install must not stop to ask it.
echo "wireshark-common wireshark-common/install-setuid boolean false" | debconf-set-selections
# ola's package starts its daemon (olad) at once, which speaks Art-Net and sACN on every network of
# the machine. While packages install, no service may start: a policy-rc.d answering 101 ("action
# forbidden") is put in place for the install (one already there is kept aside and put back), and
# the olad service is disabled afterwards, so that only the tests start olad, in their own network
# namespace.
policy=/usr/sbin/policy-rc.d
kept_policy=""
if [ -e "$policy" ]; then
  kept_policy=$(mktemp)
  cp -p "$policy" "$kept_policy"
fi
restore_policy() {
  if [ -n "$kept_policy" ]; then
    mv -f "$kept_policy" "$policy"
  else
    rm -f "$policy"
  fi
}
trap restore_policy EXIT
printf '#!/bin/sh\n# No service starts while packages install (scripts/install-deps.sh).\nexit 101\n' >"$policy"
chmod 755 "$policy"
# The package lists are refreshed only when a package cannot be found in them.
if ! apt-get install -y --no-install-recommends "${missing[@]}"; then
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
if [ -e /etc/init.d/olad ]; then
  update-rc.d olad disable >/dev/null 2>&1 || true
fi
if command -v systemctl >/dev/null 2>&1; then
  systemctl disable --now olad.service >/dev/null 2>&1 || true
fi
