#!/usr/bin/env python3
"""A fake recognition service on loopback for the recognition client's tests.

    fake_recognition_service.py <folder> <computer name> <phrase, base64> [--tls] [--idle=<s>]

Writes its port to <folder>/port. Each POST to /common/sondrik is taken apart
with the email package's multipart parser and python3-protobuf, every field
of the request is checked, and the answer follows <folder>/answers.json,
read afresh for each request:
    {"http_status": 200, "status": 200,
     "devices": {"<MAC hex>": {"type": ..., "brand": ..., "model": ...,
                               "type_name": ..., "os": ...}},
     "unasked": [{"mac": "<MAC hex>", "addr": "10.0.0.1", "type": ...}]}
Known devices are answered with the address they were asked with; the
unasked records are added as they are. With "drop_after_reply": true the
connection is closed right after the reply, which did not announce it, as a
service does with an idle kept-alive connection. GET /quit ends the server,
which then prints one JSON line per request (what it decoded, the client's
port, which tells the connections apart, and every error found); the same
line goes to <folder>/requests.jsonl as soon as the request is answered.
With --tls it speaks HTTPS with a certificate for 127.0.0.1 from a test
authority of its own, whose certificate it writes to <folder>/ca.pem.
"""
import base64
import datetime
import email
import email.policy
import hashlib
import http.server
import ipaddress
import json
import os
import re
import sys

from google.protobuf import descriptor_pb2, descriptor_pool, message_factory

FOLDER, COMPUTER, PHRASE = sys.argv[1], sys.argv[2], sys.argv[3]
TLS = "--tls" in sys.argv[4:]
# Seconds without a request after which the server ends by itself.
IDLE = next((int(a[7:]) for a in sys.argv[4:] if a.startswith("--idle=")), 30)

F = descriptor_pb2.FieldDescriptorProto
fdp = descriptor_pb2.FileDescriptorProto(name="recognition.proto", package="rec", syntax="proto2")


def message(name, fields):
    m = fdp.message_type.add(name=name)
    for fname, number, ftype, sub in fields:
        f = m.field.add(name=fname, number=number, label=F.LABEL_OPTIONAL, type=ftype)
        if sub:
            f.type_name = ".rec." + sub


message("Client", [("phrase", 1, F.TYPE_BYTES, None), ("version", 2, F.TYPE_DOUBLE, None)])
message("Batch", [("name", 1, F.TYPE_BYTES, None), ("one", 2, F.TYPE_UINT64, None),
                  ("count", 3, F.TYPE_UINT64, None), ("time", 4, F.TYPE_UINT64, None)])
message("Header", [("client", 1, F.TYPE_MESSAGE, "Client"), ("batch", 2, F.TYPE_MESSAGE, "Batch")])
message("Mac", [("bytes", 1, F.TYPE_BYTES, None)])
message("Addr", [("bytes", 1, F.TYPE_BYTES, None), ("kind", 2, F.TYPE_UINT64, None)])
message("Device", [("mac", 1, F.TYPE_MESSAGE, "Mac"), ("addr", 2, F.TYPE_MESSAGE, "Addr"),
                   ("name", 4, F.TYPE_BYTES, None)])
message("Status", [("status", 1, F.TYPE_UINT64, None)])
message("Ident", [("type", 10, F.TYPE_STRING, None), ("brand", 11, F.TYPE_STRING, None),
                  ("model", 12, F.TYPE_STRING, None), ("type_name", 13, F.TYPE_STRING, None),
                  ("os", 14, F.TYPE_STRING, None)])
message("Record", [("mac", 1, F.TYPE_MESSAGE, "Mac"), ("addr", 2, F.TYPE_MESSAGE, "Addr"),
                   ("ident", 42, F.TYPE_MESSAGE, "Ident")])
pool = descriptor_pool.DescriptorPool()
pool.Add(fdp)
factory = message_factory.MessageFactory(pool)
M = {n: factory.GetPrototype(pool.FindMessageTypeByName("rec." + n))
     for n in ("Header", "Device", "Status", "Record")}


