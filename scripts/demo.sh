#!/usr/bin/env bash
# Builds kvd and shows two nights of a backup: a demo folder tree is archived
# with GNU tar, uploaded by the system ftp client to a loopback FTP server,
# three notifications a night go to a loopback SMTP server and the wget hook
# calls a loopback HTTP server. The first night runs a day back (faketime)
# and takes the whole folder; then files change, one is added and one
# deleted, and the second, real night takes only what changed. kvd is
# started from another current directory, as a scheduler would. Shows the
# run log, the mails and the uploads, checks every archive on the server
# (kvd --verify), then the history: kvd --list, kvd --find and kvd --restore
# --to of the folder as it was on the newest night. Stops the servers it
# started.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh --demo
echo "== building kvd"
# Only the program, in one unit per library, without debug information:
# on a new machine's few cores this is most of the demo's time. ccache
# helps a second demo only where it is installed already.
launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER= -DCMAKE_C_COMPILER_LAUNCHER=)
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
log=build-demo/build.log
build_kvd() {
  cmake -S "$root" -B build-demo -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O1 -DNDEBUG" \
    -DKVD_TESTS=OFF -DKVD_BENCH=OFF "${launcher[@]}" "$@" >/dev/null &&
    cmake --build build-demo -j"$(nproc)" --target kvd >"$log" 2>&1
}
if ! build_kvd -DCMAKE_UNITY_BUILD=ON; then
  # Two sources that came to share an internal name break only the joined
  # build; the demo still runs, from a build file by file.
  mv "$log" build-demo/unity-build.log
  echo "== the unity build failed (build-demo/unity-build.log); building file by file"
  build_kvd -DCMAKE_UNITY_BUILD=OFF || { cat "$log" >&2; exit 1; }
fi
grep -A3 -i 'warning' "$log" >&2 || true

demo=$(mktemp -d /tmp/kvd-demo.XXXXXX)
source scripts/loopback_servers.sh
trap stop_loopback_servers EXIT
mkdir -p "$demo/kvd"
start_loopback_servers "$demo" demo demo-password http

# A small tree: files from some days ago, an old one, and a hidden folder
# that is skipped with everything below it.
data="$demo/data"
mkdir -p "$data/reports/2026" "$data/photos" "$data/.cache"
echo "quarterly figures" >"$data/reports/2026/q4.txt"
echo "minutes of the meeting" >"$data/reports/minutes.txt"
head -c 20000 /dev/urandom >"$data/photos/holiday picture.jpg"
echo "draft, to be thrown away" >"$data/reports/draft.txt"
echo "cached" >"$data/.cache/skip.me"
echo "from last year" >"$data/old notes.txt"
touch -d '3 days ago' "$data/reports/2026/q4.txt" "$data/reports/minutes.txt" \
  "$data/photos/holiday picture.jpg" "$data/reports/draft.txt"
touch -d '40 days ago' "$data/old notes.txt"

# days=1: a night takes what changed since the day before, and new paths;
# whole_tree=yes: the first night, with no record yet, takes everything.
cp build-demo/src/kvd "$demo/kvd/"
cat >"$demo/kvd/kvd.ini" <<INI
[settings]
name=demo
folder=$data
days=1
whole_tree=yes
wget=-q -O /dev/null http://127.0.0.1:$(cat "$demo/http.port")/backup-done?name=demo
$(loopback_ini_sections "$demo" demo demo-password)
sender=kvd@demo.local
recipient=Ops Desk <ops@demo.local>
INI

status=0
kvd() { (cd /tmp && "$demo/kvd/kvd" "$@"); }
echo "== first night, a day back: faketime -f -1d $demo/kvd/kvd, from /tmp"
night=0
(cd /tmp && faketime -f -1d "$demo/kvd/kvd") || night=$?
echo "== exit status: $night"
((night == 0)) || status=$night

echo "== changes during the day: minutes.txt edited, q1.txt added, draft.txt deleted"
echo "minutes of the meeting, with the decisions" >"$data/reports/minutes.txt"
echo "first quarter plan" >"$data/reports/2026/q1.txt"
rm "$data/reports/draft.txt"

echo "== second night: $demo/kvd/kvd, from /tmp"
night=0
kvd || night=$?
echo "== exit status: $night"
((night == 0)) || status=$night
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
kvd --verify || status=$?
echo "== kvd --list: the nights kept on the server"
kvd --list || status=$?
echo "== kvd --find minutes.txt: every kept version"
kvd --find minutes.txt || status=$?
echo "== kvd --restore --to $demo/restored: the folder as it was on the newest night"
kvd --restore --to "$demo/restored" || status=$?
# The archives hold the full paths, so the folder comes back below them. The
# hidden folder is never backed up; all else must be back, the deleted
# draft not.
if diff -r --exclude=.cache "$data" "$demo/restored$data" >/dev/null; then
  echo "the restored folder equals the folder as it is now"
else
  echo "the restored folder differs from the folder as it is now:"
  diff -r --exclude=.cache "$data" "$demo/restored$data" || true
  status=1
fi
echo "== demo folder kept at $demo"
exit "$status"
