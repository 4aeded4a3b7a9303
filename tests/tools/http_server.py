"""Loopback HTTP server for the hook test: http_server.py PORTFILE REQUESTLOG.

Answers every GET with a short text and appends its path to REQUESTLOG."""
import http.server
import os
import sys

port_file, request_log = sys.argv[1:3]


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(request_log, "a") as f:
            f.write(self.path + "\n")
        body = b"hook ok\n"
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
