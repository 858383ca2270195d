#!/usr/bin/env python3
# make_real_tree.py DIR: an application tree of about 100 MB from files this
# machine has, for the size benchmark: Wine's PE files (DLLs and EXEs of
# both architectures), text and HTML documentation, TrueType fonts and PNG
# icons. Each content once (duplicates dropped), no two paths that differ
# only in case, only names the installer takes.
import hashlib, os, re, shutil, sys

root = sys.argv[1]
budget = {"pe": 62 << 20, "doc": 20 << 20, "font": 15 << 20, "icon": 9 << 20}
sources = [
    ("pe", "bin/x64", "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows", r"\.(dll|exe)$"),
    ("pe", "bin/x86", "/usr/lib/i386-linux-gnu/wine/i386-windows", r"\.(dll|exe)$"),
    ("doc", "doc", "/usr/share/doc", r"(\.html?|\.txt|\.md|/copyright|/README[^/]*|/NEWS|/AUTHORS)$"),
    ("font", "fonts", "/usr/share/fonts", r"\.tt[fc]$"),
    ("icon", "icons", "/usr/share/icons", r"\.png$"),
]
name_ok = re.compile(r"^[A-Za-z0-9][A-Za-z0-9._+-]*$")
seen, paths, used = set(), set(), {k: 0 for k in budget}
# The PE budget is shared by both architectures, half each.
half = {"bin/x64": budget["pe"] // 2, "bin/x86": budget["pe"] // 2}
for kind, into, base, pattern in sources:
    rx = re.compile(pattern)
    taken = 0
    for dirpath, dirs, files in os.walk(base):
        dirs.sort()
        for f in sorted(files):
            src = os.path.join(dirpath, f)
            if not os.path.isfile(src) or os.path.islink(src) or not rx.search(src):
                continue
            rel = os.path.relpath(src, base)
            parts = rel.split(os.sep)
            if not all(name_ok.match(p) and not p.endswith(".") for p in parts) or len(rel) > 120:
                continue
            size = os.path.getsize(src)
            limit = half.get(into, budget[kind])
            if size == 0 or size > (8 << 20) or taken + size > limit:
                continue
            data = open(src, "rb").read()
            digest = hashlib.sha1(data).digest()
            dst_rel = os.path.join(into, rel)
            if digest in seen or dst_rel.lower() in paths:
                continue
            # A folder and a file of one name, whatever the case, cannot both be.
            if any(os.path.join(*dst_rel.split(os.sep)[:i]).lower() in paths for i in range(1, len(parts) + 2)):
                continue
            seen.add(digest)
            paths.add(dst_rel.lower())
            for i in range(1, len(dst_rel.split(os.sep))):
                paths.add(os.path.join(*dst_rel.split(os.sep)[:i]).lower() + "/")
            dst = os.path.join(root, dst_rel)
            os.makedirs(os.path.dirname(dst), exist_ok=True)
            with open(dst, "wb") as out:
                out.write(data)
            taken += size
    used[kind] += taken
files = sum(len(f) for _, _, f in os.walk(root))
print(f"{files} files, {sum(used.values()) / 1e6:.1f} MB: " +
      ", ".join(f"{k} {v / 1e6:.1f} MB" for k, v in used.items()), file=sys.stderr)
