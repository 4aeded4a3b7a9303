"""A real SMTP server (aiosmtpd) on a free loopback port for one test.

Writes FOLDER/port once it listens; for every message it receives it writes
FOLDER/message.json with the envelope and the headers and body as Python's
email package reads them. Ends by itself after a minute at the latest.
"""
import asyncio
import email
import email.policy
import email.utils
import json
import os
import sys

from aiosmtpd.smtp import SMTP


def write_atomically(path, text):
    with open(path + ".tmp", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(path + ".tmp", path)


class Handler:
    def __init__(self, folder):
        self.folder = folder

    async def handle_DATA(self, server, session, envelope):
        raw = envelope.original_content or envelope.content
        msg = email.message_from_bytes(raw, policy=email.policy.default)
        when = email.utils.parsedate_to_datetime(msg["Date"]) if msg["Date"] else None
        write_atomically(os.path.join(self.folder, "message.json"), json.dumps({
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "header_names": list(msg.keys()),
            "from": str(msg["From"]),
            "from_address": msg["From"].addresses[0].addr_spec if msg["From"] else "",
            "to": str(msg["To"]),
            "subject": str(msg["Subject"]),
            "date_has_zone": bool(when and when.tzinfo),
            "body": msg.get_content(),
            "raw": raw.decode("latin-1"),
        }))
        return "250 2.0.0 Message accepted"


async def main(folder):
    loop = asyncio.get_running_loop()
    server = await loop.create_server(
        lambda: SMTP(Handler(folder), hostname="peer.test"), "127.0.0.1", 0)
    write_atomically(os.path.join(folder, "port"), str(server.sockets[0].getsockname()[1]))
    await asyncio.sleep(60)


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1]))
