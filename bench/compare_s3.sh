#!/usr/bin/env bash
# Times, interleaved in the same run against one loopback Ceph gateway
# (scripts/s3_gateway.sh), the upload of the 383 MB benchmark tree's archive
# through kvd's S3 store, in one PUT and as a multipart upload (64 MiB
# parts), against the peer: `curl --aws-sigv4 ... -T` of the same file in
# one PUT. kvd's figure includes what the peer does not do: the MD5 of each
# part and its copy in a part file (a single PUT takes the MD5 the run made
# while archiving), the gateway's Content-MD5 check, the requests that begin
# and complete a multipart upload, and the HEAD that proves the copy.
# Prints the medians and the ratios.
#
#   bench/compare_s3.sh [RUNS]      # RUNS >= 3 counted, after one warm-up
#
# Two more lines help to read kvd's. A second peer does not wait for the
# gateway's "100 Continue", as kvd does not (curl waits for it before an
# upload's body; Ceph's gateway sends it after about 45 ms in half the
# requests; an empty "Expect:" header cannot do that with curl's SigV4,
# which signs the header it then leaves out, and the gateway refuses the
# signature). And curl's own multipart upload of the same parts, cut and
# digested beforehand, two at a time: what the protocol costs this gateway
# before kvd does any work.
#
# Beside each time, the CPU seconds of the client (curl; kvd and its curls)
# and of the gateway's daemons meanwhile. The gateway shares the machine,
# and on two cores the upload is bound by the CPU: the ratio of the CPU
# seconds says how much more work a way of sending is, whatever else runs
# on the machine, and the times follow it. A multipart upload is more work
# in kvd (the parts' MD5s alone are about 0.3 s for this archive), in curl
# (a start and a TLS handshake a part) and in the gateway (a request a
# part, the completion).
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
# "SECONDS CPU": a command's wall time and the CPU seconds it and its children took.
timed() {
  python3 -c '
import resource, subprocess, sys, time
start = time.monotonic()
code = subprocess.run(sys.argv[1:]).returncode
took = time.monotonic() - start
used = resource.getrusage(resource.RUSAGE_CHILDREN)
if code: sys.exit(code)
print(f"{took:.3f} {used.ru_utime + used.ru_stime:.2f}")' "$@"
}
# The CPU seconds the gateway's daemons have taken so far.
hz=$(getconf CLK_TCK)
gateway_cpu() {
  local f total=0
  for f in "$gateway"/run/*.pid; do
    total=$((total + $(awk '{print $14 + $15}' "/proc/$(cat "$f")/stat")))
  done
  python3 -c "print(round($total / $hz, 2))"
}
peer PUT ""
mkdir -p "$work/kvd" "$work/parts"
# The multipart reference: the same parts, cut and digested beforehand,
# sent by curl two at a time (a part starts when one ends), then completed.
split -b $((64 << 20)) -d -a 3 "$work/archive.tar.gz" "$work/parts/p"
for part in "$work"/parts/p[0-9][0-9][0-9]; do openssl md5 -binary "$part" | base64 >"$part.md5"; done
cat >"$work/curl_multipart.sh" <<EOF
set -euo pipefail
cfg=$work/peer.cfg url=$S3_ENDPOINT/bench/peer.tar.gz
id=\$(curl -q -K "\$cfg" -X POST "\$url?uploads=" | sed -n 's/.*<UploadId>\\([^<]*\\)<.*/\\1/p')
n=0 body=""
for part in $work/parts/p[0-9][0-9][0-9]; do
  n=\$((n + 1))
  ((n <= 2)) || wait -n
  curl -q -K "\$cfg" -o /dev/null -D "\$part.h" -H "Content-MD5: \$(cat "\$part.md5")" \\
    -T "\$part" "\$url?partNumber=\$n&uploadId=\$id" &
done
wait
for ((i = 1; i <= n; i++)); do
  part=$work/parts/p\$(printf %03d \$((i - 1)))
  body+="<Part><PartNumber>\$i</PartNumber><ETag>\$(sed -n 's/^ETag: *\\([^[:space:]]*\\).*/\\1/Ip' "\$part.h")</ETag></Part>"
done
curl -q -K "\$cfg" -o /dev/null -X POST --data-binary "<CompleteMultipartUpload>\$body</CompleteMultipartUpload>" "\$url?uploadId=\$id"
EOF
upload() {  # PART_SIZE: "SECONDS CPU" of one upload by kvd's store
  local out
  out=$(cd "$work/kvd" && "$build/bench/s3_store_bench" "$gateway/gateway.env" bench "$work/archive.tar.gz" "$1")
  # "SECONDS PROOF, cpu: kvd K s, curls C s"
  [[ $out =~ ^([0-9.]+)\ content,\ cpu:\ kvd\ ([0-9.]+)\ s,\ curls\ ([0-9.]+)\ s$ ]] || {
    echo "compare_s3: unexpected bench output: $out" >&2
    exit 1
  }
  echo "${BASH_REMATCH[1]} $(python3 -c "print(round(${BASH_REMATCH[2]} + ${BASH_REMATCH[3]}, 2))")"
}

names=(peer peer_no_wait curl_multi single multi)
declare -A wall cpu
for ((i = 0; i <= runs; i++)); do
  line=""
  # Each round in another order, and each upload from the same state: the
  # object goes, and is collected, before the next. A gateway that still
  # holds the round's earlier uploads (memstore is RAM) slowed the last
  # ones by a third.
  for ((k = 0; k < ${#names[@]}; k++)); do
    name=${names[(i + k) % ${#names[@]}]}
    # What is read comes from memory for every one (the kernel here pages
    # out what lies unused for a second or two).
    cat "$work/archive.tar.gz" "$work"/parts/p[0-9][0-9][0-9] >/dev/null
    g0=$(gateway_cpu)
    case $name in
      peer) r=$(timed curl -q -K "$work/peer.cfg" -o /dev/null -T "$work/archive.tar.gz" "$S3_ENDPOINT/bench/peer.tar.gz") ;;
      peer_no_wait)
        r=$(timed curl -q -K "$work/peer.cfg" -o /dev/null --expect100-timeout 0.001 -T "$work/archive.tar.gz" \
          "$S3_ENDPOINT/bench/peer.tar.gz") ;;
      curl_multi) r=$(timed bash "$work/curl_multipart.sh") ;;
      single) r=$(upload $((5 << 30))) ;;
      multi) r=$(upload $((64 << 20))) ;;
    esac
    g1=$(gateway_cpu)
    read -r w c <<<"$r"
    c=$(python3 -c "print(round($c + $g1 - $g0, 2))")
    line+=" $name ${w}s (cpu ${c}s)"
    peer DELETE "peer.tar.gz"
    peer DELETE "bench/archive.tar.gz"
    sleep 6  # the gateway collects the deleted data
    ((i == 0)) && continue
    wall[$name]+="$w "
    cpu[$name]+="$c "
  done
  if ((i == 0)); then echo "warm-up:$line"; else echo "run $i:$line"; fi
done

median() { printf '%s\n' $1 | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
declare -A mw mc
for name in "${names[@]}"; do
  mw[$name]=$(median "${wall[$name]}")
  mc[$name]=$(median "${cpu[$name]}")
done
ratio() { python3 -c "print(f'{$1 / $2:.3f}')"; }
row() {  # LABEL NAME [TEXT]
  printf '%-46s %6.2f s  cpu %5.2f s%s\n' "$1" "${mw[$2]}" "${mc[$2]}" "${3:-}"
}
echo "archive: $size bytes; medians of $runs runs against the loopback Ceph gateway (cpu: client and gateway)"
row "peer  curl --aws-sigv4 -T (one PUT)" peer
row "peer  the same, not waiting for 100 Continue" peer_no_wait "  $(ratio "${mw[peer_no_wait]}" "${mw[peer]}")x the peer"
row "curl  multipart, the parts cut beforehand" curl_multi "  $(ratio "${mw[curl_multi]}" "${mw[peer]}")x the peer; cpu $(ratio "${mc[curl_multi]}" "${mc[peer]}")x the peer's"
for name in single multi; do
  if [[ $name == single ]]; then what="one PUT, Content-MD5, HEAD proof"; goal=1.10; else what="multipart, 64 MiB parts"; goal=1.15; fi
  row "kvd   $what" $name "  $(ratio "${mw[$name]}" "${mw[peer]}")x the peer (goal <= ${goal}x), \
$(ratio "${mw[$name]}" "${mw[peer_no_wait]}")x the second; cpu $(ratio "${mc[$name]}" "${mc[peer]}")x the peer's"
  [[ $name == single ]] || echo "      multipart: $(ratio "${mw[multi]}" "${mw[curl_multi]}")x curl's multipart, cpu $(ratio "${mc[multi]}" "${mc[curl_multi]}")x"
done
