#!/usr/bin/env bash
# compare_runs.sh OLD [NEW [VARIANT...]]: builds kvd at two revisions (NEW
# defaults to the work tree; "" names it too) and runs each on the same
# demo tree against loopback FTP and SMTP servers, once per variant, with
# tar, ftp, wget, age and curl wrapped so that their command lines, the FTP
# script and curl's configuration are recorded. Prints the differences in
# the log, the list file, the FTP script, the tool command lines, curl's
# configurations, the mails and the uploaded archive's members, with
# clock-dependent text masked. Exit 0 when every pair of runs agrees. For
# changes that must not alter behaviour.
#
# Variants: auto (the defaults), gzip, pigz, zstd, encrypted (age), ftps
# and sftp (curl against vsftpd and a private sshd on loopback ports; they
# need root, and are skipped with a note without it). Default: all.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
old=${1:?usage: compare_runs.sh OLD-REVISION [NEW-REVISION [VARIANT...]]}
new=${2:-}
shift $(($# < 2 ? $# : 2))
variants=("$@")
((${#variants[@]})) || variants=(auto gzip pigz zstd encrypted ftps sftp)
cd "$root"

work=$(mktemp -d /tmp/kvd-compare.XXXXXX)
source scripts/loopback_servers.sh
secure_pids=()
secure_user=
cleanup() {
  stop_loopback_servers
  for p in "${secure_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  if [[ -n $secure_user ]]; then
    # The sessions the servers left for the throw-away login, by their ids.
    for p in $(ps -o pid= -u "$secure_user" 2>/dev/null); do kill -KILL "$p" 2>/dev/null || true; done
    sleep 0.5
    userdel "$secure_user" 2>/dev/null || true
  fi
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
  real=$(command -v "$tool") || continue
  cat >"$bin/$tool" <<EOF
#!/bin/sh
printf '%s\n' "$tool \$*" >>"\$KVD_COMPARE_OUT/tools.txt"
if [ "$tool" = ftp ]; then
  script=\$(mktemp)
  cat >"\$script"
  cat "\$script" >>"\$KVD_COMPARE_OUT/script.txt"
  "$real" "\$@" <"\$script"
  status=\$?
  rm -f "\$script"
  exit \$status
fi
if [ "$tool" = curl ]; then
  for f in curlconfig-*.txt; do
    [ -f "\$f" ] && { echo "-- curl \$*"; cat "\$f"; } >>"\$KVD_COMPARE_OUT/curl.txt"
  done
fi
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

# The encrypted variant's key pair, shared by both runs.
keys=$work/keys
mkdir -p "$keys"
if command -v age-keygen >/dev/null; then
  age-keygen -o "$keys/identity.txt" 2>/dev/null
  age-keygen -y "$keys/identity.txt" >"$keys/recipients.txt"
fi

# FTPS and SFTP: a throw-away CA, login and host key, vsftpd (explicit TLS)
# and sshd on loopback ports, shared by both runs.
secure_home=
start_secure_servers() {
  [[ -n $secure_home ]] && return 0
  if [[ $(id -u) != 0 ]] || ! command -v /usr/sbin/vsftpd /usr/sbin/sshd curl >/dev/null; then
    return 1
  fi
  local c=$work/creds
  mkdir -p "$c/empty"
  chmod 755 "$work" "$c"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$c/ca.key" \
    -out "$c/ca.pem" -days 2 -subj /CN=kvd-compare-ca 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$c/server.key" \
    -out "$c/server.csr" -subj /CN=localhost 2>/dev/null
  echo "subjectAltName=DNS:localhost" >"$c/ext.cnf"
  openssl x509 -req -in "$c/server.csr" -CA "$c/ca.pem" -CAkey "$c/ca.key" -CAcreateserial \
    -out "$c/server.pem" -days 2 -extfile "$c/ext.cnf" 2>/dev/null
  ssh-keygen -q -t ed25519 -N '' -f "$c/host_key"
  secure_user=kvdc$$
  secure_home=$c/home
  mkdir -p "$secure_home/kvd"
  useradd -M -d "$secure_home" -s /bin/sh "$secure_user"
  echo "$secure_user:pass word" | chpasswd
  chown -R "$secure_user" "$secure_home"
  ftps_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  sftp_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  cat >"$c/vsftpd.conf" <<EOF
listen=YES
listen_address=127.0.0.1
listen_port=$ftps_port
background=NO
anonymous_enable=NO
local_enable=YES
write_enable=YES
local_umask=077
secure_chroot_dir=$c/empty
pam_service_name=vsftpd
seccomp_sandbox=NO
xferlog_enable=NO
ssl_enable=YES
force_local_logins_ssl=YES
force_local_data_ssl=YES
require_ssl_reuse=YES
ssl_ciphers=HIGH
rsa_cert_file=$c/server.pem
rsa_private_key_file=$c/server.key
EOF
  /usr/sbin/vsftpd "$c/vsftpd.conf" >"$c/vsftpd.out" 2>&1 &
  secure_pids+=($!)
  mkdir -p /run/sshd
  cat >"$c/sshd_config" <<EOF
Port $sftp_port
ListenAddress 127.0.0.1
HostKey $c/host_key
PidFile $c/sshd.pid
UsePAM yes
KbdInteractiveAuthentication no
PasswordAuthentication yes
StrictModes no
Subsystem sftp internal-sftp
ForceCommand internal-sftp
AllowUsers $secure_user
EOF
  /usr/sbin/sshd -D -e -f "$c/sshd_config" >"$c/sshd.out" 2>&1 &
  secure_pids+=($!)
  host_key=$(ssh-keygen -lf "$c/host_key.pub" | cut -d' ' -f2)
  for port in "$ftps_port" "$sftp_port"; do
    for _ in $(seq 100); do
      (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
      sleep 0.1
    done
  done
}

run() {  # run NAME VARIANT
  local name=$1 variant=$2 dir=$work/run-$2-$1
  mkdir -p "$dir/kvd" "$dir/out"
  start_loopback_servers "$dir/srv" demo 'pass word' http
  cp "$work/build-$name/src/kvd" "$dir/kvd/"
  local settings="" ftp remote=$dir/srv/ftp/kvd
  ftp="server=127.0.0.1 $(cat "$dir/srv/ftp.port")
user=demo
password=pass word
folder=kvd"
  case $variant in
    gzip | pigz | zstd) settings="compressor=$variant" ;;
    encrypted)
      cp "$keys/recipients.txt" "$dir/kvd/"
      settings="encrypt_to=recipients.txt"
      ;;
    ftps | sftp)
      remote=$secure_home/kvd
      rm -rf "${remote:?}"/*
      ftp="user=$secure_user
password=pass word
folder=kvd"
      if [[ $variant == ftps ]]; then
        ftp+=$'\n'"server=localhost $ftps_port"$'\n'"security=tls"$'\n'"ca_file=$work/creds/ca.pem"
      else
        ftp+=$'\n'"server=127.0.0.1 $sftp_port"$'\n'"security=sftp"$'\n'"host_key=$host_key"
      fi
      ;;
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
[smtp]
server=127.0.0.1
port=$(cat "$dir/srv/smtp.port")
sender=kvd@compare.local
recipient=Ops <ops@compare.local>, night@compare.local
INI
  local ports=()
  for s in ftp smtp http; do ports+=(-e "s/\b$(cat "$dir/srv/$s.port")\b/${s^^}PORT/g"); done
  [[ -n ${ftps_port:-} ]] && ports+=(-e "s/\b$ftps_port\b/FTPSPORT/g" -e "s/\b$sftp_port\b/SFTPPORT/g")
  local status=0
  (cd /tmp && PATH="$bin:$PATH" KVD_COMPARE_OUT="$dir/out" "$dir/kvd/kvd") || status=$?
  stop_loopback_servers
  loopback_pids=()
  local out=$dir/out
  touch "$out/script.txt" "$out/curl.txt"
  echo "exit $status" >"$out/status.txt"
  cp "$dir/kvd/log/kvd.log" "$out/log.txt"
  cat "$dir"/kvd/archive/*.txt >"$out/list.txt"
  for m in "$dir"/srv/mail/*.eml; do
    cat "${m%.eml}.env" "$m"
  done >"$out/mails.txt"
  for a in "$remote"/*.tar.*; do
    [[ -e $a && $a != *.md5 ]] || continue
    if [[ $a == *.age ]]; then
      age --decrypt --identity "$keys/identity.txt" "$a" | tar -tzf -
    else
      tar -tf "$a"
    fi
  done >"$out/members.txt"
  # Clock-dependent text: dates, times, run stamps, the Date header, the
  # run's length, and the archive's size and digest (gzip stamps the time
  # into its header; masked before the stamps, whose twelve digits a digest
  # may hold); and the process number in the names of secret files.
  sed -i -E -e 's/^Date: .*/Date: */' -e 's/size: [0-9]+ bytes en MD5: [0-9A-F]{32}/size: N bytes en MD5: X/' \
    -e 's/[0-9]{12}/STAMP/g' -e 's/, run [0-9]+\.[0-9] s,/, run N s,/' \
    -e 's#[0-9]{2}/[0-9]{2}/[0-9]{2}( [0-9]{2}:[0-9]{2}:[0-9]{2})?#TIME#g' \
    -e 's/\b(commandlist[a-z-]*|curlconfig|s3config)-[0-9]+(-[0-9]+)?\.txt/\1-PID.txt/g' \
    -e 's/\r$//' "$out"/*.txt
  sed -i -e "s#$dir#RUN#g" "${ports[@]}" "$out"/*.txt
}

differ=0
for variant in "${variants[@]}"; do
  case $variant in
    auto | gzip | pigz | zstd) ;;
    encrypted) [[ -s $keys/recipients.txt ]] || { echo "== $variant: skipped (no age)"; continue; } ;;
    ftps | sftp) start_secure_servers || { echo "== $variant: skipped (needs root, vsftpd, sshd, curl)"; continue; } ;;
    *) echo "unknown variant $variant" >&2; exit 2 ;;
  esac
  echo "== running both: $variant"
  run old "$variant"
  run new "$variant"
  for f in status log list script tools curl mails members; do
    if ! diff -u "$work/run-$variant-old/out/$f.txt" "$work/run-$variant-new/out/$f.txt" >"$work/$variant-$f.diff"; then
      echo "-- $variant: $f differs:"
      cat "$work/$variant-$f.diff"
      differ=1
    fi
  done
  # A variant that did not upload proves nothing about the upload.
  grep -q "^Done sending archive" "$work/run-$variant-new/out/log.txt" ||
    { echo "-- $variant: the run did not upload:"; cat "$work/run-$variant-new/out/log.txt"; differ=1; }
done
((differ)) && { echo "== the runs differ (kept in $work)"; exit 1; }
echo "== the runs agree (${variants[*]}): exit status, log, list file, FTP script, tool command lines," \
  "curl's configurations, mails, archive members"
rm -rf "$work"
