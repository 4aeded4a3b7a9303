#!/usr/bin/env bash
# The Windows stage: cross-builds kvd.exe for x64 and i686 with mingw-w64,
# runs the x64 unit tests under wine, then whole runs of kvd.exe under wine
# on a virtual display, driven by a Linux test program. The i686 build is
# compiled only: 32-bit programs cannot run on this project's machines.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
[[ ${KVD_SKIP_SETUP:-} == 1 ]] || bash scripts/setup.sh
jobs=$(nproc)
started=$SECONDS

# Optimised lightly and without debug information: the compiler is most of
# this stage's time, and these builds are tested, not shipped.
light=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O1 -DCMAKE_C_FLAGS_RELEASE=-O1)

echo "== Windows x64 build"
bash scripts/build.sh build-win64 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-x86_64-w64-mingw32.cmake" \
  "${light[@]}" -DKVD_TESTS=ON -DKVD_BENCH=OFF

echo "== Windows i686 build of kvd.exe (compiled only; a warning fails it)"
bash scripts/build.sh build-win32 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-w64-mingw32.cmake" \
  "${light[@]}" -DKVD_TESTS=OFF -DKVD_BENCH=OFF -DCMAKE_CXX_FLAGS=-Werror

echo "== host side of the wine tests"
cmake -S . -B build-wine-host "${light[@]}" -DKVD_TESTS=ON -DKVD_BENCH=OFF \
  -DKVD_WINDOWS_BUILD_DIR="$root/build-win64" >/dev/null
cmake --build build-wine-host -j"$jobs" --target wine_tests kvd

# shellcheck source=scripts/wine_env.sh
source scripts/wine_env.sh
trap wine_stop EXIT
wine_start

echo "== x64 unit tests under wine"
# The TLS mail tests' servers run here on Linux: wine cannot start python.
tls_peer_dir=$(mktemp -d)
/usr/bin/python3 tests/mail/smtp_tls_peer.py "$tls_peer_dir" 1200 </dev/null >"$tls_peer_dir/peer.log" 2>&1 &
tls_peer_pid=$!
trap 'kill "$tls_peer_pid" 2>/dev/null || true; wait "$tls_peer_pid" 2>/dev/null || true; rm -rf "$tls_peer_dir"; wine_stop' EXIT
export KVD_TLS_PEER_DIR="Z:$tls_peer_dir"
(cd build-win64 && ctest -j"$jobs" --output-on-failure --timeout 300)

echo "== whole runs under wine"
export KVD_ARTIFACT_DIR=${KVD_ARTIFACT_DIR:-$root/build-wine-host/artifacts}
(cd build-wine-host && ctest -R '^wine$' --output-on-failure --timeout 600)
echo "Windows stage: $((SECONDS - started)) s; screenshot in $KVD_ARTIFACT_DIR"
