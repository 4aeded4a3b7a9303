"""Real SMTP servers (aiosmtpd) with TLS and logins, for one test suite.

Makes a throw-away CA and server certificates in FOLDER, then listens on
loopback with one server per setup below. Writes FOLDER/ports (JSON: setup
name -> port) once all listen, and appends one JSON line per event to
FOLDER/events.jsonl: the setup, the command, whether TLS was on, and for a
login the mechanism and whether it succeeded. Ends by itself after five
minutes at the latest, or after SECONDS when given (FOLDER SECONDS).
"""
import asyncio
import datetime
import ipaddress
import json
import os
import ssl
import sys
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

USER, PASSWORD = b"kvd-user", b"s3cret-Pa55"


def make_key():
    return ec.generate_private_key(ec.SECP256R1())


def name(cn):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, cn)])


def builder(subject, issuer, key, start, days):
    return (x509.CertificateBuilder().subject_name(subject).issuer_name(issuer)
            .public_key(key.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(start).not_valid_after(start + datetime.timedelta(days=days)))


def sign(unsigned, key):
    # wine's certificate check refuses an ECDSA signature whose r or s is
    # shorter than the curve's 32 bytes (about one in 128 signatures) as a
    # bad signature, so each certificate is signed again until both are whole.
    while True:
        cert = unsigned.sign(key, hashes.SHA256())
        r, s = decode_dss_signature(cert.signature)
        if r.bit_length() > 248 and s.bit_length() > 248:
            return cert


def make_ca(cn):
    key = make_key()
    now = datetime.datetime.utcnow() - datetime.timedelta(days=1)
    cert = (builder(name(cn), name(cn), key, now, 30)
            .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
            .add_extension(x509.KeyUsage(True, False, False, False, False, True, True, False, False),
                           critical=True))
    cert = sign(cert, key)
    return key, cert


def make_leaf(folder, label, ca, dns, start, days):
    ca_key, ca_cert = ca
    key = make_key()
    san = [x509.DNSName(n) for n in dns]
    if "localhost" in dns:
        san.append(x509.IPAddress(ipaddress.ip_address("127.0.0.1")))
    cert = (builder(name(dns[0]), ca_cert.subject, key, start, days)
            .add_extension(x509.SubjectAlternativeName(san), critical=False)
            .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
            .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), critical=False))
    cert = sign(cert, ca_key)
    crt, pem = os.path.join(folder, label + ".crt"), os.path.join(folder, label + ".key")
    with open(crt, "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    with open(pem, "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(crt, pem)
    return ctx


def make_certificates(folder):
    ca, other_ca = make_ca("kvd test CA"), make_ca("another CA")
    with open(os.path.join(folder, "ca.pem"), "wb") as f:
        f.write(ca[1].public_bytes(serialization.Encoding.PEM))
    now = datetime.datetime.utcnow() - datetime.timedelta(days=1)
    long_ago = datetime.datetime.utcnow() - datetime.timedelta(days=60)
    return {
        "good": make_leaf(folder, "good", ca, ["localhost"], now, 30),
        "foreign": make_leaf(folder, "foreign", other_ca, ["localhost"], now, 30),
        "expired": make_leaf(folder, "expired", ca, ["localhost"], long_ago, 30),
        "othername": make_leaf(folder, "othername", ca, ["mail.other.example"], now, 30),
    }


class Recorder:
    def __init__(self, folder, setup, implicit):
        self.path = os.path.join(folder, "events.jsonl")
        self.setup = setup
        self.implicit = implicit

    def log(self, session, event, **more):
        with open(self.path, "a", encoding="utf-8") as f:
            f.write(json.dumps(dict(setup=self.setup, event=event, tls=self.implicit or session.ssl is not None,
                                    **more)) + "\n")

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        self.log(session, "EHLO")
        return responses

    async def handle_STARTTLS(self, server, session, envelope):
        return True

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        envelope.mail_from = address
        self.log(session, "MAIL")
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.log(session, "DATA", mail_from=envelope.mail_from, rcpt_tos=envelope.rcpt_tos,
                 content=envelope.content.decode("latin-1"))
        return "250 2.0.0 Message accepted"

    def authenticate(self, server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login == USER
              and auth_data.password == PASSWORD)
        self.log(session, "AUTH", mechanism=mechanism, success=ok)
        # Without a text of its own the refusal is never answered.
        return AuthResult(success=ok, handled=False,
                          message=None if ok else "535 5.7.8 Authentication credentials invalid")


SETUPS = {
    # name: (certificate, implicit TLS, mechanisms offered)
    "starttls_plain": ("good", False, {"PLAIN"}),
    "starttls_login": ("good", False, {"LOGIN"}),
    "tls": ("good", True, {"PLAIN", "LOGIN"}),
    "tls_foreign": ("foreign", True, {"PLAIN", "LOGIN"}),
    "tls_expired": ("expired", True, {"PLAIN", "LOGIN"}),
    "tls_othername": ("othername", True, {"PLAIN", "LOGIN"}),
    "starttls_expired": ("expired", False, {"PLAIN", "LOGIN"}),
}


# With TLS from the first byte the login is encrypted although aiosmtpd
# cannot tell; its warning about that would only clutter the test output.
warnings.filterwarnings("ignore", message="Requiring AUTH while not requiring TLS")


async def main(folder, lifetime):
    contexts = make_certificates(folder)
    loop = asyncio.get_running_loop()
    ports = {}
    for setup, (cert, implicit, mechanisms) in SETUPS.items():
        recorder = Recorder(folder, setup, implicit)
        excluded = {"PLAIN", "LOGIN"} - mechanisms

        def factory(recorder=recorder, cert=cert, implicit=implicit, excluded=excluded):
            return SMTP(recorder, hostname="peer.test", authenticator=recorder.authenticate,
                        auth_required=True, auth_exclude_mechanism=excluded,
                        tls_context=None if implicit else contexts[cert],
                        require_starttls=not implicit, auth_require_tls=not implicit)

        server = await loop.create_server(factory, "127.0.0.1", 0,
                                          ssl=contexts[cert] if implicit else None)
        ports[setup] = server.sockets[0].getsockname()[1]
    path = os.path.join(folder, "ports")
    with open(path + ".tmp", "w", encoding="utf-8") as f:
        json.dump(ports, f)
    os.replace(path + ".tmp", path)
    await asyncio.sleep(lifetime)


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1], float(sys.argv[2]) if len(sys.argv) > 2 else 300))
