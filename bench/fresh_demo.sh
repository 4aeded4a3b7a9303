#!/usr/bin/env bash
# Times `bash scripts/demo.sh` as a new user would meet it: in a fresh Debian
# bookworm root (debootstrap) holding only what a new build machine comes
# with, from a fresh clone of this repository's committed HEAD, as root in a
# chroot, packages included. Each run starts from the same saved root, with
# apt's package lists cleared (FRESH_LISTS=keep reads them before the clock
# starts). Prints each run's total and where it went: apt's list update, the
# package download and installation, cmake's configure, the build, and the
# backup runs with their display; then the median against the 60 s goal.
#
#   bench/fresh_demo.sh [RUNS]            # RUNS runs (default 3), as root
#   bench/fresh_demo.sh 0                 # only make and save the starting root
#
# Environment: FRESH_DIR (work folder, default /var/tmp/kvd-fresh-bench; its
# saved root base.tar is reused), FRESH_PACKAGES (the starting set),
# FRESH_LISTS (clear or keep). The apt sources and apt/dpkg settings are
# copied from this machine, so the root downloads from the same mirror.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(dirname "$here")
runs=${1:-3}
dir=${FRESH_DIR:-/var/tmp/kvd-fresh-bench}
lists=${FRESH_LISTS:-clear}
read -r -a start_set <<<"${FRESH_PACKAGES:-ca-certificates g++ make cmake git python3 libgtest-dev libgmock-dev libbenchmark-dev}"
((EUID == 0)) || { echo "fresh_demo.sh: must run as root (debootstrap, chroot)" >&2; exit 1; }
command -v debootstrap >/dev/null || bash "$source_dir/scripts/setup.sh" debootstrap

mkdir -p "$dir"
root=""
mounted=()
unmount_all() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount -R "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" 2>/dev/null || true
  done
  mounted=()
}
trap unmount_all EXIT INT TERM

mount_at() { mount "$@"; mounted+=("${@: -1}"); }
bind_root() {
  local r=$1
  mount_at -t proc proc "$r/proc"
  mount_at --rbind /sys "$r/sys"
  mount --make-rslave "$r/sys"
  mount_at --bind /dev "$r/dev"
  mount_at --bind /dev/pts "$r/dev/pts"
  rm -f "$r/etc/resolv.conf"
  touch "$r/etc/resolv.conf"
  mount_at --bind /etc/resolv.conf "$r/etc/resolv.conf"
}

in_root() {
  local r=$1
  shift
  chroot "$r" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    LANG=C.UTF-8 TERM="${TERM:-dumb}" "$@"
}

if [[ ! -s $dir/base.tar ]]; then
  echo "== making the starting root (debootstrap, then: ${start_set[*]})"
  root=$dir/base
  rm -rf "$root"
  # This machine's own Debian mirror: the first one its apt sources name.
  apt_sources=()
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [[ -f $f ]] && apt_sources+=("$f")
  done
  mirror=$(awk '/^URIs:/ && $2 ~ /debian\/?$/ { print $2; exit }
    /^deb / && / bookworm / { for (i = 2; i <= NF; i++) if ($i ~ /^https?:/) { print $i; exit } }' "${apt_sources[@]}" 2>/dev/null || true)
  [[ -n $mirror ]] || { echo "fresh_demo.sh: no Debian mirror in this machine's apt sources" >&2; exit 1; }
  debootstrap --variant=minbase bookworm "$root" "$mirror" >"$dir/base.log" 2>&1 ||
    { tail -n 20 "$dir/base.log" >&2; exit 1; }
  rm -f "$root/etc/apt/sources.list"
  for f in "${apt_sources[@]}"; do cp "$f" "$root${f%/*}/"; done
  cp -a /etc/apt/apt.conf.d/. "$root/etc/apt/apt.conf.d/"
  cp -a /etc/dpkg/dpkg.cfg.d/. "$root/etc/dpkg/dpkg.cfg.d/"
  # Hooks of programs this root does not have would fail there.
  rm -f "$root/etc/apt/apt.conf.d/"{20packagekit,50appstream}
  bind_root "$root"
  in_root "$root" /bin/bash -c "export DEBIAN_FRONTEND=noninteractive
    apt-get update && apt-get -y upgrade &&
    apt-get install -y --no-install-recommends ${start_set[*]} &&
    apt-get clean && rm -rf /var/lib/apt/lists/*" >>"$dir/base.log" 2>&1 ||
    { unmount_all; tail -n 20 "$dir/base.log" >&2; exit 1; }
  unmount_all
  tar --numeric-owner -cpf "$dir/base.tar" -C "$root" .
  rm -rf "$root"
fi

((runs > 0)) || exit 0
commit=$(git -C "$source_dir" log -1 --format='%h %s' | cut -c1-72)
echo "== demo of $commit; starting root $dir/base.tar; apt lists: $lists"
totals=()
for ((n = 1; n <= runs; n++)); do
  root=$dir/run
  rm -rf "$root" && mkdir -p "$root"
  tar --numeric-owner -xpf "$dir/base.tar" -C "$root"
  git clone -q "$source_dir" "$root/root/kvd"
  # Times each cmake call (configure, build) for the breakdown.
  cat >"$root/usr/local/bin/cmake" <<'W'
#!/bin/bash
echo "$EPOCHREALTIME" >>/tmp/cmake-times
/usr/bin/cmake "$@"; s=$?
echo "$EPOCHREALTIME" >>/tmp/cmake-times
exit $s
W
  chmod +x "$root/usr/local/bin/cmake"
  bind_root "$root"
  [[ $lists == keep ]] && in_root "$root" apt-get update >/dev/null 2>&1
  out=$dir/run-$n.out
  status=0
  in_root "$root" /bin/bash -c 'echo "clock $EPOCHREALTIME"; cd /root/kvd && bash scripts/demo.sh; s=$?; echo "clock $EPOCHREALTIME"; exit $s' \
    2>&1 | while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done >"$out" || status=$?
  unmount_all
  cp "$root/tmp/kvd-setup.log" "$out.setup" 2>/dev/null || : >"$out.setup"
  ((status == 0)) || { echo "run $n failed (status $status); its output: $out" >&2; exit 1; }
  # Lines the demo prints mark its steps; the first and last "clock" bound the run.
  read -r line_total update install build show < <(awk '
    / clock /       { if (!t0) t0 = $1; tend = $1 }
    / setup: reading / { tu = $1 }
    / setup: installing / { ti = $1 }
    / == building kvd/ { tb = $1 }
    / == first night/ { tr = $1 }
    END {
      if (!tu) tu = tb; if (!ti) ti = tb
      printf "%.1f %.1f %.1f %.1f %.1f\n", tend - t0, ti - tu, tb - ti, tr - tb, tend - tr
    }' "$out")
  read -r configure compile < <(awk 'NR == 1 { a = $1 } NR == 2 { b = $1 } NR == 3 { c = $1 } NR == 4 { d = $1 }
    END { printf "%.1f %.1f\n", b - a, d - c }' "$root/tmp/cmake-times")
  fetched=$(grep -o 'Fetched .* in [0-9a-z]*' "$out.setup" | tail -n 1 || true)
  echo "run $n: ${line_total} s = apt update ${update} + packages ${install} (${fetched:-nothing fetched}) + build ${build} (configure ${configure}, compile ${compile}) + runs and display ${show}"
  totals+=("$line_total")
done
rm -rf "$dir/run"
median=$(printf '%s\n' "${totals[@]}" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
echo "median of ${#totals[@]}: ${median} s (goal: under 60 s)"
