#!/usr/bin/env bash
# Builds kvd and shows one real backup run: a demo folder tree is archived
# with GNU tar, uploaded by the system ftp client to a loopback FTP server,
# three notifications go to a loopback SMTP server and the wget hook calls a
# loopback HTTP server. kvd is started from another current directory, as a
# scheduler would. Shows the run log, the mails and the upload, then fetches
# the archive back: kvd --verify checks it against its digest and kvd
# --restore extracts it into a new folder. Stops the servers it started.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh --demo
echo "== building kvd"
bash scripts/build.sh build-demo -DKVD_TESTS=OFF -DKVD_BENCH=OFF >/dev/null

demo=$(mktemp -d /tmp/kvd-demo.XXXXXX)
source scripts/loopback_servers.sh
trap stop_loopback_servers EXIT
mkdir -p "$demo/kvd"
start_loopback_servers "$demo" demo demo-password http

# A small tree: recent files, an old one the cutoff leaves out, and a
# hidden folder that is skipped with everything below it.
data="$demo/data"
mkdir -p "$data/reports/2026" "$data/photos" "$data/.cache"
echo "quarterly figures" >"$data/reports/2026/q4.txt"
echo "minutes of the meeting" >"$data/reports/minutes.txt"
head -c 20000 /dev/urandom >"$data/photos/holiday picture.jpg"
echo "cached" >"$data/.cache/skip.me"
echo "from last year" >"$data/old notes.txt"
touch -d '40 days ago' "$data/old notes.txt"

cp build-demo/src/kvd "$demo/kvd/"
cat >"$demo/kvd/kvd.ini" <<INI
[settings]
name=demo
folder=$data
days=7
wget=-q -O /dev/null http://127.0.0.1:$(cat "$demo/http.port")/backup-done?name=demo
$(loopback_ini_sections "$demo" demo demo-password)
sender=kvd@demo.local
recipient=Ops Desk <ops@demo.local>
INI

echo "== running $demo/kvd/kvd from /tmp"
status=0
(cd /tmp && "$demo/kvd/kvd") || status=$?
echo "== exit status: $status"
echo
echo "== run log ($demo/kvd/log/kvd.log)"
cat "$demo/kvd/log/kvd.log"
echo "== mails received by the SMTP server"
for m in "$demo"/mail/*.eml; do
  [[ -e $m ]] || { echo "(none)"; break; }
  echo "-- $(basename "$m") (envelope: $(tr '\n' ' ' <"${m%.eml}.env"))"
  tr -d '\r' <"$m"
  echo
done
echo "== uploaded to the FTP server"
ls -l "$demo/ftp/kvd"
for a in "$demo"/ftp/kvd/*.tar.gz; do
  [[ -e $a ]] || continue
  echo "-- members of $(basename "$a") (md5 $(md5sum "$a" | cut -c1-32))"
  tar -tzf "$a"
done
echo "== hook requests seen by the HTTP server"
cat "$demo/http.log" 2>/dev/null || echo "(none)"

echo "== kvd --verify: every archive on the server fetched back and checked"
(cd /tmp && "$demo/kvd/kvd" --verify) || status=$?
archive=$(cd "$demo/ftp/kvd" && ls -- *-demo.tar.gz | head -1)
echo "== kvd --restore $archive --to $demo/restored"
(cd /tmp && "$demo/kvd/kvd" --restore "$archive" --to "$demo/restored") || status=$?
if diff -r "$data/reports" "$demo/restored$data/reports" >/dev/null; then
  echo "the restored reports equal the originals"
else
  echo "the restored reports differ from the originals"
  status=1
fi
echo "== demo folder kept at $demo"
exit "$status"
