"""A small HTTPS mail relay for the relay sender's tests.
Usage: relay_server.py PORT CERTDIR OUTFILE
POST /common/sendmail: checks the JSON's shape, writes it to OUTFILE and
answers 202; any other path answers 400 with a text body."""
import http.server
import json
import ssl
import sys

port, certdir, outfile = int(sys.argv[1]), sys.argv[2], sys.argv[3]


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers["Content-Length"]))
        if self.path != "/common/sendmail":
            self.reply(400, b"unknown relay path")
            return
        doc = json.loads(body)
        problems = []
        if self.headers.get("Content-Type") != "application/json":
            problems.append("content type")
        if self.headers.get("Authorization") is not None:
            problems.append("credentials sent")
        if list(doc)[:3] != ["from", "personalizations", "content"]:
            problems.append("member order")
        p = doc["personalizations"]
        if len(p) != 1 or not all(set(t) == {"email"} for t in p[0]["to"]):
            problems.append("personalizations")
        if problems:
            self.reply(400, ", ".join(problems).encode())
            return
        with open(outfile, "w") as f:
            json.dump(doc, f, ensure_ascii=False)
        self.reply(202, b"")

    def reply(self, code, body):
        self.send_response(code)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(certdir + "/rsa.pem", certdir + "/rsa.key")
srv = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
srv.serve_forever()
