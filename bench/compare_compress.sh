#!/usr/bin/env bash
# Times, interleaved in the same run, whole kvd runs with compressor=auto
# (tar through pigz on every core when pigz is installed), compressor=gzip
# (tar's own --gzip), compressor=zstd (tar through zstd on every core) and
# compressor=auto with encrypt_to (tar | age, written by kvd), against the
# peer: plain `tar --create --gzip --files-from=LIST` of the same list. The
# tree is realistic for compression: 1,000 files, about 383 MB, a third
# random bytes. Prints the medians, the ratios to the peer, kvd's own share
# of its run (the run minus the time its tools ran, tar, age and the ftp
# client, timed by thin wrappers on PATH; tools that run side by side count
# once), what encryption costs against the same run without it, and the
# floor of auto: the same tar through pigz without kvd.
#
#   bench/compare_compress.sh [RUNS]      # RUNS >= 5 counted, after one warm-up
#
# Environment: TREE (where the tree lives, reused when it matches).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
runs=${1:-5}
source "$here/timing.sh"
bench_setup compress /tmp/kvd-mixed-tree make_mixed_tree.py

mkdir -p "$work/shims"
start_loopback_servers "$work" bench bench-pw

# Wrappers that time the real tools; kvd finds them first on PATH.
tool_timers "$work/shims" "$work/tool-times" tar ftp age

# A throw-away key pair; the secret key stays outside the program folder.
age-keygen -o "$work/restore.key" 2>/dev/null
for variant in auto gzip zstd age; do
  mkdir -p "$work/$variant"
  cp "$bench_kvd" "$work/$variant/"
  compressor=$variant encrypt=
  if [[ $variant == age ]]; then
    compressor=auto encrypt=recipients.txt
    age-keygen -y "$work/restore.key" >"$work/$variant/recipients.txt"
  fi
  cat >"$work/$variant/kvd.ini" <<INI
[settings]
name=bench
folder=$tree
days=36500
compressor=$compressor
encrypt_to=$encrypt
$(loopback_ini_sections "$work" bench bench-pw)
INI
done

PYTHONPATH="$here" "$py" - "$runs" "$work" "$(command -v tar)" <<'PYEOF'
import glob, os, statistics, subprocess, sys, time
from timing import busy_seconds, timed_run, tool_env
runs, work, tar = int(sys.argv[1]), sys.argv[2], sys.argv[3]
env = tool_env(os.path.join(work, "shims"))
times_file = os.path.join(work, "tool-times")
variants = ("auto", "gzip", "zstd", "age")

def kvd_run(variant):
    intervals = []
    wall, _ = timed_run([os.path.join(work, variant, "kvd")], env, times_file,
                        "compare_compress: kvd (%s)" % variant, intervals)
    return wall, busy_seconds(intervals)

def plain_tar():
    lst = glob.glob(os.path.join(work, "gzip", "archive", "*.txt"))[0]
    out = os.path.join(work, "peer.tar.gz")
    t0 = time.perf_counter()
    subprocess.check_call([tar, "--create", "--file=" + out, "--gzip", "--verbatim-files-from",
                           "--files-from=" + lst], stderr=subprocess.DEVNULL)
    return time.perf_counter() - t0

def plain_tar_pigz():
    """What auto's archiving costs without kvd: the same tar through pigz."""
    lst = glob.glob(os.path.join(work, "auto", "archive", "*.txt"))[0]
    out = os.path.join(work, "floor.tar.gz")
    t0 = time.perf_counter()
    subprocess.check_call([tar, "--create", "--file=" + out, "--use-compress-program=pigz -p %d" % os.cpu_count(),
                           "--verbatim-files-from", "--files-from=" + lst], stderr=subprocess.DEVNULL)
    return time.perf_counter() - t0

rows = {v: [] for v in variants + ("tar", "floor")}
for i in range(runs + 1):  # the first round warms the cache and is not counted
    got = {v: kvd_run(v) for v in variants}
    got["tar"] = plain_tar()
    got["floor"] = plain_tar_pigz()
    if i > 0:
        for v in rows:
            rows[v].append(got[v])
    print("round %d: %s, tar --gzip %.2f s, tar through pigz %.2f s%s"
          % (i, ", ".join("kvd %s %.2f s" % (v, got[v][0]) for v in variants), got["tar"], got["floor"],
             " (warm-up)" if i == 0 else ""), flush=True)

def archive(variant, pattern):
    return glob.glob(os.path.join(work, variant, "archive", pattern))[0]

for variant, pattern, check in (("auto", "*.tar.gz", ["gzip", "-t"]), ("gzip", "*.tar.gz", ["gzip", "-t"]),
                                ("zstd", "*.tar.zst", ["zstd", "-t", "-q"])):
    path = archive(variant, pattern)
    subprocess.check_call(check + [path])
    print("%s: archive %d bytes, %s ok" % (variant, os.path.getsize(path), " ".join(check)))
encrypted = archive("age", "*.tar.gz.age")
plain = subprocess.run(["age", "--decrypt", "--identity", os.path.join(work, "restore.key"), encrypted],
                       check=True, capture_output=True).stdout
subprocess.run(["gzip", "-t"], input=plain, check=True)
print("age: archive %d bytes, decrypts to a gzip of %d bytes, gzip -t ok" % (os.path.getsize(encrypted), len(plain)))
print("peer: archive %d bytes" % os.path.getsize(os.path.join(work, "peer.tar.gz")))

tar_med = statistics.median(rows["tar"])
for variant in variants:
    wall = statistics.median(r[0] for r in rows[variant])
    own = statistics.median(r[0] - r[1] for r in rows[variant])
    share = statistics.median((r[0] - r[1]) / r[0] for r in rows[variant])
    name = "auto, encrypted" if variant == "age" else variant
    print("kvd compressor=%s: median wall %.2f s = %.3fx plain tar --gzip (%.2f s); kvd's own %.2f s (%.1f%%)"
          % (name, wall, wall / tar_med, tar_med, own, 100 * share))
floor = statistics.median(rows["floor"])
print("the floor of auto: tar through pigz alone, without kvd, median %.2f s = %.3fx plain tar --gzip; "
      "an auto run takes %.2f s more (upload, mails and kvd itself)"
      % (floor, floor / tar_med, statistics.median(r[0] for r in rows["auto"]) - floor))
cost = statistics.median(a[0] / p[0] - 1 for a, p in zip(rows["age"], rows["auto"]))
print("encryption: median cost %.1f%% of the same run without it (round by round)" % (100 * cost))
print("goals: zstd at most 0.15x and auto at most 0.42x plain tar --gzip, kvd's own share of auto at most 2%%, "
      "encryption at most 10%%; %d rounds counted; load at the end: %s"
      % (runs, open("/proc/loadavg").read().split()[0]))
PYEOF
