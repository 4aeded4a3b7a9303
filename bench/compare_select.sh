#!/usr/bin/env bash
# Times the selection (select_bench) against GNU find doing the same job on
# one generated tree, in the same run: warm cache, interleaved runs, medians
# of wall time and peak memory, and a check that both chose the same paths.
#
#   bench/compare_select.sh [RUNS]
#
# Environment: SELECT_BENCH (a built select_bench; built here otherwise),
# TREE (where the tree lives, reused when it matches), DAYS (default 30),
# PER_FOLDER (files a folder, default 21: 411,075 files; 105 make two
# million), RECORD=1 (also the selection with the record of the last proven
# copy and tonight's index, against the same selection without them).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(dirname "$here")
runs=${1:-11}
days=${DAYS:-30}
per_folder=${PER_FOLDER:-21}
with_record=${RECORD:-0}
tree=${TREE:-/tmp/kvd-select-tree}
[[ $per_folder == 21 ]] || tree=${TREE:-/tmp/kvd-select-tree-$per_folder}
work=$(mktemp -d /tmp/kvd-select-cmp.XXXXXX)
trap 'rm -rf "$work"' EXIT

# What this script uses (find, GNU time, python3, the compiler) comes from
# the project's set-up script.
bash "$source_dir/scripts/setup.sh"
py=/usr/bin/python3

bench=${SELECT_BENCH:-}
if [[ -z "$bench" ]]; then
  build="$source_dir/build-select-bench"
  if ! { cmake -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKVD_TESTS=OFF -DKVD_BENCH=ON &&
         cmake --build "$build" --target select_bench -j2; } >"$work/build.log" 2>&1; then
    cat "$work/build.log" >&2
    exit 1
  fi
  bench="$build/bench/select_bench"
fi

# The tree (kept between runs when its shape is unchanged).
"$py" "$here/make_tree.py" "$tree" "$per_folder"

cutoff=$(date -d "today - $days days" +%F)
# find's -newermt is strictly newer; the selection takes the cutoff day's
# first second too. The tree's times are whole seconds.
newer=$(date -d "$cutoff 00:00:00 1 second ago" '+%F %T')

"$py" - "$runs" "$bench" "$tree" "$days" "$newer" "$work" "$with_record" <<'EOF'
import os, statistics, subprocess, sys, time
runs, bench, tree, days, newer, work, with_record = int(sys.argv[1]), *sys.argv[2:]
out_sel, out_find = os.path.join(work, "sel.txt"), os.path.join(work, "find.txt")
out_rec, record = os.path.join(work, "rec.txt"), os.path.join(work, "record.proven")
cmds = {
    "select_bench": ([bench, tree, days, out_sel], None),
    "find": (["find", tree, "-name", ".*", "-type", "d", "-prune", "-o",
              "(", "-type", "f", "-o", "-type", "l", ")", "-newermt", newer, "-print"], out_find),
}
if with_record == "1":
    # The record of a proven copy of this tree, as last night's run left it.
    subprocess.check_call([bench, tree, days, out_rec, record], stdout=subprocess.DEVNULL)
    cmds["with_record"] = ([bench, tree, days, out_rec, record], None)

rss_file = os.path.join(work, "rss")

def run(name):
    argv, out = cmds[name]
    stdout = open(out, "wb") if out else subprocess.DEVNULL
    # A child's peak memory would include this interpreter's (Linux keeps the
    # high-water mark across exec), so GNU time, small and the same for both
    # peers, starts them and reports it.
    t0 = time.perf_counter()
    rc = subprocess.call(["/usr/bin/time", "-f", "%M", "-o", rss_file] + argv, stdout=stdout)
    wall = time.perf_counter() - t0
    if out: stdout.close()
    if rc != 0:
        sys.exit("compare_select: %s failed with %d" % (name, rc))
    return wall, int(open(rss_file).read().split()[-1])  # KiB

for name in cmds:  # warm the cache
    run(name)
times = {n: [] for n in cmds}
rss = {n: [] for n in cmds}
for i in range(runs):
    order = list(cmds) if i % 2 == 0 else list(reversed(list(cmds)))
    for name in order:
        w, m = run(name)
        times[name].append(w)
        rss[name].append(m)

sel = sorted(open(out_sel, "rb").read().splitlines())
fnd = sorted(open(out_find, "rb").read().splitlines())
if with_record == "1" and sorted(open(out_rec, "rb").read().splitlines()) != sel:
    sys.exit("compare_select: the selection with the record differs (nothing arrived)")
if sel != fnd:
    only_sel = set(sel) - set(fnd)
    only_find = set(fnd) - set(sel)
    sys.exit("compare_select: the selections differ: %d only in select_bench, %d only in find"
             % (len(only_sel), len(only_find)))
print("compare_select: %d runs each, both selected the same %d paths" % (runs, len(sel)))
for name in cmds:
    print("  %-12s median %.3f s (min %.3f, max %.3f)  peak memory median %.1f MiB"
          % (name, statistics.median(times[name]), min(times[name]), max(times[name]),
             statistics.median(rss[name]) / 1024))
ratio = statistics.median(times["select_bench"]) / statistics.median(times["find"])
mem = (statistics.median(rss["select_bench"]) - statistics.median(rss["find"])) / 1024
print("wall-time ratio select_bench/find: %.3f (goal <= 0.85)" % ratio)
print("peak memory select_bench - find: %+.1f MiB (goal <= 16)" % mem)
if with_record == "1":
    ratio = statistics.median(times["with_record"]) / statistics.median(times["select_bench"])
    print("wall-time ratio with_record/select_bench: %.3f (goal <= 1.25)" % ratio)
    print("peak memory with_record: %.1f MiB (goal < 80)" % (statistics.median(rss["with_record"]) / 1024))
    import gzip
    index = record + ".index.gz"
    with gzip.open(index, "rb") as f:
        files = sum(1 for line in f if not line.startswith(b"#"))
    print("index: %d bytes compressed for %d files, %.2f bytes a file" % (os.path.getsize(index), files,
                                                                         os.path.getsize(index) / files))
EOF
