#!/bin/bash
# Seeds: small pictures of each format our decoders read, made by
# ImageMagick and pbmtog3, each behind its reader's selector byte; an HTML
# head and PDF information lines.
corpus=$1
command -v convert >/dev/null || exit 0
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
convert -size 24x16 gradient:red-blue \( -size 16x24 gradient:white-black -rotate 90 \) \
  -alpha off -compose CopyOpacity -composite -depth 8 "$tmp/src.png"
seed() { { printf "\\x$(printf %02x "$1")"; cat "$2"; } > "$corpus/$3"; }
convert "$tmp/src.png" pcx:"$tmp/a.pcx" && seed 0 "$tmp/a.pcx" pcx
convert "$tmp/src.png" -colors 16 pcx:"$tmp/b.pcx" && seed 0 "$tmp/b.pcx" pcx16
convert "$tmp/src.png" sgi:"$tmp/a.sgi" && seed 1 "$tmp/a.sgi" sgi
convert "$tmp/src.png" -compress None sgi:"$tmp/b.sgi" && seed 1 "$tmp/b.sgi" sgi-plain
convert "$tmp/src.png" "$tmp/a.psd" && seed 2 "$tmp/a.psd" psd
convert "$tmp/src.png" tga:"$tmp/a.tga" && seed 4 "$tmp/a.tga" tga
convert "$tmp/src.png" -compress RLE tga:"$tmp/b.tga" && seed 4 "$tmp/b.tga" tga-rle
convert "$tmp/src.png" "$tmp/a.ico" && seed 6 "$tmp/a.ico" ico
if command -v pbmtog3 >/dev/null; then
  convert "$tmp/src.png" -resize 1728x8! -monochrome pbm:- | pbmtog3 > "$tmp/a.g3" 2>/dev/null && seed 5 "$tmp/a.g3" g3
fi
printf '\x07<html><head><meta name="author" content="A"><meta charset="utf-8"><meta name="keywords" content=k></head></html>' > "$corpus/html"
printf '\x08Title=Report\nCreationDate=D:20101231235959+01'"'"'00'"'"'\nProducer=x\n' > "$corpus/pdf"
exit 0
