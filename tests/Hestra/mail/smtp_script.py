"""A scripted SMTP server for what a real one will not do.
Usage: smtp_script.py MODE PORT; one dialogue per connection, the client's
lines printed (flushed).
  greet421   421 at the greeting
  helo       502 to EHLO, then HELO and a plain transaction
  stripped   STARTTLS offered; its 220 comes with a further line
  noauth     EHLO without STARTTLS, AUTH PLAIN LOGIN offered (a stripped offer)
  pipeline   PIPELINING; the second of three recipients refused
  split      every reply sent one byte at a time"""
import socket
import sys
import threading
import time

mode, port = sys.argv[1], int(sys.argv[2])


def serve(conn):
    f = conn.makefile("rb")

    def send(text):
        data = text.encode()
        if mode == "split":
            for i in range(len(data)):
                conn.sendall(data[i:i + 1])
                time.sleep(0.001)
        else:
            conn.sendall(data)

    if mode == "greet421":
        send("421 4.3.2 too busy\r\n")
        conn.close()
        return
    send("220 script ready\r\n")
    in_data = False
    rcpt = 0
    while True:
        line = f.readline()
        if not line:
            return
        text = line.decode("latin-1").rstrip("\r\n")
        print(text, flush=True)
        if in_data:
            if text == ".":
                in_data = False
                send("250 queued\r\n")
            continue
        verb = text.split(" ")[0].upper()
        if verb == "EHLO":
            if mode == "helo":
                send("502 5.5.1 no EHLO here\r\n")
            elif mode == "stripped":
                send("250-script\r\n250 STARTTLS\r\n")
            elif mode == "noauth":
                send("250-script\r\n250 AUTH PLAIN LOGIN\r\n")
            elif mode == "pipeline":
                send("250-script\r\n250 PIPELINING\r\n")
            else:
                send("250-script\r\n250-SIZE 1000000\r\n250 8BITMIME\r\n")
        elif verb == "HELO":
            send("250 script\r\n")
        elif verb == "STARTTLS":
            send("220 go ahead\r\n250 injected\r\n")
        elif verb == "MAIL":
            rcpt = 0
            send("250 ok\r\n")
        elif verb == "RCPT":
            rcpt += 1
            if mode == "pipeline" and rcpt == 2:
                send("550 5.1.1 no such user\r\n")
            else:
                send("250 ok\r\n")
        elif verb == "DATA":
            in_data = True
            send("354 go\r\n")
        elif verb == "RSET":
            send("250 reset\r\n")
        elif verb == "QUIT":
            send("221 bye\r\n")
            conn.close()
            return
        else:
            send("502 5.5.2 unknown\r\n")


srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", port))
srv.listen(8)
while True:
    c, _ = srv.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
