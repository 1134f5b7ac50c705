"""A scripted HTTP/1.1 server for the cases a real one will not produce.
Usage: http_peer.py PORT [CERTDIR]   (with CERTDIR it speaks TLS)
Every request line is printed (flushed) so that tests can count arrivals.
  /ka        200 "ok" kept alive, then the connection is dropped while idle
  /chunked   a chunked body "hello world"
  /toclose   HTTP/1.0 body ended by closing; under TLS without close_notify
  /midbody   Content-Length 100, 10 bytes, then the connection closes
  /silent    never answers
  anything else: 200 with the request body echoed back"""
import os
import socket
import ssl
import sys
import threading
import time

port = int(sys.argv[1])
ctx = None
if len(sys.argv) > 2:
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(sys.argv[2] + "/rsa.pem", sys.argv[2] + "/rsa.key")


def read_request(conn, buf):
    while b"\r\n\r\n" not in buf:
        data = conn.recv(65536)
        if not data:
            return None, buf
        buf += data
    head, buf = buf.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    length = 0
    for line in lines[1:]:
        name, _, value = line.partition(":")
        if name.strip().lower() == "content-length":
            length = int(value.strip())
    while len(buf) < length:
        data = conn.recv(65536)
        if not data:
            break
        buf += data
    return (lines[0], buf[:length]), buf[length:]


def drop(conn):
    # Ends the TCP connection at once, without a TLS close_notify.
    raw = socket.socket(fileno=os.dup(conn.fileno()))
    raw.shutdown(socket.SHUT_RDWR)
    raw.close()
    conn.close()


def serve(conn):
    try:
        if ctx:
            conn = ctx.wrap_socket(conn, server_side=True)
        buf = b""
        while True:
            req, buf = read_request(conn, buf)
            if req is None:
                conn.close()
                return
            line, body = req
            print(line, flush=True)
            path = line.split(" ")[1]
            if path == "/ka":
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
                drop(conn)
                return
            if path == "/chunked":
                conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                             b"5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n")
                continue
            if path == "/toclose":
                conn.sendall(b"HTTP/1.0 200 OK\r\n\r\nuntil the end")
                drop(conn)
                return
            if path == "/midbody":
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789")
                drop(conn)
                return
            if path == "/silent":
                time.sleep(30)
                return
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
    except (OSError, ssl.SSLError):
        pass


srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", port))
srv.listen(16)
while True:
    c, _ = srv.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
