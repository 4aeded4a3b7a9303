#!/usr/bin/env bash
# install.sh [PREFIX]: builds kvd from this source tree and installs it into
# its own program folder PREFIX (default /opt/kvd): the program, a commented
# kvd.ini.sample, the man page (PREFIX/man), the systemd units
# (PREFIX/systemd), and the archive/ (mode 0700) and log/ folders. An
# existing kvd.ini is never touched. DESTDIR is honoured, as by cmake --install.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
if (($# > 1)) || [[ ${1:-} == -* ]]; then
  echo "usage: bash scripts/install.sh [PREFIX]   (default /opt/kvd)" >&2
  exit 2
fi
prefix=$(realpath -m "${1:-/opt/kvd}")

# What the build needs (libssl-dev: TLS for the mail), and the ftp client every run needs.
if command -v dpkg-query >/dev/null; then
  bash scripts/setup.sh build-essential cmake libssl-dev ftp
fi

echo "== building kvd"
bash scripts/build.sh build-install -DKVD_TESTS=OFF -DKVD_BENCH=OFF -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
echo "== installing into ${DESTDIR:-}$prefix"
cmake --install build-install --prefix "$prefix" >/dev/null
cat <<EOT
kvd $("${DESTDIR:-}$prefix/kvd" --version | cut -d' ' -f2) is in $prefix. Next:
  install -m 600 $prefix/kvd.ini.sample $prefix/kvd.ini   # then set your values in it
  $prefix/kvd; tail -n 20 $prefix/log/kvd.log             # one run by hand
  cp $prefix/systemd/kvd.service $prefix/systemd/kvd.timer /etc/systemd/system/
  systemctl daemon-reload && systemctl enable --now kvd.timer
The man page: man $prefix/man/man1/kvd.1
EOT
