#!/usr/bin/env bash
# Times, interleaved in the same run, `kvd --restore` of the 383 MB mixed
# tree's archive from the loopback FTP server (the system ftp client
# fetches it, kvd takes its MD5 while it arrives and checks it against the
# digest file, tar extracts it into a new folder) against the peer: `curl
# ftp://... | tar -xz` of the same archive into a new folder, which checks
# nothing. Prints the medians and the ratio.
#
#   bench/compare_restore.sh [RUNS]      # RUNS >= 5 counted, after one warm-up
#
# Environment: TREE (where the tree lives, reused when it matches).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
runs=${1:-5}
source "$here/timing.sh"
bench_setup restore /tmp/kvd-mixed-tree make_mixed_tree.py

start_loopback_servers "$work" bench bench-pw
port=$(cat "$work/ftp.port")
mkdir -p "$work/kvd"
cp "$bench_kvd" "$work/kvd/"
cat >"$work/kvd/kvd.ini" <<INI
[settings]
name=bench
folder=$tree
days=36500
$(loopback_ini_sections "$work" bench bench-pw)
INI
"$work/kvd/kvd" 2>/dev/null
archive=$(cd "$work/ftp/kvd" && ls ./*-bench.tar.gz | head -1)
archive=${archive#./}
echo "archive: $archive, $(stat -c %s "$work/ftp/kvd/$archive") bytes"

"$py" - "$runs" "$work" "$archive" "$port" <<'PYEOF'
import os, shutil, statistics, subprocess, sys, time
runs, work, archive, port = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]

def fresh(name):
    path = os.path.join(work, name)
    shutil.rmtree(path, ignore_errors=True)
    return path

def kvd_restore():
    to = fresh("kvd-restored")
    t0 = time.perf_counter()
    r = subprocess.run([os.path.join(work, "kvd", "kvd"), "--restore", archive, "--to", to],
                       capture_output=True, text=True)
    wall = time.perf_counter() - t0
    if r.returncode != 0:
        sys.exit("kvd --restore failed: " + r.stderr)
    return wall

def peer():
    to = fresh("peer-restored")
    os.mkdir(to)
    t0 = time.perf_counter()
    curl = subprocess.Popen(["curl", "-s", "ftp://bench:bench-pw@127.0.0.1:%s/kvd/%s" % (port, archive)],
                            stdout=subprocess.PIPE)
    tar = subprocess.run(["tar", "-xz", "-C", to], stdin=curl.stdout)
    curl.stdout.close()
    if curl.wait() != 0 or tar.returncode != 0:
        sys.exit("the peer failed")
    return time.perf_counter() - t0

rows = {"kvd": [], "peer": []}
for i in range(runs + 1):  # the first round warms the cache and is not counted
    got = {"kvd": kvd_restore(), "peer": peer()}
    if i > 0:
        for k in rows:
            rows[k].append(got[k])
    print("round %d: kvd --restore %.2f s, curl | tar -xz %.2f s%s"
          % (i, got["kvd"], got["peer"], " (warm-up)" if i == 0 else ""), flush=True)

same = subprocess.run(["diff", "-r", os.path.join(work, "kvd-restored"), os.path.join(work, "peer-restored")])
print("the two restores are %s" % ("the same" if same.returncode == 0 else "DIFFERENT"))
k, p = statistics.median(rows["kvd"]), statistics.median(rows["peer"])
print("kvd --restore: median %.2f s = %.3fx curl ftp://... | tar -xz (%.2f s); goal at most 1.10x; "
      "%d rounds counted; load at the end: %s" % (k, k / p, p, runs, open("/proc/loadavg").read().split()[0]))
PYEOF
