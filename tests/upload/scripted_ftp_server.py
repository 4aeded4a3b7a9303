"""Loopback FTP server that makes the faults a real one will not:
scripted_ftp_server.py HOME PORTFILE COMMANDLOG FAULT

Serves HOME to any user with any password on 127.0.0.1 with an ephemeral
port, which it writes to PORTFILE once it listens; every command it gets is
appended to COMMANDLOG, one a line. FAULT is one of:
  none       a plain, well-behaved server
  cut=N      a store keeps the first N bytes, closes the data connection and
             answers 226 all the same
  cutlater=N the first store is whole, every later one is cut as by cut=N
  norename   RNFR is refused (550), as by an account without the right
  size=N     a store is whole, but SIZE answers N
  nosize     SIZE is not implemented (502)
  account    PASS is answered 332; any ACCT then logs in
  pass331    PASS is answered 331; a second PASS logs in
  otherbytes a fetch (RETR) of an archive sends the stored file with its
             middle byte changed: as many bytes as stored, not the same
             ones (a digest file .md5 comes back as stored)
"""
import os
import socket
import socketserver
import sys

home, port_file, command_log, fault = sys.argv[1:5]
fault_name, _, fault_value = fault.partition("=")
stores = 0


class Session(socketserver.StreamRequestHandler):
    def reply(self, text):
        self.wfile.write((text + "\r\n").encode("latin-1"))
        self.wfile.flush()

    def local_path(self, name):
        if not name.startswith("/"):
            name = self.cwd.rstrip("/") + "/" + name
        parts = [p for p in name.split("/") if p not in ("", ".", "..")]
        return os.path.join(home, *parts), "/" + "/".join(parts)

    def open_data(self, reply_format):
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        port = listener.getsockname()[1]
        self.data_listener = listener
        return reply_format(port)

    def handle(self):
        self.cwd = "/"
        self.logged_in = False
        self.passwords = 0
        self.data_listener = None
        self.reply("220 scripted server ready.")
        for raw in self.rfile:
            line = raw.decode("latin-1").rstrip("\r\n")
            with open(command_log, "a") as log:
                log.write(line + "\n")
            verb, _, arg = line.partition(" ")
            verb = verb.upper()
            if verb == "QUIT":
                self.reply("221 Goodbye.")
                return
            if verb == "USER":
                self.logged_in = False
                self.passwords = 0
                self.reply("331 Send password.")
            elif verb == "PASS":
                self.passwords += 1
                if fault_name == "account":
                    self.reply("332 Need account for login.")
                elif fault_name == "pass331" and self.passwords == 1:
                    self.reply("331 Send password again.")
                else:
                    self.logged_in = True
                    self.reply("230 Login successful.")
            elif verb == "ACCT":
                self.logged_in = True
                self.reply("230 Account accepted.")
            elif not self.logged_in:
                self.reply("530 Log in with USER and PASS first.")
            elif verb == "SYST":
                self.reply("215 UNIX Type: L8")
            elif verb == "PWD":
                self.reply('257 "%s" is the current directory.' % self.cwd)
            elif verb == "TYPE":
                self.reply("200 Type set to: %s." % arg)
            elif verb == "CWD":
                path, shown = self.local_path(arg)
                if os.path.isdir(path):
                    self.cwd = shown
                    self.reply("250 Directory changed.")
                else:
                    self.reply("550 No such file or directory.")
            elif verb == "EPSV":
                self.reply(self.open_data(lambda p: "229 Entering extended passive mode (|||%d|)." % p))
            elif verb == "PASV":
                self.reply(self.open_data(
                    lambda p: "227 Entering passive mode (127,0,0,1,%d,%d)." % (p // 256, p % 256)))
            elif verb == "STOR":
                self.store(arg)
            elif verb == "RETR":
                self.retrieve(arg)
            elif verb == "RNFR":
                path = self.existing_file(arg, "norename", "550 Permission denied.")
                if path is not None:
                    self.rename_from = path
                    self.reply("350 Ready for destination name.")
            elif verb == "RNTO":
                path, _ = self.local_path(arg)
                if getattr(self, "rename_from", None) is None:
                    self.reply("503 Bad sequence of commands.")
                else:
                    os.replace(self.rename_from, path)
                    self.rename_from = None
                    self.reply("250 Renaming ok.")
            elif verb == "SIZE":
                path = self.existing_file(arg, "nosize", "502 Command not implemented.")
                if path is not None:
                    size = fault_value if fault_name == "size" else str(os.path.getsize(path))
                    self.reply("213 " + size)
            else:
                self.reply("502 Command not implemented.")

    def existing_file(self, name, refusing_fault, refusal):
        """The local file a command names; None, the reply said, where that
        fault refuses the command or there is no such file."""
        path, _ = self.local_path(name)
        if fault_name == refusing_fault:
            self.reply(refusal)
        elif not os.path.isfile(path):
            self.reply("550 No such file.")
        else:
            return path
        return None

    def data_connection(self, refusal, ready):
        """The transfer's data connection, accepted after the reply ready; None,
        the reply said, without a passive listener or where refusal is given."""
        if self.data_listener is None:
            self.reply("425 Use PASV or EPSV first.")
            return None
        listener, self.data_listener = self.data_listener, None
        if refusal:
            listener.close()
            self.reply(refusal)
            return None
        self.reply(ready)
        data, _ = listener.accept()
        listener.close()
        return data

    def store(self, name):
        path, _ = self.local_path(name)
        refusal = None if os.path.isdir(os.path.dirname(path)) else "550 No such file or directory."
        data = self.data_connection(refusal, "150 Ok to send data.")
        if data is None:
            return
        global stores
        stores += 1
        cut = fault_name == "cut" or (fault_name == "cutlater" and stores > 1)
        limit = int(fault_value) if cut else None
        with open(path, "wb") as out:
            kept = 0
            while limit is None or kept < limit:
                chunk = data.recv(65536 if limit is None else min(65536, limit - kept))
                if not chunk:
                    break
                out.write(chunk)
                kept += len(chunk)
        # A cut store drops the rest: the client sees its connection reset.
        data.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        data.close()
        self.reply("226 Transfer complete.")

    def retrieve(self, name):
        path, _ = self.local_path(name)
        content = None
        if os.path.isfile(path):
            with open(path, "rb") as f:
                content = bytearray(f.read())
            if fault_name == "otherbytes" and content and not path.endswith(".md5"):
                content[len(content) // 2] ^= 0xFF
        data = self.data_connection(None if content is not None else "550 No such file.",
                                    "150 Opening data connection.")
        if data is None:
            return
        data.sendall(bytes(content))
        data.close()
        self.reply("226 Transfer complete.")


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


server = Server(("127.0.0.1", 0), Session)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
