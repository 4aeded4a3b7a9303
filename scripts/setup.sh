#!/usr/bin/env bash
# Installs, from Debian's packages, everything the build, the tests, the
# package checks, the demonstration and the benchmarks use (systemd for
# systemd-analyze only: in a container it is installed, never started).
# Safe to run again: it installs only what is missing.
#   setup.sh [PACKAGE...]: only the packages named, for the install and
#   package scripts.
set -euo pipefail

packages=("$@")
((${#packages[@]})) || packages=(
  build-essential cmake pkg-config libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  tar gzip pigz zstd age ftp wget openssl coreutils findutils util-linux procps time
  python3 python3-pyftpdlib python3-aiosmtpd python3-cryptography
  hyperfine
  dpkg-dev lintian man-db systemd strace iproute2
  # The Windows build and its tests under wine on a virtual display.
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix googletest
  wine wine64 xvfb x11-utils x11-apps netpbm
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
