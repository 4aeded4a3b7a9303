#!/usr/bin/env bash
# A throwaway Ceph object gateway on loopback for the S3 tests and the
# benchmark: one monitor, one OSD on memstore (RAM only), one radosgw
# serving HTTPS with a certificate of a test CA made here. Up in about 15 s.
#
#   s3_gateway.sh start DIR   # replaces a gateway left in DIR; prints nothing on success
#   s3_gateway.sh stop DIR    # stops every daemon it started, removes DIR
#
# start writes DIR/gateway.env (sourceable KEY=VALUE lines):
#   S3_ENDPOINT   https://127.0.0.1:PORT (the certificate names 127.0.0.1
#                 and localhost)
#   S3_CA_FILE    the test CA's certificate
#   S3_OTHER_CA   a second CA that signed nothing the gateway shows
#   S3_ACCESS_KEY, S3_SECRET_KEY   a user allowed to make buckets
#   S3_CEPH_CONF  for radosgw-admin -c
#   S3_LOG        the gateway's log: one "beast:" line per request
# Ports are picked at start among free ones. Memory grows with what is
# stored (memstore), up to S3_GATEWAY_BYTES (default 6 GiB); deleted data
# is collected within seconds rather than the default two hours.
set -euo pipefail

cmd=${1:-}
dir=${2:-}
[[ ($cmd == start || $cmd == stop) && -n $dir ]] || {
  echo "usage: $0 start|stop DIR" >&2
  exit 2
}

