#!/usr/bin/env python3
"""A loopback TCP forwarder in front of the test gateway, for the faults a
real gateway will not make on demand: stopped with SIGSTOP it is a gateway
that stops answering; with CUT it drops the connection that carries the
CUT-th byte sent upstream, counted over all connections (a part rejected
half-way), and passes every later connection whole (so an abort still gets
through); with CUT "conn:N" it drops the N-th connection at its first
bytes instead (one request of several, by its place in the run); with
"close:N" it closes the N-th connection at once, cleanly (a FIN, not a
reset), before a byte passes; with "rate:N" it drops nothing but passes at
most N bytes a second upstream on each connection (a slow line).

    tcp_proxy.py TARGET_PORT PORT_FILE [CUT]
"""
import os
import socket
import sys
import threading
import time

target = int(sys.argv[1])
port_file = sys.argv[2]
cut_arg = sys.argv[3] if len(sys.argv) > 3 else "0"
mode, _, number = cut_arg.rpartition(":")
cut_connection = int(number) if mode == "conn" else 0
close_connection = int(number) if mode == "close" else 0
rate = int(number) if mode == "rate" else 0
cut = int(number) if mode == "" else 0
cut_done = threading.Event()
lock = threading.Lock()
total = [0]


def pump(src, dst, upstream, doomed=False):
    # A tenth of a second's worth at a time keeps a slow line smooth.
    chunk = max(1, rate // 10) if upstream and rate else 65536
    try:
        while True:
            data = src.recv(chunk)
            if not data:
                break
            if upstream and rate:
                time.sleep(len(data) / rate)
            with lock:
                if upstream:
                    total[0] += len(data)
                over = doomed or (upstream and cut and not cut_done.is_set() and total[0] > cut)
            if over:
                cut_done.set()
                src.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
                break
            dst.sendall(data)
    except OSError:
        pass
    for s in (src, dst):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        s.close()


def close_cleanly(client):
    # Whatever the client still sends is read, so closing sends no reset.
    client.shutdown(socket.SHUT_WR)
    try:
        while client.recv(65536):
            pass
    except OSError:
        pass
    client.close()


def serve(client, number):
    if number == close_connection:
        threading.Thread(target=close_cleanly, args=(client,), daemon=True).start()
        return
    upstream = socket.create_connection(("127.0.0.1", target))
    doomed = number == cut_connection
    threading.Thread(target=pump, args=(client, upstream, True, doomed), daemon=True).start()
    threading.Thread(target=pump, args=(upstream, client, False), daemon=True).start()


listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 0))
listener.listen(16)
with open(port_file + ".tmp", "w") as f:
    f.write(str(listener.getsockname()[1]))
os.rename(port_file + ".tmp", port_file)
accepted = 0
while True:
    conn, _ = listener.accept()
    accepted += 1
    serve(conn, accepted)
