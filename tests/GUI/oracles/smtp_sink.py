#!/usr/bin/python3
"""An SMTP server for tests: smtp_sink.py PORT DIR keeps every message it
receives on 127.0.0.1:PORT as DIR/<n>.eml and prints "ready" once it
listens."""
import os, sys, time
from aiosmtpd.controller import Controller
out = sys.argv[2]
class H:
    n = 0
    async def handle_DATA(self, server, session, envelope):
        H.n += 1
        with open(os.path.join(out, "%d.eml" % H.n), "wb") as f:
            f.write(envelope.original_content)
        return "250 OK"
c = Controller(H(), hostname="127.0.0.1", port=int(sys.argv[1]))
c.start()
print("ready", flush=True)
while True:
    time.sleep(3600)
