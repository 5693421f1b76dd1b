#!/bin/bash
# velmora-probe ftp-upload over FTPS to the servers people run, as shipped:
# vsftpd (started here on loopback with its own configuration file,
# ssl_enable=YES and its default require_ssl_reuse) and pyftpdlib's stock
# TLS_FTPHandler. A FAT32 tree of files from 150 KB to 3 MB made by
# mkfs.fat and mtools arrives byte-identical to recover's folder, ten runs
# in a row on each server.
# usage: probe_ftps_servers.sh PROBE SOURCE_DIR SCRATCH_DIR
set -euo pipefail
. "$2/tests/scripts/support/skip.sh"
probe="$1"
support="$2/tests/scripts/support"
scratch="$3"
need_tools mkfs.fat mcopy openssl vsftpd /usr/bin/python3
/usr/bin/python3 -c "import pyftpdlib, OpenSSL" 2>/dev/null || skip_missing "python3-pyftpdlib or python3-openssl missing"
export TZ=UTC MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8
fail() { echo "FAIL: $*"; exit 1; }
rm -rf "$scratch"
mkdir -p "$scratch/src/Big/Deeper"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

/usr/bin/python3 - "$scratch/src" <<'PY'
import os, random, sys
root = sys.argv[1]
rnd = random.Random(5)
for i, size in enumerate([150000, 200000, 420000, 1000000, 3000000]):
    for folder in ("", "Big", "Big/Deeper"):
        with open(os.path.join(root, folder, "f%d-%d.bin" % (i, size)), "wb") as f:
            f.write(rnd.randbytes(size // (2 if folder else 1)))
PY
img="$scratch/fat32.img"
truncate -s 48M "$img"
mkfs.fat -F 32 -n FTPS32 "$img" >/dev/null
(cd "$scratch/src" && mcopy -s -m -i "$img" ./* ::/)
"$probe" recover "$img" "$scratch/ref" 0 > /dev/null || fail "recover failed"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$scratch/key.pem" -out "$scratch/cert.pem" -days 2 \
    -subj /CN=127.0.0.1 -addext "subjectAltName=IP:127.0.0.1" 2>/dev/null
printf 'guest-pass\n' > "$scratch/pw"
free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# ten_runs NAME PORT USER ROOT: ten uploads into ROOT/up, each compared.
ten_runs() {
    local name=$1 port=$2 user=$3 root=$4
    for run in $(seq 10); do
        find "$root/up" -mindepth 1 -delete
        "$probe" ftp-upload "$img" 0 --dest /up --server "127.0.0.1:$port" --user "$user" \
            --password-file "$scratch/pw" --tls --ca-file "$scratch/cert.pem" > "$scratch/$name.txt" 2>&1 ||
            { cat "$scratch/$name.txt"; fail "$name: run $run failed"; }
        diff -r "$scratch/ref" "$root/up" || fail "$name: run $run: the server's tree differs from recover's"
    done
}

# pyftpdlib, its stock TLS handlers.
port=$(free_port)
mkdir -p "$scratch/py/up"
/usr/bin/python3 - "$scratch/py" "$scratch/pw" "$scratch/cert.pem" "$scratch/key.pem" "$port" \
    > "$scratch/py.log" 2>&1 <<'PY' &
import sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import TLS_FTPHandler
from pyftpdlib.servers import FTPServer
root, pw, cert, key, port = sys.argv[1:6]
auth = DummyAuthorizer()
auth.add_user("velmora", open(pw).readline().rstrip("\n"), root, perm="elradfmwMT")
TLS_FTPHandler.certfile, TLS_FTPHandler.keyfile, TLS_FTPHandler.authorizer = cert, key, auth
TLS_FTPHandler.tls_control_required = TLS_FTPHandler.tls_data_required = True
FTPServer(("127.0.0.1", int(port)), TLS_FTPHandler).serve_forever(timeout=0.5)
PY
pids+=($!)
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.05; done
ten_runs pyftpdlib "$port" velmora "$scratch/py"

# vsftpd: anonymous uploads into a folder the "ftp" account owns (the
# chroot itself must not be writable), every login and transfer over TLS.
if [ "$(id -u)" != 0 ] || ! id ftp >/dev/null 2>&1; then
    skip_missing "vsftpd needs root and the ftp account"
fi
port=$(free_port)
vs="$scratch/vs"
mkdir -p "$vs/root/up" "$vs/empty"
chown ftp "$vs/root/up"
chmod 555 "$vs/root"
cat > "$scratch/vsftpd.conf" <<EOF
listen=YES
listen_address=127.0.0.1
listen_port=$port
background=NO
anonymous_enable=YES
local_enable=NO
write_enable=YES
anon_upload_enable=YES
anon_mkdir_write_enable=YES
anon_other_write_enable=YES
anon_root=$vs/root
no_anon_password=YES
secure_chroot_dir=$vs/empty
ssl_enable=YES
allow_anon_ssl=YES
force_anon_logins_ssl=YES
force_anon_data_ssl=YES
rsa_cert_file=$scratch/cert.pem
rsa_private_key_file=$scratch/key.pem
pasv_enable=YES
seccomp_sandbox=NO
xferlog_enable=YES
vsftpd_log_file=$scratch/vsftpd.log
EOF
vsftpd "$scratch/vsftpd.conf" > "$scratch/vsftpd.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.05; done
ten_runs vsftpd "$port" anonymous "$vs/root"
! grep -q "FAIL UPLOAD" "$scratch/vsftpd.log" || fail "vsftpd logged a failed upload"
echo PASS
