#!/bin/bash
# velmora-probe ftp-upload and ftp ls|get|rm against a pyftpdlib server on
# loopback (plain and FTPS with a certificate made here, passive and
# active), a SOCKS5 proxy (microsocks) and small broken servers: the upload
# of a FAT volume made by mkfs.fat and mtools is byte-identical to recover's
# folder and curl reads the same bytes back; a wrong certificate fails with
# its reason; clashes, the piece rule, the log sequences, abort, a stalled
# and a dropping server, a hostile listing, a recursive delete beside a
# link, and no password in any output.
# usage: probe_ftp_upload.sh PROBE SOURCE_DIR SCRATCH_DIR
set -euo pipefail
. "$2/tests/scripts/support/skip.sh"
probe="$1"
support="$2/tests/scripts/support"
scratch="$3"
need_tools mkfs.fat mcopy curl openssl microsocks /usr/bin/python3
/usr/bin/python3 -c "import pyftpdlib, OpenSSL" 2>/dev/null || skip_missing "python3-pyftpdlib or python3-openssl missing"
export TZ=UTC MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8
fail() { echo "FAIL: $*"; exit 1; }
rm -rf "$scratch"
mkdir -p "$scratch"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

password='s3cret-Pass-word'
printf '%s\n' "$password" > "$scratch/pw"
# start_server NAME ROOT [server options]: sets $port.
start_server() {
    local name=$1 root=$2
    shift 2
    mkdir -p "$root"
    /usr/bin/python3 "$support/ftp_server.py" "$root" velmora "$scratch/pw" "$scratch/$name.port" "$@" \
        > "$scratch/$name.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do [ -s "$scratch/$name.port" ] && break; sleep 0.05; done
    port=$(cat "$scratch/$name.port")
}
start_fake() {
    /usr/bin/python3 "$support/ftp_fake.py" "$1" "$scratch/fake-$1.port" "$scratch/fake-$1.log" &
    pids+=($!)
    for _ in $(seq 100); do [ -s "$scratch/fake-$1.port" ] && break; sleep 0.05; done
    port=$(cat "$scratch/fake-$1.port")
}

mkdir -p "$scratch/src/Docs/Deep Folder" "$scratch/src/Pics"
/usr/bin/python3 - "$scratch/src" <<'PY'
import os, random, sys
root = sys.argv[1]
rnd = random.Random(11)
files = {
    "readme.txt": b"Velmora ftp test\n",
    "README": b"new readme\n",
    "Photo.JPG": b"\xff\xd8\xff" + b"p" * 3000,
    "Docs/Report for the year.txt": bytes(range(256)) * 600,
    "Docs/Deep Folder/noise.bin": bytes(rnd.getrandbits(8) for _ in range(3 << 20)),
    "Pics/empty.dat": b"",
    "Pics/Größe café.jpg": b"\xff\xd8\xff" + b"x" * 5000,
}
for name, data in files.items():
    with open(os.path.join(root, name), "wb") as f:
        f.write(data)
