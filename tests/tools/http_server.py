"""Loopback HTTP server for the hook test: http_server.py PORTFILE REQUESTLOG [MAILDIR].

Answers every GET with a short text and appends its path to REQUESTLOG.
With MAILDIR (the SMTP test server's), it also appends "PATH after N mails"
to REQUESTLOG.order, N being the mails stored there when the request came."""
import http.server
import os
import sys

port_file, request_log = sys.argv[1:3]
mail_dir = sys.argv[3] if len(sys.argv) > 3 else None


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(request_log, "a") as f:
            f.write(self.path + "\n")
        if mail_dir:
            mails = len([n for n in os.listdir(mail_dir) if n.endswith(".eml")])
            with open(request_log + ".order", "a") as f:
                f.write("%s after %d mails\n" % (self.path, mails))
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
