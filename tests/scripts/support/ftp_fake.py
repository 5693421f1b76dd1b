#!/usr/bin/python3
# Broken FTP servers for the FTP tests, on 127.0.0.1 at a free port written
# to PORTFILE. Every command line received is logged to LOGFILE (repr).
#   stall     STOR takes the data and then never answers
#   dropdata  STOR closes the data connection after a few bytes (426)
#   hostile   listings name "../evil", "a/b" and "x\r\nDELE y"; RETR sends 5 bytes
#   ftp_fake.py MODE PORTFILE LOGFILE
import os
import socket
import sys
import threading
import time

mode, portfile, logfile = sys.argv[1:4]
log = open(logfile, "a", buffering=1)

HOSTILE = [
    "type=file;size=5;modify=20260101000000; ../evil",
    "type=file;size=5;modify=20260101000000; a/b",
    "type=file;size=5;modify=20260101000000; x\r\nDELE y",
    "type=file;size=5;modify=20260101000000; good.txt",
    "type=dir;modify=20260101000000; sub",
    "type=dir;modify=20260101000000; ..",
]
UNIX_HOSTILE = [
    "-rw-r--r--   1 u g        5 Jan 01  2026 ../evil2",
    "-rw-r--r--   1 u g        5 Jan 01  2026 a/b",
    "drwxr-xr-x   2 u g        0 Jan 01  2026 ..",
    "-rw-r--r--   1 u g        5 Jan 01  2026 inner.txt",
]


def serve(conn):
    f = conn.makefile("rb")
    send = lambda text: conn.sendall((text + "\r\n").encode())
    send("220 fake")
    data_listener = None
    while True:
        line = f.readline()
        if not line:
            return
        log.write(repr(line) + "\n")
        cmd = line.decode("utf-8", "replace").rstrip("\r\n")
        verb = cmd.split(" ", 1)[0].upper()
        arg = cmd[len(verb) + 1:] if " " in cmd else ""
        if verb == "USER":
            send("331 password")
        elif verb == "PASS":
            send("230 logged in")
        elif verb == "PWD":
            send('257 "/" is the current folder')
        elif verb in ("CWD", "MKD", "TYPE", "RMD", "DELE"):
            send("250 ok" if verb != "TYPE" else "200 ok")
        elif verb == "SIZE":
            send("213 5")
        elif verb == "EPSV":
            data_listener = socket.socket()
            data_listener.bind(("127.0.0.1", 0))
            data_listener.listen(1)
            send("229 Entering Extended Passive Mode (|||%d|)" % data_listener.getsockname()[1])
        elif verb in ("MLSD", "LIST", "NLST", "RETR", "STOR", "APPE"):
            if data_listener is None:
                send("425 no data connection")
                continue
            send("150 opening")
            d, _ = data_listener.accept()
            data_listener.close()
            data_listener = None
            if verb in ("MLSD", "LIST", "NLST"):
                if mode == "hostile" and verb == "LIST":
                    entries = UNIX_HOSTILE
                elif mode == "hostile":
                    entries = HOSTILE if arg.rstrip("/") in ("", "/") else HOSTILE[:4]
                else:
                    entries = []
                if entries:
                    d.sendall(("\r\n".join(entries) + "\r\n").encode())
                d.close()
                send("226 done")
            elif verb == "RETR":
                d.sendall(b"hello")
                d.close()
                send("226 done")
            elif mode == "dropdata":
                d.recv(1000)
                d.close()
                send("426 Connection closed; transfer aborted")
            elif mode == "stall":
                d.settimeout(5)
                try:
                    while d.recv(65536):
                        pass
                except OSError:
                    pass
                d.close()
                time.sleep(120)
                return
            else:
                while d.recv(65536):
                    pass
                d.close()
                send("226 done")
        elif verb == "QUIT":
            send("221 bye")
            return
        else:
            send("502 not here")


listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 0))
listener.listen(5)
with open(portfile + ".tmp", "w") as pf:
    pf.write(str(listener.getsockname()[1]))
os.rename(portfile + ".tmp", portfile)
while True:
    c, _ = listener.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
