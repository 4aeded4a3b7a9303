#!/usr/bin/env bash
# Times, interleaved in the same run, whole kvd runs with compressor=auto
# (tar through pigz on every core when pigz is installed) and with
# compressor=gzip (tar's own --gzip), against the peer: plain
# `tar --create --gzip --files-from=LIST` of the same list. The tree is
# realistic for compression: 1,000 files, about 383 MB, a third random bytes.
# Prints the medians, the ratios to the peer and kvd's own share of its run
# (the run minus tar and the ftp client, timed by thin wrappers on PATH).
#
#   bench/compare_compress.sh [RUNS]      # RUNS >= 5 counted, after one warm-up
#
# Environment: TREE (where the tree lives, reused when it matches).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(dirname "$here")
runs=${1:-5}
tree=${TREE:-/tmp/kvd-mixed-tree}
work=$(mktemp -d /tmp/kvd-compress-cmp.XXXXXX)
py=/usr/bin/python3
source "$source_dir/scripts/loopback_servers.sh"
source "$here/timing.sh"
trap 'stop_loopback_servers; rm -rf "$work"' EXIT

bash "$source_dir/scripts/setup.sh"
build="$source_dir/build-run-bench"
cmake -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKVD_TESTS=OFF -DKVD_BENCH=OFF >/dev/null
cmake --build "$build" --target kvd -j2 >/dev/null
"$py" "$here/make_mixed_tree.py" "$tree"

mkdir -p "$work/shims"
start_loopback_servers "$work" bench bench-pw

# Wrappers that time the real tools; kvd finds them first on PATH.
tool_timers "$work/shims" "$work/tool-times" tar ftp

for compressor in auto gzip; do
  mkdir -p "$work/$compressor"
  cp "$build/src/kvd" "$work/$compressor/"
  cat >"$work/$compressor/kvd.ini" <<INI
[settings]
name=bench
folder=$tree
days=36500
compressor=$compressor
[ftp]
server=127.0.0.1 $(cat "$work/ftp.port")
user=bench
password=bench-pw
folder=kvd
[smtp]
server=127.0.0.1
port=$(cat "$work/smtp.port")
INI
done

PYTHONPATH="$here" "$py" - "$runs" "$work" "$(command -v tar)" <<'PYEOF'
import glob, os, statistics, subprocess, sys, time
from timing import timed_run, tool_env
runs, work, tar = int(sys.argv[1]), sys.argv[2], sys.argv[3]
env = tool_env(os.path.join(work, "shims"))
times_file = os.path.join(work, "tool-times")

def kvd_run(compressor):
    wall, tools = timed_run([os.path.join(work, compressor, "kvd")], env, times_file,
                            "compare_compress: kvd (%s)" % compressor)
    return wall, sum(tools.values())

def plain_tar():
    lst = glob.glob(os.path.join(work, "gzip", "archive", "*.txt"))[0]
    out = os.path.join(work, "peer.tar.gz")
    t0 = time.perf_counter()
    subprocess.check_call([tar, "--create", "--file=" + out, "--gzip", "--verbatim-files-from",
                           "--files-from=" + lst], stderr=subprocess.DEVNULL)
    return time.perf_counter() - t0

rows = {"auto": [], "gzip": [], "tar": []}
for i in range(runs + 1):  # the first round warms the cache and is not counted
    a, g, t = kvd_run("auto"), kvd_run("gzip"), plain_tar()
    if i > 0:
        rows["auto"].append(a); rows["gzip"].append(g); rows["tar"].append(t)
    print("round %d: kvd auto %.2f s, kvd gzip %.2f s, tar --gzip %.2f s%s"
          % (i, a[0], g[0], t, " (warm-up)" if i == 0 else ""))

for compressor in ("auto", "gzip"):
    archive = glob.glob(os.path.join(work, compressor, "archive", "*.tar.gz"))[0]
    subprocess.check_call(["gzip", "-t", archive])
    print("%s: archive %d bytes, gzip -t ok" % (compressor, os.path.getsize(archive)))
print("peer: archive %d bytes" % os.path.getsize(os.path.join(work, "peer.tar.gz")))

tar_med = statistics.median(rows["tar"])
for compressor in ("auto", "gzip"):
    wall = statistics.median(r[0] for r in rows[compressor])
    own = statistics.median(r[0] - r[1] for r in rows[compressor])
    share = statistics.median((r[0] - r[1]) / r[0] for r in rows[compressor])
    print("kvd compressor=%s: median wall %.2f s = %.2fx plain tar --gzip (%.2f s); kvd's own %.2f s (%.1f%%)"
          % (compressor, wall, wall / tar_med, tar_med, own, 100 * share))
print("goal: compressor=auto at most 0.50x plain tar --gzip, kvd's own share at most 5%%; %d rounds counted" % runs)
PYEOF
