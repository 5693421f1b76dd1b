#!/bin/bash
# Seeds for fuzz_Media: short clips written by ffmpeg in a few containers
# and codecs, and playlists that name a local file and a URL.
#   fuzz_Media.seeds.sh CORPUS
set -u
corpus=$1
command -v ffmpeg >/dev/null || exit 0
v="-f lavfi -i testsrc=size=32x24:rate=5:duration=0.6"
a="-f lavfi -i sine=frequency=440:duration=0.3:sample_rate=8000"
ff() { ffmpeg -v quiet -y "$@" 2>/dev/null; }
ff $v -c:v mpeg4 -q:v 20 "$corpus/a.avi"
ff $v -c:v libx264 -preset ultrafast -crf 40 -pix_fmt yuv420p "$corpus/a.mp4"
ff $v -c:v mpeg4 -q:v 20 "$corpus/a.mkv"
ff $v -c:v mpeg2video -q:v 20 "$corpus/a.mpg"
ff $v -c:v flv1 -q:v 20 "$corpus/a.flv"
ff $a -c:a pcm_s16le "$corpus/a.wav"
ff $a -c:a libmp3lame -b:a 32k "$corpus/a.mp3"
ff $a -c:a flac "$corpus/a.flac"
ff $a -c:a libvorbis -q:a 0 "$corpus/a.ogg"
ff $a -c:a aac -b:a 32k "$corpus/a.m4a"
ff $a -c:a ac3 -b:a 64k "$corpus/a.ac3"
printf '#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n/etc/passwd\n#EXTINF:1,\nhttp://127.0.0.1:9/x.ts\n#EXT-X-ENDLIST\n' > "$corpus/list.m3u8"
printf 'ffconcat version 1.0\nfile /etc/passwd\nfile http://127.0.0.1:9/x\n' > "$corpus/list.ffconcat"
find "$corpus" -size +64k -delete
exit 0
