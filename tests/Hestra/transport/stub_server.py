"""A TCP peer that misbehaves on purpose. Usage: stub_server.py MODE PORT [CERTDIR]
  silent  accepts and never answers
  hangup  reads the first bytes and closes
  notify  TLS: sends "bye\\n", then close_notify, and keeps the socket open"""
import socket
import ssl
import sys
import time

mode, port = sys.argv[1], int(sys.argv[2])
srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", port))
srv.listen(8)
ctx = None
if mode == "notify":
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(sys.argv[3] + "/rsa.pem", sys.argv[3] + "/rsa.key")
while True:
    conn, _ = srv.accept()
    if mode == "hangup":
        conn.recv(65536)
        conn.close()
    elif mode == "notify":
        try:
            tls = ctx.wrap_socket(conn, server_side=True)
            tls.sendall(b"bye\n")
            raw = tls.unwrap()
            time.sleep(5)
            raw.close()
        except (ssl.SSLError, OSError):
            conn.close()
    else:
        conn.recv(65536)
        time.sleep(60)
