"""Loopback SMTP server for whole-run tests: smtp_server.py MAILDIR PORTFILE.

Accepts every message on 127.0.0.1 with an ephemeral port, which it writes
to PORTFILE once it listens, and stores message N as MAILDIR/NNN.eml (the
bytes received) beside MAILDIR/NNN.env (sender, then each recipient)."""
import asyncio
import os
import sys

from aiosmtpd.smtp import SMTP

mail_dir, port_file = sys.argv[1:3]


class Store:
    def __init__(self):
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(mail_dir, "%03d" % self.count)
        with open(base + ".env.tmp", "w") as f:
            f.write("\n".join([envelope.mail_from] + list(envelope.rcpt_tos)) + "\n")
        os.rename(base + ".env.tmp", base + ".env")
        with open(base + ".eml.tmp", "wb") as f:
            f.write(envelope.original_content)
        os.rename(base + ".eml.tmp", base + ".eml")
        return "250 Message accepted for delivery"


async def main():
    store = Store()
    loop = asyncio.get_running_loop()
    server = await loop.create_server(lambda: SMTP(store, hostname="sink.local"), "127.0.0.1", 0)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.sockets[0].getsockname()[1]))
    os.rename(port_file + ".tmp", port_file)
    await server.serve_forever()


asyncio.run(main())
