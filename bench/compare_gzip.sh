#!/usr/bin/env bash
# Sets kvd's own gzip writer (bench/gzip_writer_bench) beside gzip -1,
# gzip -6 and pigz -1 (on one core, and on every core) on ~100 MB of
# generated nightly-index lines, interleaved in the same run, and prints
# for each the median wall and CPU time, MB/s of input and the output size,
# then the ratios against gzip -1 (time: peer / ours, above 1 means we are
# faster; size: ours / peer). Every output is checked with gzip -dc first.
#
#   bench/compare_gzip.sh [GZIP_WRITER_BENCH] [RUNS] [MB]
#
# GZIP_WRITER_BENCH defaults to build/bench/gzip_writer_bench, RUNS to 7,
# MB to 110. Our line is timed like the peers, as a whole program that
# reads the file and writes the .gz; "writer only" is the compression
# alone, fed line by line, which is what the index adds to a listing.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bench=${1:-$here/../build/bench/gzip_writer_bench}
runs=${2:-7}
mb=${3:-110}
[[ -x $bench ]] || { echo "compare_gzip: no gzip_writer_bench at $bench (build the target gzip_writer_bench)" >&2; exit 2; }
command -v gzip >/dev/null || { echo "compare_gzip: gzip is not installed" >&2; exit 2; }

work=$(mktemp -d /tmp/compare_gzip.XXXXXX)
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
"$bench" make "$work/index.txt" "$mb"

python3 - "$bench" "$work" "$runs" <<'PYEOF'
import os, resource, shutil, statistics, subprocess, sys, time
bench, work, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
src = os.path.join(work, "index.txt")
size = os.path.getsize(src)
tools = {
    "kvd GzipWriter": None,
    "gzip -1": ["gzip", "-1", "-c", src],
    "gzip -6": ["gzip", "-6", "-c", src],
}
if shutil.which("pigz"):
    tools["pigz -1 -p1"] = ["pigz", "-1", "-p", "1", "-c", src]
    tools["pigz -1 (%d cores)" % os.cpu_count()] = ["pigz", "-1", "-c", src]

def run(name):
    out = os.path.join(work, "out.gz")
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.perf_counter()
    own = None
    if tools[name] is None:
        line = subprocess.check_output([bench, src, out], text=True).split()
        own = float(line[5])
    else:
        with open(out, "wb") as f:
            subprocess.check_call(tools[name], stdout=f)
    wall = time.perf_counter() - t0
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu, own, os.path.getsize(out), out

# Every output must read back before any figure means anything.
for name in tools:
    *_, out = run(name)
    with open(out, "rb") as f:
        back = subprocess.run(["gzip", "-dc"], stdin=f, capture_output=True, check=True).stdout
    with open(src, "rb") as f:
        if back != f.read():
            sys.exit("compare_gzip: %s's output does not read back" % name)

walls, cpus, owns, sizes = ({n: [] for n in tools} for _ in range(4))
for r in range(runs):
    order = list(tools) if r % 2 == 0 else list(reversed(tools))
    for name in order:
        wall, cpu, own, out_size, _ = run(name)
        walls[name].append(wall); cpus[name].append(cpu); sizes[name] = out_size
        if own is not None: owns[name].append(own)

mb = size / 1e6
print("input: %.1f MB of index lines, %d runs, medians" % (mb, runs))
print("%-22s %8s %8s %9s %12s %8s" % ("tool", "wall s", "cpu s", "MB/s", "bytes out", "ratio"))
for name in tools:
    w, c = statistics.median(walls[name]), statistics.median(cpus[name])
    print("%-22s %8.3f %8.3f %9.1f %12d %7.2fx" % (name, w, c, mb / w, sizes[name], size / sizes[name]))
own = statistics.median(owns["kvd GzipWriter"])
print("%-22s %8.3f %8s %9.1f" % ("  writer only", own, "", mb / own))
ours, peer = "kvd GzipWriter", "gzip -1"
print("against gzip -1: %.2fx its speed (wall), %.2fx (cpu), %.3fx its size" % (
    statistics.median(walls[peer]) / statistics.median(walls[ours]),
    statistics.median(cpus[peer]) / statistics.median(cpus[ours]), sizes[ours] / sizes[peer]))
PYEOF
