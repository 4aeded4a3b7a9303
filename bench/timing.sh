# Sourced by the bench scripts that time whole kvd runs: their common
# set-up, wrappers that time the real tools a run starts, and
# (PYTHONPATH=bench) timing.py, the timed run their Python loops share.
# Brings scripts/loopback_servers.sh along.
#
#   bench_setup NAME TREE MAKER
# sets $tree (TREE from the environment, else the given one), $work (a new
# /tmp/kvd-NAME-cmp.XXXXXX, removed on exit with the loopback servers
# stopped) and $py, builds the bench kvd (build_bench_kvd) and makes or
# reuses the tree with bench/MAKER.
#
#   build_bench_kvd SOURCE
# installs what the runs need and builds kvd (Release, no tests) into
# SOURCE/build-run-bench; its path is then in $bench_kvd.
#
#   tool_timers SHIMS TIMES tool...
# writes into SHIMS a wrapper for each tool that runs the real one and
# appends "tool start end" (seconds) to TIMES; put SHIMS first on PATH.
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/loopback_servers.sh"

bench_setup() {
  local name=$1 default_tree=$2 maker=$3 bench_dir
  bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  tree=${TREE:-$default_tree}
  work=$(mktemp -d "/tmp/kvd-$name-cmp.XXXXXX")
  py=/usr/bin/python3
  trap 'stop_loopback_servers; rm -rf "$work"' EXIT
  build_bench_kvd "$(dirname "$bench_dir")"
  "$py" "$bench_dir/$maker" "$tree"
}

build_bench_kvd() {
  local source=$1 build=$1/build-run-bench
  bash "$source/scripts/setup.sh"
  cmake -S "$source" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKVD_TESTS=OFF -DKVD_BENCH=OFF >/dev/null
  cmake --build "$build" --target kvd -j2 >/dev/null
  bench_kvd=$build/src/kvd
}

tool_timers() {
  local shims=$1 times=$2 tool real
  shift 2
  mkdir -p "$shims"
  for tool in "$@"; do
    real=$(command -v "$tool")
    cat >"$shims/$tool" <<SHIM
#!/bin/bash
s=\$(date +%s.%N); "$real" "\$@"; rc=\$?; e=\$(date +%s.%N)
echo "$tool \$s \$e" >>"$times"
exit \$rc
SHIM
    chmod +x "$shims/$tool"
  done
}
