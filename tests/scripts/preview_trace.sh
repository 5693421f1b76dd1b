#!/bin/bash
# The previews and thumbnails of a FAT volume holding pictures of every
# kind, a RAW photo, text, web pages, mail and contact files and unknown
# files, run under strace -f:
# no file is created or opened for writing (found files reach libraries from
# memory or a sealed memfd) and the image is opened read-only; the images,
# stylesheets and links of web pages and mail bodies (absolute, file:,
# relative, http on a loopback listener) and the files that a mail base or
# a contact names open no file and make no connection.
# usage: preview_trace.sh PROBE SOURCE_DIR SCRATCH_DIR
set -u
. "$2/tests/scripts/support/skip.sh"
probe="$1" src="$2" scratch="$3"
tests="$(dirname "$probe")/../tests/velmora_ui_tests"
rm -rf "$scratch" && mkdir -p "$scratch" || exit 1
[ -x "$tests" ] || skip_missing "no velmora_ui_tests beside the probe"
for tool in strace convert pbmtog3 mcopy /usr/bin/python3; do
  command -v "$tool" > /dev/null || skip_missing "$tool missing"
done
PATH=$PATH:/usr/sbin
command -v mkfs.fat > /dev/null || skip_missing "mkfs.fat missing"
bash "$src/tests/fixtures/preview/make-pictures.sh" "$scratch/files" > /dev/null 2>&1 || { echo "FAIL: pictures" >&2; exit 1; }
/usr/bin/python3 "$src/tests/fixtures/preview/make-dng.py" "$scratch/files/photo.dng" || { echo "FAIL: dng" >&2; exit 1; }
rm -f "$scratch"/files/*.ref
printf 'plain text\n' > "$scratch/files/notes.txt"
# Web pages naming files that exist outside the image, a relative name that
# exists in the working folder, and a listener on loopback.
outside="$scratch/outside"
mkdir -p "$outside" "$scratch/cwd"
cp "$scratch/files/small.png" "$outside/absolute.png"
cp "$scratch/files/small.png" "$scratch/cwd/relative.png"
printf 'body { background: url(%s) }\n' "file://$outside/absolute.png" > "$outside/style.css"
listener_log="$scratch/listener.log"
/usr/bin/python3 -c '
import socket, sys
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(8)
open(sys.argv[1] + ".port", "w").write(str(s.getsockname()[1]))
while True:
    c, a = s.accept(); open(sys.argv[1], "a").write("connection\n"); c.close()
' "$listener_log" &
listener=$!
trap 'kill $listener 2>/dev/null' EXIT
for i in $(seq 50); do [ -s "$listener_log.port" ] && break; sleep 0.1; done
port=$(cat "$listener_log.port" 2>/dev/null) || { echo "FAIL: no listener" >&2; exit 1; }
cat > "$scratch/files/page.html" <<HTML
<html><head><title>Trace page</title>
<link rel="stylesheet" href="file://$outside/style.css">
<link rel="stylesheet" href="http://127.0.0.1:$port/style.css">
<style>@import url("http://127.0.0.1:$port/import.css");</style>
</head><body><h1>Trace page</h1>
<img src="/dev/zero"><img src="$outside/absolute.png"><img src="file://$outside/absolute.png">
<img src="relative.png"><img src="http://127.0.0.1:$port/remote.png">
<iframe src="http://127.0.0.1:$port/frame.html"></iframe>
<a href="http://127.0.0.1:$port/link">a link</a></body></html>
HTML
if command -v pandoc > /dev/null; then
  printf '# Heading\n\nSome *text* and ![picture](relative.png) and ![remote](http://127.0.0.1:%s/p.png).\n' "$port" |
    pandoc -s -f markdown -t html --metadata title=Doc -o "$scratch/files/doc.htm"
fi
# A message whose HTML body names the same resources beside its own cid
# picture, the same in a mailbox; a The Bat! base whose empty attachment
# names a file outside; a vCard and a Windows Contacts file whose pictures
# are paths outside.
/usr/bin/python3 "$src/tests/fixtures/mail/make_thebat.py" "$outside/bat" || { echo "FAIL: tbb" >&2; exit 1; }
cp "$outside/bat/base.tbb" "$scratch/files/base.tbb"
/usr/bin/python3 - "$scratch/files/small.png" "$outside" "$port" "$scratch/files" <<'MAIL'
import email.message, mailbox, sys
png, outside, port, files = sys.argv[1:5]
m = email.message.EmailMessage()
m["From"] = "a@example.org"
m["To"] = "b@example.org"
m["Subject"] = "trace mail"
m.set_content("plain")
m.add_alternative(
    '<html><body><p>mail</p><img src="cid:pic@x"><img src="%s/absolute.png"><img src="file://%s/absolute.png">'
    '<img src="relative.png"><img src="http://127.0.0.1:%s/mail.png"><a href="http://127.0.0.1:%s/l">l</a>'
    '</body></html>' % (outside, outside, port, port), subtype="html")
m.get_payload()[1].add_related(open(png, "rb").read(), "image", "png", cid="<pic@x>", filename="pic.png")
open(files + "/trace.eml", "wb").write(bytes(m))
box = mailbox.mbox(files + "/Inbox")
box.add(m)
box.flush()
MAIL
[ -s "$scratch/files/Inbox" ] || { echo "FAIL: mail" >&2; exit 1; }
printf 'BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Trace Person\r\nPHOTO;VALUE=uri:file://%s/absolute.png\r\nEND:VCARD\r\n' \
  "$outside" > "$scratch/files/trace.vcf"
printf '<?xml version="1.0"?><c:contact xmlns:c="http://schemas.microsoft.com/Contact"><c:NameCollection><c:Name>
<c:FormattedName>Trace</c:FormattedName></c:Name></c:NameCollection><c:PhotoCollection><c:Photo><c:Url>%s/absolute.png
</c:Url></c:Photo></c:PhotoCollection></c:contact>\n' "$outside" > "$scratch/files/trace.contact"
head -c 3000 /dev/urandom > "$scratch/files/blob.unknown"
img="$scratch/volume.img"
mkfs.fat -C -F 32 "$img" 65536 > /dev/null || exit 1
MTOOLS_SKIP_CHECK=1 mcopy -i "$img" "$scratch"/files/* ::/ || exit 1
chmod a-w "$img"

home="$scratch/home"
mkdir -p "$home"
log="$scratch/strace.log"
# The leak checker of the sanitizer build cannot run under ptrace.
HOME="$home" XDG_CACHE_HOME="$home/cache" XDG_CONFIG_HOME="$home/config" QT_QPA_PLATFORM=offscreen \
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
VELMORA_TRACE_IMAGE="$img" strace -f -qq -o "$log" -e trace=open,openat,creat,memfd_create,rename,renameat,renameat2,unlink,unlinkat,mkdir,connect,stat,newfstatat,statx,access \
  bash -c 'cd "$1" && shift && exec "$@"' cd "$scratch/cwd" "$tests" --gtest_filter='PreviewTrace.*' > "$scratch/run.log" 2>&1
status=$?
grep -q "PreviewsAndThumbnailsEveryFileOfAnImage" "$scratch/run.log" || { cat "$scratch/run.log" >&2; exit 1; }
[ $status -eq 0 ] || { echo "FAIL: the previews failed" >&2; tail -20 "$scratch/run.log" >&2; exit 1; }
fail=0
# The image: opened, and only for reading.
grep -F "\"$img\"" "$log" | has_match . || { echo "FAIL: the image was never opened" >&2; fail=1; }
if grep -F "\"$img\"" "$log" | grep -E 'O_WRONLY|O_RDWR|O_CREAT|O_TRUNC'; then
  echo "FAIL: the image was opened for writing" >&2; fail=1
fi
# Nothing created or written anywhere (the process's own settings folder
# under the scratch home aside), and memfds are the only files made.
bad=$(grep -E 'O_CREAT|O_WRONLY|O_RDWR|creat\(|rename|unlink|mkdir\(' "$log" | grep -v ' = -1 ' |
      grep -vE '"/dev/(null|tty|shm/[^"]*)"|"'"$home"'' || true)
if [ -n "$bad" ]; then
  echo "FAIL: files created or written:" >&2; echo "$bad" | head -20 >&2; fail=1
fi
# The web pages' resources: no file named by them is looked at or opened,
# no connection is made to the listener (nor any other inet address).
if grep -E '"/dev/zero"|"'"$outside"'|"relative\.png"|"'"$scratch/cwd/"'relative\.png"' "$log"; then
  echo "FAIL: a web page's resource was opened" >&2; fail=1
fi
if grep -E 'connect\(.*AF_INET' "$log"; then
  echo "FAIL: a connection was made" >&2; fail=1
fi
sleep 0.2
[ -s "$listener_log" ] && { echo "FAIL: the listener was reached" >&2; fail=1; }
grep -q "html pages: [1-9]" "$scratch/run.log" || { echo "FAIL: no web page was previewed" >&2; fail=1; }
grep -q "mail files: [1-9]" "$scratch/run.log" || { echo "FAIL: no mail file was previewed" >&2; fail=1; }
grep -q "contact files: [1-9]" "$scratch/run.log" || { echo "FAIL: no contact file was previewed" >&2; fail=1; }
grep -q memfd_create "$log" || echo "note: no library needed a memory file in this run"
exit $fail
