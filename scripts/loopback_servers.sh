# Sourced by the demo and the run benchmark: starts the test suite's
# loopback servers in DIR and stops them when the sourcing script exits.
#
#   start_loopback_servers DIR FTPUSER FTPPASSWORD [http]
#
# FTP serves DIR/ftp (with a kvd folder), SMTP stores mail in DIR/mail and
# the optional HTTP server logs requests to DIR/http.log. Each server's
# port is in DIR/ftp.port, DIR/smtp.port and DIR/http.port once it listens.
#
#   loopback_ini_sections DIR FTPUSER FTPPASSWORD
#
# prints the [ftp] and [smtp] sections of a kvd.ini that uses them (the
# remote folder kvd); a caller may add [smtp] lines after it.

loopback_pids=()
loopback_source=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

loopback_ini_sections() {
  local dir=$1 user=$2 password=$3
  cat <<INI
[ftp]
server=127.0.0.1 $(cat "$dir/ftp.port")
user=$user
password=$password
folder=kvd
[smtp]
server=127.0.0.1
port=$(cat "$dir/smtp.port")
INI
}

stop_loopback_servers() {
  for p in "${loopback_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  # Only these: a caller's own servers run on.
  ((${#loopback_pids[@]} == 0)) || wait "${loopback_pids[@]}" 2>/dev/null || true
}

start_loopback_servers() {
  local dir=$1 user=$2 password=$3 http=${4:-}
  local py=/usr/bin/python3 t=$loopback_source/tests
  local ports=(ftp smtp)
  mkdir -p "$dir/ftp/kvd" "$dir/mail"
  "$py" "$t/upload/ftp_server.py" "$dir/ftp" "$user" "$password" "$dir/ftp.port" >"$dir/ftp.out" 2>&1 &
  loopback_pids+=($!)
  "$py" "$t/e2e/smtp_server.py" "$dir/mail" "$dir/smtp.port" >"$dir/smtp.out" 2>&1 &
  loopback_pids+=($!)
  if [[ $http == http ]]; then
    "$py" "$t/tools/http_server.py" "$dir/http.port" "$dir/http.log" >"$dir/http.out" 2>&1 &
    loopback_pids+=($!)
    ports+=(http)
  fi
  # The servers started last are the last entries; a dead one fails at once.
  local name i pid base=$((${#loopback_pids[@]} - ${#ports[@]}))
  for i in "${!ports[@]}"; do
    name=${ports[$i]} pid=${loopback_pids[$((base + i))]}
    for _ in $(seq 200); do
      [[ -s $dir/$name.port ]] && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if [[ ! -s $dir/$name.port ]]; then
      echo "the loopback $name server did not start:" >&2
      cat "$dir/$name.out" >&2
      return 1
    fi
  done
}
