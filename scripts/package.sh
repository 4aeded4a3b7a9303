#!/usr/bin/env bash
# package.sh [DIR]: builds the Debian package kvd_VERSION_ARCH.deb in DIR
# (default build-deb) from the install rules, with Debian's hardening flags,
# and prints its path. Install it with: apt install ./DIR/kvd_*.deb
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
dir=${1:-build-deb}
bash scripts/setup.sh build-essential cmake libssl-dev dpkg-dev >&2
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
LDFLAGS=$(dpkg-buildflags --get LDFLAGS) \
  bash scripts/build.sh "$dir" -DKVD_DEB=ON -DKVD_TESTS=OFF -DKVD_BENCH=OFF >/dev/null
rm -f "$dir"/kvd_*.deb
(cd "$dir" && cpack -G DEB >cpack.log 2>&1) || { cat "$dir/cpack.log" >&2; exit 1; }
realpath "$dir"/kvd_*.deb
