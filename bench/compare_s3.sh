#!/usr/bin/env bash
# Times, interleaved in the same run against one loopback Ceph gateway
# (scripts/s3_gateway.sh), the upload of the 383 MB benchmark tree's archive
# through kvd's S3 store, in one PUT and as a multipart upload (64 MiB
# parts), against the peer: `curl --aws-sigv4 ... -T` of the same file in
# one PUT. kvd's figure includes what the peer does not do: the MD5 of the
# file (or the part files and their MD5s), the gateway's Content-MD5 check
# and the HEAD that proves the copy. Prints the medians and the ratios.
#
#   bench/compare_s3.sh [RUNS]      # RUNS >= 3 counted, after one warm-up
#
# Environment: TREE (where the tree lives, reused when it matches), BUILD
# (a build with KVD_BENCH=ON; made when missing).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(dirname "$here")
runs=${1:-3}
tree=${TREE:-/tmp/kvd-mixed-tree}
work=$(mktemp -d /tmp/kvd-s3-cmp.XXXXXX)
gateway=$work/gateway
trap 'bash "$source_dir/scripts/s3_gateway.sh" stop "$gateway"; rm -rf "$work"' EXIT

build=${BUILD:-$source_dir/build-s3-bench}
if [[ ! -x $build/bench/s3_store_bench ]]; then
  cmake -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKVD_TESTS=OFF -DKVD_BENCH=ON >/dev/null
  cmake --build "$build" --target s3_store_bench -j2 >/dev/null
fi
python3 "$here/make_mixed_tree.py" "$tree"
# The archive a run would send (gzip's level 6 on every core, as auto does).
tar -C "$tree" -cf - . | pigz -6 >"$work/archive.tar.gz"
size=$(stat -c %s "$work/archive.tar.gz")

bash "$source_dir/scripts/s3_gateway.sh" start "$gateway"
source "$gateway/gateway.env"
cat >"$work/peer.cfg" <<EOF
silent
show-error
fail
cacert = "$S3_CA_FILE"
aws-sigv4 = "aws:amz:us-east-1:s3"
user = "$S3_ACCESS_KEY:$S3_SECRET_KEY"
header = "x-amz-content-sha256: UNSIGNED-PAYLOAD"
EOF
peer() {  # METHOD KEY [curl options...]
  local method=$1 key=$2
  shift 2
  curl -q -K "$work/peer.cfg" -o /dev/null -X "$method" "$S3_ENDPOINT/bench/$key" "$@"
}
peer PUT ""
now() { date +%s.%N; }
mkdir -p "$work/kvd"

declare -a t_peer t_single t_multi
for ((i = 0; i <= runs; i++)); do
  s=$(now); peer PUT "peer.tar.gz" -T "$work/archive.tar.gz"; e=$(now)
  p=$(python3 -c "print(round($e - $s, 3))")
  single=$(cd "$work/kvd" && "$build/bench/s3_store_bench" "$gateway/gateway.env" bench "$work/archive.tar.gz" $((5 << 30)))
  multi=$(cd "$work/kvd" && "$build/bench/s3_store_bench" "$gateway/gateway.env" bench "$work/archive.tar.gz" $((64 << 20)))
  # Memory: what was stored goes before the next round (memstore is RAM).
  peer DELETE "peer.tar.gz"
  peer DELETE "bench/archive.tar.gz"
  if ((i == 0)); then
    echo "warm-up: peer ${p}s, kvd one PUT ${single}, kvd multipart ${multi}"
    continue
  fi
  echo "run $i: peer ${p}s, kvd one PUT ${single}, kvd multipart ${multi}"
  t_peer+=("$p"); t_single+=("${single%% *}"); t_multi+=("${multi%% *}")
  sleep 5  # the gateway collects the deleted data
done

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
mp=$(median "${t_peer[@]}"); ms=$(median "${t_single[@]}"); mm=$(median "${t_multi[@]}")
echo "archive: $size bytes; medians of $runs runs against the loopback Ceph gateway"
printf 'peer  curl --aws-sigv4 -T (one PUT)     %7.2f s\n' "$mp"
printf 'kvd   one PUT, Content-MD5, HEAD proof  %7.2f s  %.3fx the peer (goal <= 1.10x)\n' "$ms" "$(python3 -c "print($ms / $mp)")"
printf 'kvd   multipart, 64 MiB parts           %7.2f s  %.3fx the peer (goal <= 1.15x)\n' "$mm" "$(python3 -c "print($mm / $mp)")"