stop() {
  local pids=() f p
  for f in "$dir"/run/*.pid; do
    [[ -s $f ]] && pids+=("$(cat "$f")")
  done
  ((${#pids[@]})) || { rm -rf "$dir"; return 0; }
  kill -TERM "${pids[@]}" 2>/dev/null || true
  for _ in $(seq 50); do
    local alive=0
    for p in "${pids[@]}"; do kill -0 "$p" 2>/dev/null && alive=1; done
    ((alive)) || break
    sleep 0.1
  done
  kill -KILL "${pids[@]}" 2>/dev/null || true
  rm -rf "$dir"
}

if [[ $cmd == stop ]]; then
  stop
  exit 0
fi

# A port taken between its choice and the bind fails one attempt; the next
# picks others.
if [[ $cmd == start && -z ${KVD_GATEWAY_ATTEMPT:-} ]]; then
  for attempt in 1 2 3; do
    KVD_GATEWAY_ATTEMPT=$attempt bash "$0" start "$dir" && exit 0
    echo "the test gateway's start failed (attempt $attempt of 3)" >&2
  done
  exit 1
fi

# A gateway an aborted test run left behind goes first.
[[ ! -e $dir ]] || stop
mkdir -p "$dir"/{mon,osd/0,run,log}
dir=$(cd "$dir" && pwd)
# Whatever fails below leaves no daemon behind.
trap 'echo "the test gateway did not start; the end of its logs:" >&2; tail -n 20 "$dir"/log/*.log >&2 2>/dev/null; stop; exit 1' ERR

# A port the kernel hands out for bind(0) and for every outgoing connection
# can be taken by a test running beside us before the monitor binds it, so
# the ports come from below the ephemeral range, picked at random and tried.
free_port() {
  python3 - <<'PY'
import random, socket
low = int(open("/proc/sys/net/ipv4/ip_local_port_range").read().split()[0])
for _ in range(200):
    port = random.randrange(10000, max(low, 10001))
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", port))
    except OSError:
        continue
    finally:
        s.close()
    print(port)
    break
PY
}
monPort=$(free_port)
rgwPort=$(free_port)
while [[ $rgwPort == "$monPort" ]]; do rgwPort=$(free_port); done

# The test CA, the gateway's certificate from it, and a CA that signed nothing.
ssl() { openssl "$@" 2>/dev/null; }
ssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj /CN=kvd-test-ca \
  -keyout "$dir/ca.key" -out "$dir/ca.crt"
ssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj /CN=kvd-other-ca \
  -keyout "$dir/other-ca.key" -out "$dir/other-ca.crt"
ssl req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout "$dir/rgw.key" -out "$dir/rgw.csr"
printf 'subjectAltName=DNS:localhost,DNS:kvd-vhost.localhost,IP:127.0.0.1\n' >"$dir/rgw.ext"
ssl x509 -req -in "$dir/rgw.csr" -CA "$dir/ca.crt" -CAkey "$dir/ca.key" -CAcreateserial \
  -days 30 -extfile "$dir/rgw.ext" -out "$dir/rgw.crt"

fsid=$(cat /proc/sys/kernel/random/uuid)
conf=$dir/ceph.conf
cat >"$conf" <<EOF
[global]
fsid = $fsid
mon_host = v2:127.0.0.1:$monPort
keyring = $dir/keyring
run_dir = $dir/run
admin_socket = $dir/run/\$name.asok
log_file = $dir/log/\$name.log
pid_file = $dir/run/\$name.pid
mon_data = $dir/mon/\$id
osd_data = $dir/osd/\$id
ms_bind_ipv6 = false
ms_bind_msgr1 = false
osd_objectstore = memstore
memstore_device_bytes = ${S3_GATEWAY_BYTES:-6442450944}
osd_pool_default_size = 1
osd_pool_default_min_size = 1
osd_pool_default_pg_num = 8
osd_pool_default_pgp_num = 8
osd_pool_default_pg_autoscale_mode = off
mon_allow_pool_size_one = true
mon_warn_on_pool_no_redundancy = false
mon_data_avail_warn = 1
auth_allow_insecure_global_id_reclaim = false
[client.rgw]
rgw_frontends = beast ssl_endpoint=127.0.0.1:$rgwPort ssl_certificate=$dir/rgw.crt ssl_private_key=$dir/rgw.key
rgw_dns_name = localhost
rgw_gc_obj_min_wait = 1
rgw_gc_processor_period = 5
debug_rgw = 1
EOF

keyring=$dir/keyring
ceph-authtool --create-keyring "$keyring" --gen-key -n mon. --cap mon 'allow *' >/dev/null
ceph-authtool "$keyring" --gen-key -n client.admin --cap mon 'allow *' --cap osd 'allow *' \
  --cap mgr 'allow *' >/dev/null
ceph-authtool "$keyring" --gen-key -n osd.0 --cap mon 'allow profile osd' --cap osd 'allow *' >/dev/null
ceph-authtool "$keyring" --gen-key -n client.rgw --cap mon 'allow rw' --cap osd 'allow rwx' >/dev/null
monmaptool --create --addv a "[v2:127.0.0.1:$monPort]" --fsid "$fsid" "$dir/monmap" >/dev/null

ceph-mon --mkfs -i a --monmap "$dir/monmap" -c "$conf" --keyring "$keyring"
ceph-mon -i a -c "$conf"
osdUuid=$(cat /proc/sys/kernel/random/uuid)
timeout 60 ceph -c "$conf" osd new "$osdUuid" >/dev/null
ceph-osd -i 0 --mkfs --osd-uuid "$osdUuid" -c "$conf" 2>/dev/null
ceph-osd -i 0 -c "$conf" 2>/dev/null
radosgw -c "$conf" -n client.rgw

endpoint=https://127.0.0.1:$rgwPort
up=0
for _ in $(seq 300); do
  if curl -s --cacert "$dir/ca.crt" -o /dev/null "$endpoint/"; then up=1; break; fi
  sleep 0.2
done
((up)) || false

access=KVD$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n' | tr a-f A-F)
secret=$(head -c 24 /dev/urandom | base64 | tr '+/' 'xy')
timeout 60 radosgw-admin -c "$conf" user create --uid kvd --display-name kvd \
  --access-key "$access" --secret-key "$secret" >/dev/null 2>&1

umask 077
cat >"$dir/gateway.env" <<EOF
S3_ENDPOINT=$endpoint
S3_CA_FILE=$dir/ca.crt
S3_OTHER_CA=$dir/other-ca.crt
S3_ACCESS_KEY=$access
S3_SECRET_KEY=$secret
S3_CEPH_CONF=$conf
S3_LOG=$dir/log/client.rgw.log
EOF
