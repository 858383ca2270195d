#!/usr/bin/env python3
# make_app_tree.py DIR FILES MIN MAX LARGE: an application-like tree for the
# benchmarks: FILES files in nested folders, sizes between MIN and MAX bytes
# plus LARGE big ones; a third text-like, a third half-compressible, a third
# random.
import os, random, sys
root, count, lo, hi, large = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
rng = random.Random(20240601)
words = [''.join(rng.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(rng.randint(2, 9))).encode()
         for _ in range(2000)]
pool = bytearray()
while len(pool) < (4 << 20):
    pool += b' '.join(rng.choice(words) for _ in range(12)) + b'\n'
pool = bytes(pool)
def text(n):
    # text-like: deflate gets it to about a third
    if n < len(pool):
        start = rng.randrange(len(pool) - n)
        return pool[start:start + n]
    return (pool * (n // len(pool) + 1))[:n]
hex_digits = bytes.maketrans(bytes(range(256)), bytes(b'0123456789abcdef'[b & 15] for b in range(256)))
def half(n):
    # hex digits: deflate gets them to about half
    return os.urandom(n).translate(hex_digits)
def noise(n):
    return os.urandom(n)
kinds = [text, half, noise]
# an application's tree: a few levels deep, so that paths stay well short
# of the 260 bytes Windows' ANSI calls take
folders = ['']
for i in range(max(1, count // 25)):
    parent = rng.choice([f for f in folders if f.count('/') < 3])
    folders.append(os.path.join(parent, 'dir%03d' % i))
for f in folders:
    os.makedirs(os.path.join(root, f), exist_ok=True)
sizes = [int(rng.uniform(lo, hi)) for _ in range(count - large)] + [rng.randint(4 << 20, 12 << 20) for _ in range(large)]
for i, size in enumerate(sizes):
    path = os.path.join(root, rng.choice(folders), 'file%05d.%s' % (i, ['txt', 'dat', 'bin'][i % 3]))
    with open(path, 'wb') as out:
        out.write(kinds[i % 3](size))
