#!/usr/bin/env bash
# check_package.sh DEB: checks the Debian package made by scripts/package.sh.
#  - it holds exactly the files of deb_contents.txt, with their modes;
#  - lintian finds no error (its other findings are printed);
#  - the man page renders without a warning;
#  - apt installs it as the whole installation, with the timer disabled,
#    systemd-analyze accepts the installed units, and dpkg -r leaves nothing
#    behind but the administrator's kvd.ini, log and archives.
# The last part changes this machine, so it runs only where kvd is not
# installed already, and it puts the machine back as it found it.
set -euo pipefail
deb=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/kvd-package-check.XXXXXX)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

echo "-- contents of $(basename "$deb")"
dpkg-deb -c "$deb" | awk '{print $1, $2, $6}' >"$work/contents"
diff -u "$here/deb_contents.txt" "$work/contents" || fail "the package's files differ from deb_contents.txt"

dpkg-deb -x "$deb" "$work/x"

echo "-- lintian"
status=0
lintian --fail-on error --display-level '>=info' "$deb" >"$work/lintian" 2>&1 || status=$?
grep -v '^running with root privileges is not recommended!$' "$work/lintian" || true
grep -v '^#' "$work/x/usr/share/lintian/overrides/kvd" | sed 's/^/overridden (see packaging\/debian\/lintian-overrides): /'
[[ $status == 0 ]] || fail "lintian reports an error (exit status $status)"

echo "-- man page"
MANWIDTH=80 man --warnings -l "$work/x/usr/share/man/man1/kvd.1.gz" 2>"$work/man.err" >"$work/man.txt"
[[ ! -s $work/man.err ]] || fail "man warns: $(cat "$work/man.err")"
[[ $(wc -l <"$work/man.txt") -gt 100 ]] || fail "the man page renders to almost nothing"

echo "-- install, verify the units, remove"
if dpkg-query -W kvd >/dev/null 2>&1 || [[ -e /opt/kvd ]]; then
  echo "skipped: kvd is installed on this machine already (package or /opt/kvd), and it is left alone"
  exit 0
fi
snapshot() {
  find /opt /etc /lib /usr /var \
    \( -path /var/lib/dpkg -o -path /var/lib/apt -o -path /var/cache -o -path /var/log -o -path /var/tmp \) \
    -prune -o -print | LC_ALL=C sort
}
snapshot >"$work/before"
cleanup() {
  dpkg --purge kvd >/dev/null 2>&1 || true
  rm -rf /opt/kvd
  rm -rf "$work"
}
trap cleanup EXIT
apt-get install -y -qq --no-install-recommends "$deb" >"$work/apt.log" 2>&1 ||
  fail "apt could not install the package: $(cat "$work/apt.log")"
[[ $(/opt/kvd/kvd --version) == "kvd $(dpkg-deb -f "$deb" Version)" ]] || fail "kvd --version"
[[ $(systemctl is-enabled kvd.timer 2>&1) == disabled ]] || fail "kvd.timer is not installed disabled"
if command -v systemd-analyze >/dev/null; then
  systemd-analyze verify /lib/systemd/system/kvd.service /lib/systemd/system/kvd.timer >"$work/verify" 2>&1 ||
    fail "systemd-analyze verify: $(cat "$work/verify")"
  [[ ! -s $work/verify ]] || fail "systemd-analyze verify: $(cat "$work/verify")"
  echo "systemd-analyze verify accepts kvd.service and kvd.timer"
else
  echo "systemd-analyze is not available here: the units were not verified"
fi

# What an administrator adds: a run without configuration (which writes the
# log), a kvd.ini, an archive, and the timer enabled.
/opt/kvd/kvd || fail "a run without kvd.ini exited $?"
install -m 600 /opt/kvd/kvd.ini.sample /opt/kvd/kvd.ini
echo "an archive of an earlier run" >/opt/kvd/archive/2026.01.01-noname.tar.gz
systemctl enable kvd.timer >/dev/null 2>&1 || fail "systemctl enable kvd.timer"

dpkg -r kvd >"$work/remove.log" 2>&1 || fail "dpkg -r: $(cat "$work/remove.log")"
snapshot >"$work/after"
left=$(comm -13 "$work/before" "$work/after")
expected="/opt/kvd
/opt/kvd/archive
/opt/kvd/archive/2026.01.01-noname.tar.gz
/opt/kvd/kvd.ini
/opt/kvd/log
/opt/kvd/log/kvd.log"
[[ $left == "$expected" ]] || fail "dpkg -r left behind:
$left"
echo "dpkg -r left only the administrator's files:"
sed 's/^/  /' <<<"$left"
