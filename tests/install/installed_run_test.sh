#!/usr/bin/env bash
# installed_run_test.sh BUILD SOURCE: installs kvd from the build folder into
# a DESTDIR as `cmake --install` does (under a umask that would leave the
# folders open to everyone), checks what was installed and its modes, and
# starts the installed kvd from another folder for a whole run against the
# loopback FTP, SMTP and HTTP servers.
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d /tmp/kvd-install-test.XXXXXX)
source "$source/scripts/loopback_servers.sh"
trap 'stop_loopback_servers; rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

prefix=/opt/kvd
dest=$work/dest
home=$dest$prefix
install_kvd() { (umask 000 && DESTDIR=$dest cmake --install "$build" --prefix "$prefix" >/dev/null); }
install_kvd

# The program folder and everything in it: nobody but the owner may write,
# the archive folder is the owner's alone.
expected="755 .
700 archive
755 kvd
644 kvd.ini.sample
755 log
755 man
755 man/man1
644 man/man1/kvd.1
755 systemd
644 systemd/kvd.service
644 systemd/kvd.timer"
actual=$(cd "$home" && find . -printf '%m %P\n' | sed 's/^755 $/755 ./' | LC_ALL=C sort -k2)
[[ $actual == "$expected" ]] || fail "installed files and modes:
$actual
expected:
$expected"

# The units name the program folder of this install.
grep -qx "ExecStart=\"$prefix/kvd\"" "$home/systemd/kvd.service" || fail "ExecStart in kvd.service"
grep -qx "ReadWritePaths=\"$prefix\"" "$home/systemd/kvd.service" || fail "ReadWritePaths in kvd.service"
grep -qx "Persistent=true" "$home/systemd/kvd.timer" || fail "Persistent in kvd.timer"

# Arguments: --version and --help answer, anything else is refused before a run.
out=$("$home/kvd" --version) || fail "--version exited $?"
[[ $out =~ ^kvd\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "--version printed '$out'"
out=$("$home/kvd" --help) || fail "--help exited $?"
[[ $(head -n 1 <<<"$out") == "usage:" ]] || fail "--help printed '$out'"
for form in "kvd " "kvd --version " "kvd --check \[--mail\] " "kvd --help "; do
  grep -q "^  $form" <<<"$out" || fail "--help has no line for '$form': '$out'"
done
for args in "-h" "-v" "--version extra" "run"; do
  status=0
  # shellcheck disable=SC2086  # each case is split into its arguments on purpose
  "$home/kvd" $args >"$work/usage.out" 2>"$work/usage.err" || status=$?
  [[ $status == 2 ]] || fail "'kvd $args' exited $status, not 2"
  [[ ! -s $work/usage.out ]] || fail "'kvd $args' wrote to standard output"
  [[ $(wc -l <"$work/usage.err") == 1 && $(cat "$work/usage.err") == "usage: kvd "* ]] ||
    fail "'kvd $args' said: $(cat "$work/usage.err")"
done
[[ ! -e $home/log/kvd.log ]] || fail "a refused start wrote the log"

# A whole run of the installed program, started from elsewhere as a
# scheduler does.
mkdir -p "$work/servers" "$work/elsewhere" "$work/data/sub"
start_loopback_servers "$work/servers" backup s3cret http
echo "fresh" >"$work/data/new.txt"
echo "nested" >"$work/data/sub/nested.txt"
echo "old" >"$work/data/old.txt"
touch -d '30 days ago' "$work/data/old.txt"
ftp_port=$(cat "$work/servers/ftp.port")
cat >"$home/kvd.ini" <<INI
[settings]
name=installed
folder=$work/data
days=3
wget=-q -O /dev/null http://127.0.0.1:$(cat "$work/servers/http.port")/done
[ftp]
server=127.0.0.1 $ftp_port
user=backup
password=s3cret
folder=kvd
[smtp]
server=127.0.0.1
port=$(cat "$work/servers/smtp.port")
sender=kvd@install.test
recipient=ops@install.test
INI
chmod 600 "$home/kvd.ini"
cp -p "$home/kvd.ini" "$work/kvd.ini.before"

# Installing again leaves the configuration alone.
install_kvd
cmp -s "$home/kvd.ini" "$work/kvd.ini.before" || fail "a second install changed kvd.ini"
[[ $(stat -c %a "$home/kvd.ini") == 600 ]] || fail "a second install changed the mode of kvd.ini"

status=0
(cd "$work/elsewhere" && LC_ALL=C "$home/kvd") >"$work/run.out" 2>"$work/run.err" || status=$?
[[ $status == 0 ]] || fail "the run exited $status: $(cat "$work/run.err")"
! grep -q '^kvd:' "$work/run.err" || fail "the run reported: $(cat "$work/run.err")"

log=$(cat "$home/log/kvd.log")
want=("--- Start of log, system time: "
  "Configuration file found."
  "Creating folder structure map."
  "Done. Folder structure map contains 2 item(s)."
  "Creating list of files to be archived."
  "Done. List contains 2 item(s)"
  "Archiving files."
  "Done archiving files."
  "Sending archive to 127.0.0.1 $ftp_port"
  "Done sending archive"
  "Summary: 2 file(s), "
  "--- End of log, system time: ")
mapfile -t lines <"$home/log/kvd.log"
[[ ${#lines[@]} == $((${#want[@]} + 1)) && -z ${lines[-1]} ]] || fail "run log:
$log"
for i in "${!want[@]}"; do
  [[ ${lines[$i]} == "${want[$i]}"* ]] || fail "log line $((i + 1)) is '${lines[$i]}', not '${want[$i]}'"
done

archive=$(cd "$home/archive" && ls -- *-installed.tar.gz)
cmp -s "$home/archive/$archive" "$work/servers/ftp/kvd/$archive" || fail "the uploaded archive differs"
members=$(tar -tzf "$home/archive/$archive" | sort | tr '\n' ' ')
[[ $members == "${work#/}/data/new.txt ${work#/}/data/sub/nested.txt " ]] || fail "archive members: $members"
! compgen -G "$home/commandlist*.txt" >/dev/null || fail "the FTP script was left behind"
[[ $(stat -c %a "$home/archive") == 700 ]] || fail "the run changed the archive folder's mode"
mails=("$work"/servers/mail/*.eml)
[[ ${#mails[@]} == 3 ]] || fail "${#mails[@]} mails arrived, not 3"
[[ $(cat "$work/servers/http.log") == "/done" ]] || fail "hook requests: $(cat "$work/servers/http.log")"
echo "installed kvd: files, modes, arguments and a whole run as expected"
