#!/usr/bin/env bash
# Installs what the tests need, builds, and runs every test: the plain
# build, the Debian package with its man page and systemd units, the whole
# suite again under AddressSanitizer and UndefinedBehaviorSanitizer, and
# each fuzz target for a short while.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh

fuzz_seconds=${FUZZ_SECONDS:-30}
jobs=$(nproc)

echo "== build and test"
bash scripts/build.sh build -DKVD_TESTS=ON -DKVD_BENCH=ON
(cd build && ctest -j"$jobs" --output-on-failure)

echo "== Debian package: contents, lintian, man page, systemd units, install and removal"
deb=$(bash scripts/package.sh build-deb)
bash tests/install/check_package.sh "$deb"

echo "== build and test with AddressSanitizer and UndefinedBehaviorSanitizer"
bash scripts/build.sh build-asan -DKVD_SANITIZE=ON -DKVD_BENCH=OFF
# The fault-injection shim is preloaded ahead of the sanitizer's runtime.
(cd build-asan && ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest -j"$jobs" --output-on-failure)

echo "== fuzz targets, ${fuzz_seconds}s each"
CC=clang CXX=clang++ bash scripts/build.sh build-fuzz -DKVD_FUZZ=ON -DKVD_TESTS=OFF -DKVD_BENCH=OFF
shopt -s nullglob
fuzzers=(build-fuzz/fuzz/*_fuzz)
for f in "${fuzzers[@]}"; do
  name=$(basename "$f")
  corpus=$(mktemp -d)
  seeds=fuzz/corpus/${name%_fuzz}
  dict=fuzz/${name%_fuzz}.dict
  args=(-max_total_time="$fuzz_seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048)
  [[ -f $dict ]] && args+=(-dict="$dict")
  echo "-- $name"
  if [[ -d $seeds ]]; then
    "$f" "${args[@]}" "$corpus" "$seeds" 2>"$corpus.log" || { tail -50 "$corpus.log"; exit 1; }
  else
    "$f" "${args[@]}" "$corpus" 2>"$corpus.log" || { tail -50 "$corpus.log"; exit 1; }
  fi
  grep -E '^Done|#[0-9]+.*DONE' "$corpus.log" | tail -1 || true
  rm -rf "$corpus" "$corpus.log"
done
echo "== Windows build, under wine"
KVD_SKIP_SETUP=1 bash scripts/test_windows.sh

echo "all tests passed: plain, package, sanitized, ${#fuzzers[@]} fuzz targets, Windows under wine"
