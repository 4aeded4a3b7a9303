#!/usr/bin/env bash
# Times, interleaved in the same run, three restores of the 383 MB mixed
# tree from the loopback FTP server, backed up over 7 nights under
# faketime: the first night takes the whole tree, each later night a sixth
# of its 20 folders changed since, so that the newest night's files are
# spread across the later archives and every version of the first is
# superseded:
#   kvd --restore --to      the folder as the newest index lists it
#   one archive             kvd --restore ARCHIVE --to of one archive of
#                           the whole tree (the same bytes, one archive)
#   naive replay            what an admin would script: curl each archive
#                           in date order and tar -xz it over the last
# Prints the medians and the ratios: by date at most 1.15x one archive and
# at most 0.7x the naive replay.
#
#   bench/compare_restore_by_date.sh [RUNS]   # RUNS counted, after one warm-up
#
# Environment: TREE (where the tree lives, reused when it matches).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
runs=${1:-5}
source "$here/timing.sh"
bench_setup restore-by-date /tmp/kvd-mixed-tree make_mixed_tree.py
command -v faketime >/dev/null || { echo "faketime is missing: scripts/setup.sh installs it" >&2; exit 1; }

start_loopback_servers "$work" bench bench-pw
port=$(cat "$work/ftp.port")
# Old enough that no night's cutoff takes a folder again once it is saved.
cp -a "$tree" "$work/stage"
find "$work/stage" -exec touch -h -d '40 days ago' {} +
for install in nights whole; do
  mkdir -p "$work/$install"
  cp "$bench_kvd" "$work/$install/"
  cat >"$work/$install/kvd.ini" <<INI
[settings]
name=$install
folder=$work/data
days=1
whole_tree=yes
$(loopback_ini_sections "$work" bench bench-pw)
INI
done
mv "$work/stage" "$work/data"
folders=()
while IFS= read -r f; do folders+=("$f"); done < <(cd "$work/data" && ls -A | sort)
for night in 0 1 2 3 4 5 6; do
  for i in "${!folders[@]}"; do
    # A new time is a change whatever the date: the night takes the folder again.
    if (( night > 0 && i % 6 == night - 1 )); then
      find "$work/data/${folders[$i]}" -exec touch -h -d "$((30 - night)) days ago" {} +
    fi
  done
  NO_FAKE_STAT=1 faketime -f "-$((6 - night))d" "$work/nights/kvd" 2>/dev/null
done
"$work/whole/kvd" 2>/dev/null
whole=$(cd "$work/ftp/kvd" && ls ./*-whole.tar.gz | head -1)
whole=${whole#./}
echo "nights: $(cd "$work/ftp/kvd" && ls ./*-nights.tar.gz | wc -l) archives, $(cat "$work/ftp/kvd"/*-nights.tar.gz | wc -c) bytes; one archive: $whole, $(stat -c %s "$work/ftp/kvd/$whole") bytes"

"$py" - "$runs" "$work" "$whole" "$port" <<'PYEOF'
import glob, os, shutil, statistics, subprocess, sys, time
runs, work, whole, port = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
nights = sorted(os.path.basename(p) for p in glob.glob(os.path.join(work, "ftp", "kvd", "*-nights.tar.gz")))

def fresh(name):
    path = os.path.join(work, name)
    shutil.rmtree(path, ignore_errors=True)
    return path

def kvd(install, args, to):
    t0 = time.perf_counter()
    r = subprocess.run([os.path.join(work, install, "kvd"), "--restore"] + args + ["--to", to],
                       capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit("kvd --restore %s failed: %s" % (" ".join(args), r.stderr))
    return time.perf_counter() - t0

def by_date():
    return kvd("nights", [], fresh("by-date"))

def one_archive():
    return kvd("whole", [whole], fresh("one-archive"))

def replay():
    to = fresh("replayed")
    os.mkdir(to)
    t0 = time.perf_counter()
    for name in nights:
        curl = subprocess.Popen(["curl", "-s", "ftp://bench:bench-pw@127.0.0.1:%s/kvd/%s" % (port, name)],
                                stdout=subprocess.PIPE)
        tar = subprocess.run(["tar", "-xz", "-C", to], stdin=curl.stdout)
        curl.stdout.close()
        if curl.wait() != 0 or tar.returncode != 0:
            sys.exit("the replay failed")
    return time.perf_counter() - t0

ways = {"by date": by_date, "one archive": one_archive, "naive replay": replay}
rows = {k: [] for k in ways}
for i in range(runs + 1):  # the first round warms the cache and is not counted
    got = {k: f() for k, f in ways.items()}
    if i > 0:
        for k in rows:
            rows[k].append(got[k])
    print("round %d: %s%s" % (i, ", ".join("%s %.2f s" % kv for kv in got.items()), " (warm-up)" if i == 0 else ""),
          flush=True)

same = subprocess.run(["diff", "-r", os.path.join(work, "by-date"), os.path.join(work, "replayed")])
print("the restore by date and the replay are %s" % ("the same" if same.returncode == 0 else "DIFFERENT"))
m = {k: statistics.median(v) for k, v in rows.items()}
print("kvd --restore --to: median %.2f s = %.3fx one archive (%.2f s; goal at most 1.15x) = %.3fx the naive replay "
      "(%.2f s; goal at most 0.70x); %d rounds counted; load at the end: %s"
      % (m["by date"], m["by date"] / m["one archive"], m["one archive"], m["by date"] / m["naive replay"],
         m["naive replay"], runs, open("/proc/loadavg").read().split()[0]))
PYEOF
