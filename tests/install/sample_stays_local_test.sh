#!/usr/bin/env bash
# sample_stays_local_test.sh BUILD: the sample configuration, copied to
# kvd.ini unchanged, gives a run that sends nothing off the machine.
#
# The sample backs up "/", so the run happens in a small root of its own:
# the installed kvd and the tools it starts (with their libraries) in a
# chroot, inside private mount, network and process namespaces, under
# strace. Every
# address any process of the run connects or sends to must be on the
# loopback, and the run must have tried both servers (SMTP port 25, FTP
# port 21), so the check is not passed by a run that got nowhere.
set -euo pipefail
build=$1

skip() {
  echo "SKIP: $*"
  exit 77
}
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
[[ $(id -u) == 0 ]] || skip "needs root for chroot and namespaces"
for tool in strace unshare chroot ip; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
unshare --mount --net --pid --fork true 2>/dev/null || skip "mount, network and process namespaces are not permitted here"

work=$(mktemp -d /tmp/kvd-sample-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
root=$work/root
DESTDIR=$root cmake --install "$build" --prefix /opt/kvd >/dev/null
cp "$root/opt/kvd/kvd.ini.sample" "$root/opt/kvd/kvd.ini"

# A merged-/usr root with the programs a run starts and what they load.
mkdir -p "$root"/usr/{bin,lib,lib64} "$root"/{etc,.proc,dev,tmp}
# kvd finds itself through /proc/self/exe. The walk skips hidden folders and
# does not follow folder links, so it never enters /proc this way.
ln -s .proc "$root/proc"
ln -s usr/bin "$root/bin"
ln -s usr/lib "$root/lib"
ln -s usr/lib64 "$root/lib64"
programs=("$root/opt/kvd/kvd")
for tool in sh tar gzip pigz ftp wget; do
  path=$(command -v "$tool") || continue
  cp -L "$path" "$root/usr/bin/$tool"
  programs+=("$path")
done
ldd "${programs[@]}" 2>/dev/null | grep -o '/[^ ]*\.so[^ ]*' | sort -u | while read -r lib; do
  mkdir -p "$root$(dirname "$lib")"
  cp -L "$lib" "$root$lib"
done
printf 'root:x:0:0:root:/root:/bin/sh\n' >"$root/etc/passwd"
printf 'root:x:0:\n' >"$root/etc/group"
printf 'hosts: files dns\n' >"$root/etc/nsswitch.conf"
printf '127.0.0.1 localhost\n::1 localhost\n' >"$root/etc/hosts"
cp /etc/services "$root/etc/services"
touch "$root/dev/null"

status=0
timeout 300 unshare --mount --net --pid --fork sh -c '
  ip link set lo up
  mount -t proc proc "$1/.proc"
  mount --bind /dev/null "$1/dev/null"
  exec strace -f --seccomp-bpf -qq -o "$2" -e trace=connect,sendto,sendmsg -e signal=none chroot "$1" /opt/kvd/kvd
' sh "$root" "$work/trace" >"$work/run.out" 2>"$work/run.err" || status=$?
[[ $status != 124 ]] || fail "the run did not end within 300 s"
log=$(cat "$root/opt/kvd/log/kvd.log" 2>/dev/null) || fail "no run log; the run said: $(cat "$work/run.err")"
grep -qx "Sending archive to localhost" <<<"$log" || fail "the run did not reach the upload:
$log
$(cat "$work/run.err")"

# Each address is taken from strace's rendering of the socket address.
off_machine=$(grep -E 'sa_family=AF_INET6?' "$work/trace" |
  grep -vE 'sin_addr=inet_addr\("127\.[0-9.]+"\)|inet_pton\(AF_INET6, "(::1|::ffff:127\.[0-9.]+)"' || true)
[[ -z $off_machine ]] || fail "the run addressed another machine:
$off_machine"
grep -E 'connect\(.*(sin_port|sin6_port)=htons\(25\)' -q "$work/trace" || fail "no connection to the SMTP port 25"
grep -E 'connect\(.*(sin_port|sin6_port)=htons\(21\)' -q "$work/trace" || fail "no connection to the FTP port 21"
echo "the unchanged sample ran (exit status $status); the addresses it used:"
grep -oE 'sin6?_port=htons\([0-9]+\).*(inet_addr\("[^"]*"|inet_pton\(AF_INET6, "[^"]*")' "$work/trace" |
  sed -E 's/sin6?_port=htons\(([0-9]+)\).*"([^"]*)"$/\2 port \1/' | sort | uniq -c
