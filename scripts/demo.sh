#!/usr/bin/env bash
# Builds kvd and shows one run: the program copied into a demo folder and
# started from another current directory, then its run log.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
bash scripts/build.sh build -DKVD_TESTS=OFF -DKVD_BENCH=OFF

demo=$(mktemp -d /tmp/kvd-demo.XXXXXX)
cp build/src/kvd "$demo/"
echo "== running $demo/kvd from /"
(cd / && "$demo/kvd") && status=0 || status=$?
echo "== exit status $status"
echo "== $demo/log/kvd.log"
cat "$demo/log/kvd.log"
