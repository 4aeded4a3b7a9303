#!/usr/bin/env bash
# Installs, from Debian's packages, everything the build, the tests, the
# package checks, the demonstration and the benchmarks use (systemd for
# systemd-analyze only: in a container it is installed, never started).
# Safe to run again: it installs only what is missing.
#   setup.sh --demo: only what the demonstration uses.
#   setup.sh [PACKAGE...]: only the packages named, for the install and
#   package scripts.
# apt's and dpkg's progress goes to a log file; the screen gets one line a
# step, and the log's end only when the installation failed.
set -euo pipefail

packages=("$@")
if [[ ${1:-} == --demo ]]; then
  # The build of kvd alone (no tests), the archivers, the ftp client and the
  # Python loopback servers; wget is the demo's hook.
  packages=(g++ make cmake libssl-dev tar gzip ftp wget faketime
            python3 python3-pyftpdlib python3-aiosmtpd)
fi
((${#packages[@]})) || packages=(
  build-essential cmake pkg-config libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  tar gzip pigz zstd age ftp wget openssl coreutils findutils util-linux procps time faketime
  # promtool, which checks the metrics file as Prometheus would read it.
  prometheus
  python3 python3-pyftpdlib python3-aiosmtpd python3-cryptography
  # The encrypted uploads: curl, and the FTPS and SFTP servers of their tests.
  curl vsftpd openssh-server
  # The object storage tests: a real Ceph gateway, and a clock set off.
  radosgw ceph-mon ceph-osd faketime
  hyperfine debootstrap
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
  log=${KVD_SETUP_LOG:-/tmp/kvd-setup.log}
  : >"$log"
  export DEBIAN_FRONTEND=noninteractive
  step() {
    echo "setup: $1"
    shift
    if ! "$@" >>"$log" 2>&1 </dev/null; then
      echo "setup: failed; the end of $log:" >&2
      tail -n 40 "$log" >&2
      exit 1
    fi
  }
  step "reading Debian's package lists" apt-get update
  step "installing ${#missing[@]} package(s): ${missing[*]} (log: $log)" \
    apt-get install -y --no-install-recommends -o Dpkg::Use-Pty=0 "${missing[@]}"
fi
