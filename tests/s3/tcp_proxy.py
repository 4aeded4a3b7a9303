#!/usr/bin/env python3
"""A loopback TCP forwarder in front of the test gateway, for the faults a
real gateway will not make on demand: stopped with SIGSTOP it is a gateway
that stops answering; with CUT it drops the connection that carries the
CUT-th byte sent upstream, counted over all connections (a part rejected
half-way), and passes every later connection whole (so an abort still gets
through); with CUT "conn:N" it drops the N-th connection at its first
bytes instead (one request of several, by its place in the run).

    tcp_proxy.py TARGET_PORT PORT_FILE [CUT]
"""
import os
import socket
import sys
import threading

target = int(sys.argv[1])
port_file = sys.argv[2]
cut_arg = sys.argv[3] if len(sys.argv) > 3 else "0"
cut_connection = int(cut_arg[5:]) if cut_arg.startswith("conn:") else 0
cut = 0 if cut_connection else int(cut_arg)
cut_done = threading.Event()
lock = threading.Lock()
total = [0]


def pump(src, dst, upstream, doomed=False):
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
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


def serve(client, number):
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
