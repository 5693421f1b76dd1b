#!/usr/bin/python3
# A pyftpdlib server for the FTP tests, on 127.0.0.1 at a free port written
# to PORTFILE once it listens. One user with full rights below ROOT; a
# --readonly folder (relative to ROOT) refuses writes; --tls CERT KEY makes
# it an FTPS server that requires AUTH TLS.
#   ftp_server.py ROOT USER PASSWORDFILE PORTFILE [--tls CERT KEY] [--readonly DIR]... [--no-mlsd]
#       [--throttle BYTES_PER_SECOND]
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    root, user, pwfile, portfile = sys.argv[1:5]
    rest = sys.argv[5:]
    password = open(pwfile, encoding="utf-8").readline().rstrip("\n")
    auth = DummyAuthorizer()
    auth.add_user(user, password, root, perm="elradfmwMT")
    handler = FTPHandler
    readonly = []
    no_mlsd = False
    i = 0
    while i < len(rest):
        if rest[i] == "--tls":
            # pyftpdlib's own TLS handlers as shipped: its data handler
            # closes a data connection whose TLS handshake starts before the
            # transfer command, which the client must live with.
            from pyftpdlib.handlers import TLS_FTPHandler

            handler = TLS_FTPHandler
            handler.certfile = rest[i + 1]
            handler.keyfile = rest[i + 2]
            handler.tls_control_required = True
            handler.tls_data_required = True
            i += 3
        elif rest[i] == "--readonly":
            readonly.append(rest[i + 1])
            i += 2
        elif rest[i] == "--throttle":
            from pyftpdlib.handlers import ThrottledDTPHandler
            dtp = ThrottledDTPHandler
            dtp.read_limit = int(rest[i + 1])
            handler.dtp_handler = dtp
            i += 2
        elif rest[i] == "--no-mlsd":
            no_mlsd = True
            i += 1
        else:
            raise SystemExit("unknown option " + rest[i])
    for d in readonly:
        auth.override_perm(user, os.path.join(root, d), perm="elr", recursive=True)
    handler.authorizer = auth
    handler.passive_ports = None
    handler.permit_foreign_addresses = False
    handler.banner = "velmora test server"
    if no_mlsd:
        handler.proto_cmds = dict(handler.proto_cmds)
        del handler.proto_cmds["MLSD"]
    server = FTPServer(("127.0.0.1", 0), handler)
    port = server.socket.getsockname()[1]
    with open(portfile + ".tmp", "w") as f:
        f.write(str(port))
    os.rename(portfile + ".tmp", portfile)
    server.serve_forever(timeout=0.5)


if __name__ == "__main__":
    main()
