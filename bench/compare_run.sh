#!/usr/bin/env bash
# Times whole kvd runs over the benchmark tree (about 400,000 files) against
# loopback FTP and SMTP servers, and splits each run's wall time into what
# the outside tools took (GNU tar, the ftp client; timed by thin wrappers
# found first on PATH) and the program's own share (walk, list, digest,
# mail, log).
#
#   bench/compare_run.sh [RUNS]
#
# Environment: TREE (where the tree lives, reused when it matches), DAYS
# (default 30).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
runs=${1:-3}
days=${DAYS:-30}
source "$here/timing.sh"
bench_setup run /tmp/kvd-select-tree make_tree.py

mkdir -p "$work/kvd" "$work/shims"
start_loopback_servers "$work" bench bench-pw

# Wrappers that time the real tools; kvd finds them first on PATH.
tool_timers "$work/shims" "$work/tool-times" tar ftp

cp "$bench_kvd" "$work/kvd/"
cat >"$work/kvd/kvd.ini" <<INI
[settings]
name=bench
folder=$tree
days=$days
$(loopback_ini_sections "$work" bench bench-pw)
INI

PYTHONPATH="$here" "$py" - "$runs" "$work" <<'PYEOF'
import os, statistics, sys
from timing import timed_run, tool_env
runs, work = int(sys.argv[1]), sys.argv[2]
env = tool_env(os.path.join(work, "shims"))
kvd = os.path.join(work, "kvd", "kvd")
times_file = os.path.join(work, "tool-times")
rows = []
for i in range(runs + 1):  # the first run warms the cache and is not counted
    wall, tools = timed_run([kvd], env, times_file, "compare_run: kvd")
    if i > 0:
        rows.append((wall, tools.get("tar", 0.0), tools.get("ftp", 0.0)))
log = open(os.path.join(work, "kvd", "log", "kvd.log")).read().split("\n\n")[-2]
print("compare_run: last run's log block:\n" + log)
archive = [f for f in os.listdir(os.path.join(work, "kvd", "archive")) if f.endswith(".tar.gz")][0]
print("archive %s, %d bytes; %d mails received" % (
    archive, os.path.getsize(os.path.join(work, "kvd", "archive", archive)),
    len([f for f in os.listdir(os.path.join(work, "mail")) if f.endswith(".eml")])))
wall = statistics.median(r[0] for r in rows)
tar = statistics.median(r[1] for r in rows)
ftp = statistics.median(r[2] for r in rows)
own = statistics.median(r[0] - r[1] - r[2] for r in rows)
print("%d runs, medians: wall %.2f s, tar %.2f s (%.0f%%), ftp %.2f s (%.0f%%), kvd's own %.2f s (%.0f%%)"
      % (len(rows), wall, tar, 100 * tar / wall, ftp, 100 * ftp / wall, own, 100 * own / wall))
PYEOF