PY
img="$scratch/fat16.img"
truncate -s 16M "$img"
mkfs.fat -F 16 -n FTPVOL "$img" >/dev/null
(cd "$scratch/src" && mcopy -s -m -i "$img" ./* ::/)
"$probe" recover "$img" "$scratch/ref" 0 > /dev/null || fail "recover failed"
top=$(basename "$(find "$scratch/ref" -mindepth 1 -maxdepth 1 -type d)")
top_url=$(/usr/bin/python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1]))' "$top")

# Certificates: the server's, and another that vouches for nothing here.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$scratch/key.pem" -out "$scratch/cert.pem" -days 2 \
    -subj /CN=127.0.0.1 -addext "subjectAltName=IP:127.0.0.1" 2>/dev/null
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$scratch/other-key.pem" -out "$scratch/other.pem" -days 2 \
    -subj /CN=127.0.0.1 -addext "subjectAltName=IP:127.0.0.1" 2>/dev/null

all_out=()
# The whole tree, plain and FTPS, passive and active (active FTPS below).
for variant in plain-passive plain-active tls-passive; do
    root="$scratch/root-$variant"
    extra=()
    case $variant in tls-*) start_server "$variant" "$root" --tls "$scratch/cert.pem" "$scratch/key.pem"
                            extra=(--tls --ca-file "$scratch/cert.pem") ;;
                     *) start_server "$variant" "$root" ;; esac
    case $variant in *-active) extra+=(--active) ;; esac
    mkdir -p "$root/up"
    out="$scratch/$variant.txt"
    "$probe" ftp-upload "$img" 0 --dest /up --server "127.0.0.1:$port" --user velmora \
        --password-file "$scratch/pw" "${extra[@]}" > "$out" 2> "$scratch/$variant.err" ||
        { cat "$out" "$scratch/$variant.err"; fail "$variant: upload failed"; }
    all_out+=("$out" "$scratch/$variant.err")
    diff -r "$scratch/ref" "$root/up" || fail "$variant: the server's tree differs from recover's"
    tail -1 "$out" | has_match "^info	All files have been uploaded" || fail "$variant: no success line"
    # An independent reader: curl, and over FTPS Python's ftplib (curl 7.88
    # starts the data handshake too early for stock pyftpdlib).
    case $variant in
        tls-*) /usr/bin/python3 - "$port" "$password" "$scratch/cert.pem" "up/$top/Docs/Deep Folder/noise.bin" \
                   "$scratch/curl-$variant.bin" <<'PY' || fail "$variant: ftplib cannot fetch"
import ftplib, ssl, sys
port, password, ca, path, out = sys.argv[1:6]
ftp = ftplib.FTP_TLS(context=ssl.create_default_context(cafile=ca))
ftp.connect("127.0.0.1", int(port))
ftp.login("velmora", password)
ftp.prot_p()
with open(out, "wb") as f:
    ftp.retrbinary("RETR /" + path, f.write)
ftp.quit()
PY
               ;;
        *) curl -s -u "velmora:$password" "ftp://127.0.0.1:$port/up/$top_url/Docs/Deep%20Folder/noise.bin" \
               -o "$scratch/curl-$variant.bin" || fail "$variant: curl cannot fetch" ;;
    esac
    cmp "$scratch/curl-$variant.bin" "$scratch/ref/$top/Docs/Deep Folder/noise.bin" || fail "$variant: curl's bytes differ"
done

# Active FTPS: the tree arrives whole where libcurl secures an active data
# connection; where it cannot (7.87 and 7.88 hang on it until the time-out)
# the connection is refused at once with its reason.
root="$scratch/root-tls-active"
start_server tls-active "$root" --tls "$scratch/cert.pem" "$scratch/key.pem"
mkdir -p "$root/up"
started=$(date +%s)
if timeout 60 "$probe" ftp-upload "$img" 0 --dest /up --server "127.0.0.1:$port" --user velmora \
    --password-file "$scratch/pw" --tls --ca-file "$scratch/cert.pem" --active \
    > "$scratch/tls-active.txt" 2> "$scratch/tls-active.err"; then
    diff -r "$scratch/ref" "$root/up" || fail "tls-active: the server's tree differs from recover's"
else
    [ $(( $(date +%s) - started )) -lt 5 ] || fail "tls-active: no quick refusal"
    grep -q "cannot secure an active data connection" "$scratch/tls-active.txt" "$scratch/tls-active.err" ||
        { cat "$scratch/tls-active.txt" "$scratch/tls-active.err"; fail "tls-active: the refusal names no reason"; }
    [ -z "$(ls -A "$root/up")" ] || fail "tls-active: a refused connection wrote files"
fi
all_out+=("$scratch/tls-active.txt" "$scratch/tls-active.err")

# A certificate the given CA file does not vouch for, and one the system's
# store does not know: the connection fails and says why.
for ca in "$scratch/other.pem" ""; do
    args=(--tls)
    [ -n "$ca" ] && args+=(--ca-file "$ca")
    if "$probe" ftp-upload "$img" 0 --dest /up --server "127.0.0.1:$port" --user velmora \
        --password-file "$scratch/pw" "${args[@]}" > "$scratch/badcert.txt" 2>&1; then
        fail "a wrong certificate passed"
    fi
    grep -qi "certificate" "$scratch/badcert.txt" || { cat "$scratch/badcert.txt"; fail "the refusal names no certificate"; }
    grep -q "^error	Cannot connect to the server" "$scratch/badcert.txt" || fail "no connection error line"
done
# FTPS asked of a plain server: refused, never a plain connection.
start_server plain-only "$scratch/root-plain-only"
if "$probe" ftp ls / --server "127.0.0.1:$port" --user velmora --password-file "$scratch/pw" --tls \
    > "$scratch/notls.txt" 2>&1; then fail "FTPS fell back to plain FTP"; fi
grep -qi "TLS" "$scratch/notls.txt" || { cat "$scratch/notls.txt"; fail "the TLS refusal is not named"; }
plain_port=$port

# Clashes with files on the server: "README" (no dot) and "photo.jpg".
for answer in skip-all replace-all rename-all; do
    root="$scratch/root-clash-$answer"
    mkdir -p "$root/c"
    printf 'old readme\n' > "$root/c/README"
    printf 'old photo\n' > "$root/c/photo.jpg"
    start_server "clash-$answer" "$root"
    "$probe" ftp-upload "$img" 0 README Photo.JPG --flat --dest /c --clash $answer --server "127.0.0.1:$port" \
        --user velmora --password-file "$scratch/pw" > "$scratch/clash-$answer.txt" 2>&1 || true
    all_out+=("$scratch/clash-$answer.txt")
    case $answer in
    skip-all)
        [ "$(grep -c "^warning	The file already exists on the server and is skipped" "$scratch/clash-$answer.txt")" = 2 ] ||
            { cat "$scratch/clash-$answer.txt"; fail "skip-all: two skip warnings expected"; }
        [ "$(cat "$root/c/README")" = "old readme" ] || fail "skip-all: README replaced" ;;
    replace-all)
        cmp "$root/c/README" "$scratch/src/README" || fail "replace-all: README not replaced"
        # The node's own name is kept: on a server that tells letter cases
        # apart "Photo.JPG" is written beside "photo.jpg".
        cmp "$root/c/Photo.JPG" "$scratch/src/Photo.JPG" || fail "replace-all: Photo.JPG not written"
        [ "$(grep -c "^info	The existing file is replaced" "$scratch/clash-$answer.txt")" = 2 ] || fail "replace-all: lines" ;;
    rename-all)
        cmp "$root/c/README (2)" "$scratch/src/README" || fail "rename-all: no README (2)"
        cmp "$root/c/Photo (2).JPG" "$scratch/src/Photo.JPG" || fail "rename-all: no Photo (2).JPG"
        [ "$(cat "$root/c/README")" = "old readme" ] || fail "rename-all: README replaced" ;;
    esac
done

# The piece rule with an injected piece size P: sizes 0, P, P + 1 and 2P
# arrive whole; every piece after the first is appended.
P=1000
mkdir -p "$scratch/psrc"
for n in 0 $P $((P + 1)) $((2 * P)); do head -c $n /dev/urandom > "$scratch/psrc/f$n.bin"; done
pimg="$scratch/pieces.img"
truncate -s 4M "$pimg"
mkfs.fat -F 12 -n PIECES "$pimg" >/dev/null
(cd "$scratch/psrc" && mcopy -m -i "$pimg" ./* ::/)
proot="$scratch/root-pieces"
start_server pieces "$proot"
mkdir -p "$proot/p"
"$probe" ftp-upload "$pimg" 0 --flat --dest /p --piece-size $P --server "127.0.0.1:$port" --user velmora \
    --password-file "$scratch/pw" > "$scratch/pieces.txt" 2>&1 || { cat "$scratch/pieces.txt"; fail "pieces: upload failed"; }
for n in 0 $P $((P + 1)) $((2 * P)); do
    cmp "$proot/p/f$n.bin" "$scratch/psrc/f$n.bin" || fail "pieces: f$n.bin differs"
done
[ "$(grep -c 'APPE' "$scratch/pieces.log")" -ge 2 ] || fail "pieces: the later pieces were not appended"
# A file replaced over several pieces holds exactly the new content.
head -c 5000 /dev/urandom > "$proot/p/f$((2 * P)).bin"
"$probe" ftp-upload "$pimg" 0 f$((2 * P)).bin --flat --dest /p --piece-size $P --clash replace-all \
    --server "127.0.0.1:$port" --user velmora --password-file "$scratch/pw" > /dev/null 2>&1 || fail "pieces: replace failed"
cmp "$proot/p/f$((2 * P)).bin" "$scratch/psrc/f$((2 * P)).bin" || fail "pieces: the replaced file is not the new content"

# The second of three files fails on a read-only folder: the first stays,
# the third is not tried, the log ends with the failure lines.
mkdir -p "$scratch/tsrc/A" "$scratch/tsrc/B" "$scratch/tsrc/C"
echo a > "$scratch/tsrc/A/a.txt"; echo b > "$scratch/tsrc/B/b.txt"; echo c > "$scratch/tsrc/C/c.txt"
timg="$scratch/three.img"
truncate -s 4M "$timg"
mkfs.fat -F 12 -n THREE "$timg" >/dev/null
(cd "$scratch/tsrc" && mcopy -s -m -i "$timg" ./* ::/)
troot="$scratch/root-three"
mkdir -p "$troot/t/B"
start_server three "$troot" --readonly t/B
if "$probe" ftp-upload "$timg" 0 A B C --dest /t --server "127.0.0.1:$port" --user velmora \
    --password-file "$scratch/pw" > "$scratch/three.txt" 2>&1; then fail "three: the run succeeded"; fi
[ -f "$troot/t/A/a.txt" ] || fail "three: the first file is gone"
[ ! -e "$troot/t/C/c.txt" ] || fail "three: the third file was tried"
grep -v "^error	Cannot upload" "$scratch/three.txt" | tail -3 | cut -f2 > "$scratch/three.tail"
printf '%s\n' "The file cannot be uploaded." "Disconnected." "The upload did not finish." | diff - "$scratch/three.tail" ||
    fail "three: the log does not end with the failure lines"

# An empty tree: connected, disconnected, success.
if ! "$probe" ftp-upload "$timg" 0 --only deleted --dest /t --server "127.0.0.1:$port" --user velmora \
    --password-file "$scratch/pw" > "$scratch/empty.txt" 2>&1; then cat "$scratch/empty.txt"; fail "empty: failed"; fi
tail -2 "$scratch/empty.txt" | cut -f2 | diff - <(printf '%s\n' "Disconnected." "All files have been uploaded.") ||
    fail "empty: the closing lines"

# Abort during a slow transfer: back within a second, the stop line last.
start_server slow "$scratch/root-slow" --throttle 200000
mkdir -p "$scratch/root-slow/s"
start_ms=$(date +%s%N)
if "$probe" ftp-upload "$img" 0 --dest /s --abort-after-ms 500 --server "127.0.0.1:$port" --user velmora \
    --password-file "$scratch/pw" > "$scratch/abort.txt" 2>&1; then fail "abort: the run succeeded"; fi
elapsed=$(( ($(date +%s%N) - start_ms) / 1000000 ))
[ "$elapsed" -lt 2500 ] || fail "abort: took ${elapsed} ms"
tail -1 "$scratch/abort.txt" | has_match "^error	Stopped by the user" || { cat "$scratch/abort.txt"; fail "abort: the stop line is not last"; }

# Broken servers: a stalled one ends the run within the time-out; one that
# drops the data connection fails the file.
start_fake stall
start_ms=$(date +%s%N)
if "$probe" ftp-upload "$img" 0 --dest /x --timeout 2 --server "127.0.0.1:$port" --user velmora \
    --password-file "$scratch/pw" > "$scratch/stall.txt" 2>&1; then fail "stall: the run succeeded"; fi
elapsed=$(( ($(date +%s%N) - start_ms) / 1000 / 1000 ))
[ "$elapsed" -lt 10000 ] || fail "stall: took ${elapsed} ms"
grep -q "^error	The file cannot be uploaded" "$scratch/stall.txt" || { cat "$scratch/stall.txt"; fail "stall: no failure line"; }
start_fake dropdata
if "$probe" ftp-upload "$img" 0 --dest /x --timeout 5 --server "127.0.0.1:$port" --user velmora \
    --password-file "$scratch/pw" > "$scratch/drop.txt" 2>&1; then fail "dropdata: the run succeeded"; fi
grep -q "^error	The file cannot be uploaded" "$scratch/drop.txt" || { cat "$scratch/drop.txt"; fail "dropdata: no failure line"; }

# A hostile listing: nothing lands outside the local folder, no command
# carries a line break of a name.
start_fake hostile
mkdir -p "$scratch/hostile/in"
"$probe" ftp get /sub /good.txt "/x" "$scratch/hostile/in" --server "127.0.0.1:$port" --user velmora \
    --password-file "$scratch/pw" > "$scratch/hostile.txt" 2>&1 || true
(cd "$scratch/hostile" && find . -mindepth 1 | sort) > "$scratch/hostile.files"
printf '%s\n' ./in ./in/good.txt ./in/sub ./in/sub/inner.txt ./in/x | diff - "$scratch/hostile.files" ||
    fail "hostile: files outside the expected set"
! grep -q "^b'DELE" "$scratch/fake-hostile.log" || fail "hostile: a listed name became a command"
# No command holds a CR before the CR LF that ends it.
! grep -q '\\r.*\\r' "$scratch/fake-hostile.log" || fail "hostile: a command holds a CR"

# The browser: listing order and dates; a recursive delete beside a link
# to a sibling folder leaves the sibling whole.
broot="$scratch/root-browse"
mkdir -p "$broot/pub/sub/deeper" "$broot/sibling"
echo keep > "$broot/sibling/keep.txt"
echo a > "$broot/pub/a.txt"
echo b > "$broot/pub/sub/deeper/b.txt"
ln -s ../../sibling "$broot/pub/sub/link"
touch -d '2026-01-02 03:04:05' "$broot/pub/a.txt"
start_server browse "$broot"
"$probe" ftp ls /pub --server "127.0.0.1:$port" --user velmora --password-file "$scratch/pw" \
    > "$scratch/ls.txt" 2>/dev/null || fail "ls failed"
grep -q "^f	a.txt	2	2026-01-02 03:04:05$" "$scratch/ls.txt" || { cat "$scratch/ls.txt"; fail "ls: the file row"; }
head -1 "$scratch/ls.txt" | has_match "^d	sub	0" || fail "ls: folders first"
"$probe" ftp get /pub "$scratch/got" --server "127.0.0.1:$port" --user velmora --password-file "$scratch/pw" \
    > "$scratch/get.txt" 2>/dev/null || fail "get failed"
cmp "$scratch/got/pub/sub/deeper/b.txt" "$broot/pub/sub/deeper/b.txt" || fail "get: b.txt"
[ ! -e "$scratch/got/pub/sub/link/keep.txt" ] || fail "get: a link was followed"
"$probe" ftp rm /pub --server "127.0.0.1:$port" --user velmora --password-file "$scratch/pw" \
    > /dev/null 2>&1 || fail "rm failed"
[ ! -e "$broot/pub" ] || fail "rm: /pub is still there"
[ "$(cat "$broot/sibling/keep.txt")" = keep ] || fail "rm: the sibling folder was entered"

# Through a SOCKS5 proxy with user and password.
socks_port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
microsocks -i 127.0.0.1 -p "$socks_port" -u proxyuser -P proxypass > /dev/null 2>&1 &
pids+=($!)
printf 'proxypass\n' > "$scratch/proxy-pw"
sleep 0.3
mkdir -p "$scratch/root-plain-only/viaproxy"
"$probe" ftp-upload "$img" 0 --dest /viaproxy --server "127.0.0.1:$plain_port" --user velmora \
    --password-file "$scratch/pw" --proxy "127.0.0.1:$socks_port" --proxy-user proxyuser \
    --proxy-password-file "$scratch/proxy-pw" > "$scratch/proxy.txt" 2>&1 || { cat "$scratch/proxy.txt"; fail "proxy: upload failed"; }
diff -r "$scratch/ref" "$scratch/root-plain-only/viaproxy" || fail "proxy: tree differs"
all_out+=("$scratch/proxy.txt")
if "$probe" ftp ls / --server "127.0.0.1:$plain_port" --user velmora --password-file "$scratch/pw" --active \
    --proxy "127.0.0.1:$socks_port" > /dev/null 2>&1; then fail "proxy: active mode went through the proxy"; fi

# No password in anything printed.
for f in "${all_out[@]}" "$scratch"/*.txt; do
    if grep -q -e "$password" -e proxypass "$f"; then fail "a password in $f"; fi
done
echo "ok"
