#!/usr/bin/env bash
# Installs, from Debian's packages, everything the build, the tests, the
# demonstration and the benchmarks use. Safe to run again: it installs only
# what is missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  tar gzip ftp wget openssl coreutils findutils util-linux procps time
  python3 python3-pyftpdlib python3-aiosmtpd
  hyperfine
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
