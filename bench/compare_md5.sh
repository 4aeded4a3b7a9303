#!/usr/bin/env bash
# Times md5_bench against md5sum and openssl on one 1 GiB file of random
# bytes, interleaved in the same run, and prints the medians and the
# throughput ratios (peer time / our time; above 1 means we are faster).
#
#   bench/compare_md5.sh [MD5_BENCH] [RUNS]
#
# MD5_BENCH defaults to build/bench/md5_bench, RUNS to 11. Wall time counts
# for the goal; CPU time (user + system) is shown beside it because on a
# shared machine it is the steadier of the two.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bench=${1:-$here/../build/bench/md5_bench}
runs=${2:-11}
[[ -x $bench ]] || { echo "compare_md5: no md5_bench at $bench (build the target md5_bench)" >&2; exit 2; }
for tool in md5sum openssl; do
  command -v "$tool" >/dev/null || { echo "compare_md5: $tool is not installed" >&2; exit 2; }
done

work=$(mktemp -d /tmp/compare_md5.XXXXXX)
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM  # so the 1 GiB file goes on an interrupt too
file=$work/random.bin
head -c $((1024 * 1024 * 1024)) /dev/urandom >"$file"
size=$(stat -c %s "$file")

tools=(md5_bench md5sum openssl)
run_tool() {
  case $1 in
    md5_bench) "$bench" "$file" ;;
    md5sum) md5sum "$file" ;;
    openssl) openssl dgst -md5 "$file" ;;
  esac
}
digest_of() { run_tool "$1" | grep -oiE '[0-9a-f]{32}' | head -n1 | tr a-f A-F; }

# All three must agree before any figure means anything; this also brings
# the file into the page cache, so every timed run reads from memory.
expected=$(digest_of md5sum)
for tool in md5_bench openssl; do
  got=$(digest_of "$tool")
  [[ $got == "$expected" ]] || { echo "compare_md5: $tool gives $got, md5sum $expected" >&2; exit 1; }
done

TIMEFORMAT='%R %U %S'
for ((i = 0; i < runs; i++)); do
  # Rotate the order so no tool always runs first or last.
  for ((j = 0; j < ${#tools[@]}; j++)); do
    tool=${tools[(i + j) % ${#tools[@]}]}
    { time run_tool "$tool" >/dev/null; } 2>>"$work/$tool.times"
  done
done

median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
declare -A wall cpu
for tool in "${tools[@]}"; do
  wall[$tool]=$(awk '{print $1}' "$work/$tool.times" | median)
  cpu[$tool]=$(awk '{print $2 + $3}' "$work/$tool.times" | median)
done

echo "file: $size random bytes, $runs interleaved runs per tool, medians"
printf '%-10s %9s %9s %9s\n' tool wall_s MiB/s cpu_s
for tool in "${tools[@]}"; do
  awk -v t="$tool" -v w="${wall[$tool]}" -v c="${cpu[$tool]}" -v s="$size" \
    'BEGIN {printf "%-10s %9.3f %9.1f %9.3f\n", t, w, s / 1048576 / w, c}'
done
for peer in md5sum openssl; do
  awk -v p="$peer" -v ow="${wall[md5_bench]}" -v pw="${wall[$peer]}" \
      -v oc="${cpu[md5_bench]}" -v pc="${cpu[$peer]}" \
    'BEGIN {printf "md5_bench vs %-8s throughput ratio %.3fx wall, %.3fx cpu\n", p, pw / ow, pc / oc}'
done