def varint(n):
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        out.append(b | (0x80 if n else 0))
        if not n:
            return bytes(out)


def read_varint(data, pos):
    shift = value = 0
    while True:
        b = data[pos]
        pos += 1
        value |= (b & 0x7F) << shift
        shift += 7
        if not b & 0x80:
            return value, pos


def framed_messages(data):
    pos, out = 0, []
    while pos < len(data):
        n, pos = read_varint(data, pos)
        if pos + n > len(data):
            raise ValueError("framed message runs past the payload")
        out.append(data[pos:pos + n])
        pos += n
    return out


def expected_ids():
    h = hashlib.sha1(COMPUTER.encode("utf-8")).hexdigest()
    return "MA-" + h[12:28], "mirv-" + h[:12].upper()


def check_request(handler, body, log):
    errors = log["errors"]

    def expect(cond, what):
        if not cond:
            errors.append(what)

    expect(handler.path == "/common/sondrik", "path %r" % handler.path)
    ctype = handler.headers.get("Content-Type", "")
    m = re.fullmatch(r"multipart/form-data; boundary=([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})",
                     ctype)
    expect(m is not None, "content type %r" % ctype)
    if not m:
        return []
    boundary = m.group(1)
    log["boundary"] = boundary
    expect(body.endswith(("--%s--\r\n" % boundary).encode()), "closing delimiter")
    msg = email.message_from_bytes(b"Content-Type: " + ctype.encode() + b"\r\n\r\n" + body,
                                   policy=email.policy.HTTP)
    parts = list(msg.iter_parts())
    names = [p.get_param("name", header="content-disposition") for p in parts]
    expect(names == ["ci", "s", "f", "pid"], "parts %r" % names)
    if names != ["ci", "s", "f", "pid"]:
        return []
    content = {}
    for name, p in zip(names, parts):
        data = p.get_payload(decode=True)
        content[name] = data
        expect(p["Content-Length"] == str(len(data)), "Content-Length of %s" % name)
    # Each part ends with CRLF before the next delimiter.
    for name in names:
        data = content[name]
        expect(data + b"\r\n--" + boundary.encode() in body, "CRLF after part %s" % name)
    client_id, system_id = expected_ids()
    expect(content["ci"] == client_id.encode(), "ci %r" % content["ci"])
    expect(content["s"] == system_id.encode(), "s %r" % content["s"])
    expect(content["pid"] == b"FREE", "pid")
    f = parts[2]
    expect(f.get_param("filename", header="content-disposition") == system_id, "filename")
    expect(f.get_content_type() == "application/octet-stream", "f content type")

    records = framed_messages(content["f"])
    header = M["Header"]()
    header.ParseFromString(records[0])
    expect(header.SerializeToString() == records[0], "header has only the known fields in order")
    expect(header.client.phrase == base64.b64decode(PHRASE), "client phrase")
    expect(header.client.version == 1.0, "version")
    expect(header.batch.name == system_id.encode(), "batch name")
    expect(header.batch.one == 1, "batch field 2")
    expect(header.batch.count == len(records) - 1, "count %d for %d devices" % (header.batch.count, len(records) - 1))
    local_as_utc = (datetime.datetime.now() - datetime.datetime(1970, 1, 1)).total_seconds() * 1000
    expect(abs(header.batch.time - local_as_utc) < 120000, "time stamp %d, now %d" % (header.batch.time, local_as_utc))
    devices = []
    for raw in records[1:]:
        d = M["Device"]()
        d.ParseFromString(raw)
        expect(d.SerializeToString() == raw, "device has fields 1, 2 and 4 only, in order")
        expect(d.HasField("name"), "host name field present")
        expect(len(d.mac.bytes) == 6, "six MAC bytes")
        kind = d.addr.kind
        expect((kind, len(d.addr.bytes)) in ((1, 4), (2, 16)), "address kind %d with %d bytes" % (kind, len(d.addr.bytes)))
        addr = str(ipaddress.ip_address(d.addr.bytes)) if len(d.addr.bytes) in (4, 16) else ""
        devices.append({"mac": d.mac.bytes.hex().upper(), "addr": addr, "kind": kind,
                        "name": d.name.decode("utf-8", "replace")})
    log["devices"] = devices
    return devices


