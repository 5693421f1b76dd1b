#!/bin/bash
# Seeds for fuzz_FTPListing: listings in the forms servers send.
#   fuzz_FTPListing.seeds.sh CORPUS
set -u
corpus=$1
printf 'modify=20261226235031;perm=eldfmMTcp;size=4096;type=dir;unique=fe00ga861dd; dir with  spaces\r\nmodify=20261226235031;perm=radfwMT;size=2;type=file; file  two.txt\r\ntype=OS.unix=slink:/etc; l\r\ntype=cdir; /pub\r\n' > "$corpus/mlsd.txt"
printf 'total 8\r\ndrwxr-xr-x   2 root     root         4096 Dec 26 23:50 dir with  spaces\r\n-rw-r--r--   1 1000 1000 1048576 Jan 05  2019  lead\r\nlrwxrwxrwx   1 root root 20 Dec 26 23:50 lnk -> target\r\n' > "$corpus/unix.txt"
printf '12-26-26  11:10PM       <DIR>          Old Stuff\r\n01-02-2019  12:05AM              1234 report.txt\r\n' > "$corpus/dos.txt"
exit 0
