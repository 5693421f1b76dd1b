# Writes 100 pictures (PNG), documents (PDF) and archives (ZIP, and with
# --gzip also gzip) with random content under DIR/pics, DIR/docs and
# DIR/arch, so that a volume made of them holds files whose signatures and
# structure can be checked.
#   typed_tree.py DIR SEED [--gzip]
import gzip, io, os, random, struct, sys, zipfile, zlib

root, seed = sys.argv[1], int(sys.argv[2])
with_gzip = "--gzip" in sys.argv[3:]
random.seed(seed)
for sub in ("pics", "docs", "arch"):
    os.makedirs(os.path.join(root, sub), exist_ok=True)


def png(w):
    raw = b''.join(b'\0' + os.urandom(w * 3) for _ in range(w))
    ch = lambda t, d: struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))
    return (b'\x89PNG\r\n\x1a\n' + ch(b'IHDR', struct.pack('>IIBBBBB', w, w, 8, 2, 0, 0, 0)) +
            ch(b'IDAT', zlib.compress(raw)) + ch(b'IEND', b''))


for i in range(100):
    open(f'{root}/pics/p{i}.png', 'wb').write(png(random.randint(24, 90)))
    open(f'{root}/docs/d{i}.pdf', 'wb').write(b'%PDF-1.4\n' + os.urandom(random.randint(1500, 40000)))
    b = io.BytesIO()
    with zipfile.ZipFile(b, 'w') as z:
        z.writestr(f'f{i}.bin', os.urandom(random.randint(1500, 30000)))
    open(f'{root}/arch/a{i}.zip', 'wb').write(b.getvalue())
    if with_gzip:
        open(f'{root}/arch/g{i}.gz', 'wb').write(gzip.compress(os.urandom(random.randint(1500, 20000))))
