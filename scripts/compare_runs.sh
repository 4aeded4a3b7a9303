#!/usr/bin/env bash
# compare_runs.sh OLD [NEW]: builds kvd at two revisions (NEW defaults to the
# work tree) and runs each on the same demo tree against loopback FTP and
# SMTP servers, once per kind of run: gzip, pigz, zstd, encrypted with age,
# FTPS and SFTP. The tools (tar, the compressors, age, ftp, curl, wget) are
# wrapped so that their command lines, the FTP script and curl's config are
# recorded. Prints the differences in the log, the list file, the script and
# config, the tool command lines, the mails and the uploaded archive's
# members, with clock-dependent text masked. The FTPS and SFTP runs go to a
# port that refuses: they compare everything up to and including curl's
# command line and config, and the failure that follows (the secure upload
# tests run them against real servers). Exit 0 when all runs agree. For
# changes that must not alter behaviour.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
old=${1:?usage: compare_runs.sh OLD-REVISION [NEW-REVISION]}
new=${2:-}
cd "$root"

work=$(mktemp -d /tmp/kvd-compare.XXXXXX)
source scripts/loopback_servers.sh
cleanup() {
  stop_loopback_servers
  git -C "$root" worktree remove --force "$work/src-old" 2>/dev/null || true
  [[ -n $new ]] && git -C "$root" worktree remove --force "$work/src-new" 2>/dev/null
  git -C "$root" worktree prune
}
trap cleanup EXIT

build() {  # build REVISION-OR-EMPTY NAME
  local src=$root
  if [[ -n $1 ]]; then
    src=$work/src-$2
    git -C "$root" worktree add --detach -q "$src" "$1"
  fi
  bash "$src/scripts/build.sh" "$work/build-$2" -DKVD_TESTS=OFF -DKVD_BENCH=OFF >/dev/null
}
echo "== building $old and ${new:-the work tree}"
build "$old" old
build "$new" new

# Wrappers record what kvd hands each tool, then run the real one.
bin=$work/bin
mkdir -p "$bin"
for tool in tar ftp wget pigz zstd age curl; do
  real=$(command -v "$tool")
  cat >"$bin/$tool" <<EOF
#!/bin/sh
printf '%s\n' "$tool \$*" >>"\$KVD_COMPARE_OUT/tools.txt"
if [ "$tool" = ftp ]; then
  cat >"\$KVD_COMPARE_OUT/script.txt"
  exec "$real" "\$@" <"\$KVD_COMPARE_OUT/script.txt"
fi
if [ "$tool" = curl ] && [ -f curlconfig.txt ]; then cat curlconfig.txt >>"\$KVD_COMPARE_OUT/script.txt"; fi
exec "$real" "\$@"
EOF
  chmod +x "$bin/$tool"
done

data=$work/data
mkdir -p "$data/reports" "$data/.hidden"
echo "figures" >"$data/reports/q4.txt"
echo "with blank" >"$data/reports/two words.txt"
echo "hidden" >"$data/.hidden/skip.me"
echo "old" >"$data/old.txt"
touch -d '40 days ago' "$data/old.txt"

age-keygen -o "$work/age.key" 2>/dev/null
age-keygen -y "$work/age.key" >"$work/recipients.txt"
refused=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

run() {  # run NAME KIND
  local name=$1 kind=$2 dir=$work/run-$2-$1
  mkdir -p "$dir/kvd" "$dir/out"
  start_loopback_servers "$dir/srv" demo 'pass word' http
  cp "$work/build-$name/src/kvd" "$dir/kvd/"
  local settings="" ftp="server=127.0.0.1 $(cat "$dir/srv/ftp.port")"
  case $kind in
    pigz | zstd) settings="compressor=$kind" ;;
    age) settings="encrypt_to=$work/recipients.txt" ;;
    ftps) ftp="server=127.0.0.1 $refused
security=tls
ca_file=$work/recipients.txt" ;;
    sftp) ftp="server=127.0.0.1 $refused
security=sftp
host_key=SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU" ;;
  esac
  cat >"$dir/kvd/kvd.ini" <<INI
[settings]
name=compare
folder=$data
days=7
wget=-q -O /dev/null http://127.0.0.1:$(cat "$dir/srv/http.port")/done
$settings
[ftp]
$ftp
user=demo
password=pass word
folder=kvd
[smtp]
server=127.0.0.1
port=$(cat "$dir/srv/smtp.port")
sender=kvd@compare.local
recipient=Ops <ops@compare.local>, night@compare.local
INI
  local ports=()
  for s in ftp smtp http; do ports+=(-e "s/\b$(cat "$dir/srv/$s.port")\b/${s^^}PORT/g"); done
  ports+=(-e "s/\b$refused\b/REFUSEDPORT/g" -e "s#$work#WORK#g")
  local status=0
  (cd /tmp && PATH="$bin:$PATH" KVD_COMPARE_OUT="$dir/out" "$dir/kvd/kvd") || status=$?
  stop_loopback_servers
  loopback_pids=()
  local out=$dir/out
  echo "exit $status" >"$out/status.txt"
  cp "$dir/kvd/log/kvd.log" "$out/log.txt"
  cat "$dir"/kvd/archive/*.txt >"$out/list.txt"
  touch "$out/tools.txt" "$out/script.txt"
  for m in "$dir"/srv/mail/*.eml; do
    cat "${m%.eml}.env" "$m"
  done >"$out/mails.txt"
  for a in "$dir"/srv/ftp/kvd/*.tar.*; do
    [[ -e $a ]] || continue
    if [[ $a == *.age ]]; then age -d -i "$work/age.key" "$a" | tar -tzf -; else tar -tf "$a"; fi
  done >"$out/members.txt"
  # Clock-dependent text: dates, times, run stamps, the Date header, and the
  # archive's size and digest (gzip stamps the time into its header).
  sed -i -E -e 's/^Date: .*/Date: */' -e 's/[0-9]{12}/STAMP/g' \
    -e 's#[0-9]{2}/[0-9]{2}/[0-9]{2}( [0-9]{2}:[0-9]{2}:[0-9]{2})?#TIME#g' \
    -e 's/size: [0-9]+ bytes en MD5: [0-9A-F]{32}/size: N bytes en MD5: X/' \
    -e 's/\r$//' "$out"/*.txt
  sed -i -e "s#$dir#RUN#g" "${ports[@]}" "$out"/*.txt
}
differ=0
for kind in gzip pigz zstd age ftps sftp; do
  echo "== running both: $kind"
  run old "$kind"
  run new "$kind"
  for f in status log list script tools mails members; do
    if ! diff -u "$work/run-$kind-old/out/$f.txt" "$work/run-$kind-new/out/$f.txt" >"$work/$kind-$f.diff"; then
      echo "-- $kind: $f differs:"
      cat "$work/$kind-$f.diff"
      differ=1
    fi
  done
  echo "   $kind: $(cat "$work/run-$kind-new/out/status.txt"), $(wc -l <"$work/run-$kind-new/out/tools.txt") tool start(s)"
done
((differ)) && { echo "== the runs differ (kept in $work)"; exit 1; }
echo "== the runs agree: exit status, log, list file, script and config, tool command lines, mails, archive members"
rm -rf "$work"
