"""An FTP server that never gets past its greeting: it sends one more line
of a multi-line 220 reply every second, for ever, to every client.

Usage: trickle_ftp_server.py PORT_FILE  (binds 127.0.0.1 on a free port)
"""
import socket
import sys
import threading
import time


def trickle(conn):
    try:
        n = 0
        while True:
            conn.sendall(b"220-still warming up, line %d\r\n" % n)
            n += 1
            time.sleep(1)
    except OSError:
        pass
    finally:
        conn.close()


def main():
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(8)
    with open(sys.argv[1] + ".tmp", "w") as f:
        f.write(str(server.getsockname()[1]))
    import os
    os.rename(sys.argv[1] + ".tmp", sys.argv[1])
    while True:
        conn, _ = server.accept()
        threading.Thread(target=trickle, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
