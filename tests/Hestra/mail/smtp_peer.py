"""aiosmtpd on loopback for the SMTP client tests.
Usage: smtp_peer.py MODE PORT CERTDIR OUTDIR
  starttls  STARTTLS required before anything else; AUTH only under TLS
  implicit  TLS from the first byte
  plain     no TLS at all; PLAIN, LOGIN and a CRAM-MD5 of our own offered
Account: mrv / s3cret. Each message goes to OUTDIR/<n>.eml with the
envelope in OUTDIR/<n>.json."""
import hmac
import json
import os
import ssl
import sys
import time

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import MISSING, AuthResult, LoginPassword

mode, port, certdir, outdir = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
USER, PASSWORD = b"mrv", b"s3cret"


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = isinstance(auth_data, LoginPassword) and auth_data.login == USER and auth_data.password == PASSWORD
    return AuthResult(success=ok, handled=False)


class Handler:
    count = 0

    async def handle_DATA(self, server, session, envelope):
        Handler.count += 1
        base = os.path.join(outdir, str(Handler.count))
        with open(base + ".eml", "wb") as f:
            f.write(envelope.original_content)
        with open(base + ".json", "w") as f:
            json.dump({"from": envelope.mail_from, "to": envelope.rcpt_tos,
                       "tls": session.ssl is not None, "auth": str(session.authenticated)}, f)
        return "250 Message accepted"

    async def auth_CRAM__MD5(self, server, args):
        challenge = b"<%d.%d@mirevane.test>" % (os.getpid(), time.time_ns())
        response = await server.challenge_auth(challenge)
        if response is MISSING:
            return AuthResult(success=False, handled=False)
        user, _, digest = response.partition(b" ")
        expected = hmac.new(PASSWORD, challenge, "md5").hexdigest().encode()
        return AuthResult(success=user == USER and hmac.compare_digest(digest, expected), handled=False)


ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(os.path.join(certdir, "rsa.pem"), os.path.join(certdir, "rsa.key"))
kwargs = dict(hostname="127.0.0.1", port=port, authenticator=authenticator, server_hostname="localhost")
if mode == "starttls":
    controller = Controller(Handler(), tls_context=ctx, require_starttls=True, **kwargs)
elif mode == "implicit":
    # The connection is TLS from its first byte; the server cannot tell, so
    # its own "AUTH only under TLS" rule is turned off here.
    controller = Controller(Handler(), ssl_context=ctx, auth_require_tls=False, **kwargs)
else:
    controller = Controller(Handler(), auth_require_tls=False, **kwargs)
controller.start()
print("ready", flush=True)
while True:
    time.sleep(3600)
