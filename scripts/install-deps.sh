#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, where missing.
set -eu
pkgs="cmake ninja-build ccache g++ libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev libsqlite3-dev"
pkgs="$pkgs ${ZOZ_EXTRA_PACKAGES:-}"
missing=""
for p in $pkgs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  echo "installing:$missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends $missing
fi