def record(mac_hex, addr_text, info):
    r = M["Record"]()
    r.mac.bytes = bytes.fromhex(mac_hex)
    a = ipaddress.ip_address(addr_text)
    r.addr.bytes = a.packed
    r.addr.kind = 1 if a.version == 4 else 2
    for key in ("type", "brand", "model", "type_name", "os"):
        if key in info:
            setattr(r.ident, key, info[key])
    return r.SerializeToString()


LOG = []


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = 5  # an idle kept-alive connection is closed after 5 s

    def log_message(self, *args):
        pass

    def send(self, code, body):
        self.send_response(code)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        self.send(200, b"bye")
        if self.path == "/quit":
            self.server.quit = True

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        log = {"errors": [], "peer": self.client_address[1]}
        LOG.append(log)
        try:
            devices = check_request(self, body, log)
        except Exception as e:  # a request we cannot read is an error of the client
            log["errors"].append("unreadable request: %r" % e)
            devices = []
        with open(os.path.join(FOLDER, "answers.json")) as f:
            answers = json.load(f)
        if answers.get("http_status", 200) != 200:
            self.send(answers["http_status"], b"unavailable")
            return
        status = M["Status"](status=answers.get("status", 200)).SerializeToString()
        out = varint(len(status)) + status + varint(5) + b"other"
        for d in devices:
            info = answers.get("devices", {}).get(d["mac"])
            if info is not None:
                r = record(d["mac"], d["addr"], info)
                out += varint(len(r)) + r
        for u in answers.get("unasked", []):
            r = record(u["mac"], u["addr"], u)
            out += varint(len(r)) + r
        self.send(200, out)
        with open(os.path.join(FOLDER, "requests.jsonl"), "a") as f:
            f.write(json.dumps(log) + "\n")
        if answers.get("drop_after_reply"):
            self.close_connection = True


def make_certificates():
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.x509.oid import NameOID

    now = datetime.datetime.utcnow()

    def certificate(subject, issuer, key, signer, ca):
        b = (x509.CertificateBuilder().subject_name(subject).issuer_name(issuer).public_key(key.public_key())
             .serial_number(x509.random_serial_number()).not_valid_before(now - datetime.timedelta(hours=1))
             .not_valid_after(now + datetime.timedelta(days=2))
             .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True))
        if not ca:
            b = b.add_extension(x509.SubjectAlternativeName([x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]),
                                critical=False)
        return b.sign(signer, hashes.SHA256())

    ca_key, key = ec.generate_private_key(ec.SECP256R1()), ec.generate_private_key(ec.SECP256R1())
    ca_name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "Recognition Test CA")])
    ca = certificate(ca_name, ca_name, ca_key, ca_key, True)
    leaf = certificate(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "127.0.0.1")]), ca_name, key, ca_key, False)
    pem = serialization.Encoding.PEM
    with open(os.path.join(FOLDER, "ca.pem"), "wb") as f:
        f.write(ca.public_bytes(pem))
    with open(os.path.join(FOLDER, "server.pem"), "wb") as f:
        f.write(leaf.public_bytes(pem) + key.private_bytes(pem, serialization.PrivateFormat.PKCS8,
                                                           serialization.NoEncryption()))
    return os.path.join(FOLDER, "server.pem")


# One thread a connection, so that /quit is answered while a kept-alive
# connection of the client is still open; those threads end with the server.
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
server.block_on_close = False
if TLS:
    import ssl
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(make_certificates())
    server.socket = context.wrap_socket(server.socket, server_side=True)
server.quit = False
server.timeout = 1
with open(os.path.join(FOLDER, "port.tmp"), "w") as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(FOLDER, "port.tmp"), os.path.join(FOLDER, "port"))
idle = 0
while not server.quit and idle < IDLE:
    before = len(LOG)
    server.handle_request()
    idle = 0 if len(LOG) != before else idle + 1
for entry in LOG:
    print(json.dumps(entry))
