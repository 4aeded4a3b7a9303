"""Loopback FTP server for the upload tests:
ftp_server.py HOME USER PASSWORD PORTFILE [--read-only=FOLDER] [--throttle=BYTES_PER_SECOND]

Serves HOME to one user on 127.0.0.1 with an ephemeral port, which it
writes to PORTFILE once it listens. FOLDER below HOME may be listed but not
written; a throttle slows down every upload to that rate."""
import os
import socket
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer

home, user, password, port_file = sys.argv[1:5]
options = dict(arg[2:].split("=", 1) for arg in sys.argv[5:])
authorizer = DummyAuthorizer()
authorizer.add_user(user, password, home, perm="elradfmwMT")
if "read-only" in options:
    authorizer.override_perm(user, os.path.join(home, options["read-only"]), "elr", recursive=True)
handler = FTPHandler
handler.authorizer = authorizer
if "throttle" in options:
    class SmallBufferDTPHandler(ThrottledDTPHandler):
        # A fixed small receive buffer: left to grow, loopback buffers take
        # megabytes at once, and the client then sends nothing for longer
        # than a test's stall bound while the throttle drains them.
        def __init__(self, sock, cmd_channel):
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 * 1024)
            super().__init__(sock, cmd_channel)

    SmallBufferDTPHandler.read_limit = int(options["throttle"])
    handler.dtp_handler = SmallBufferDTPHandler
server = FTPServer(("127.0.0.1", 0), handler)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.socket.getsockname()[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
