#!/usr/bin/env python3
"""What each component adds to the stub, from the linker's map file.

    scripts/stub_size.py MAP [MAP ...]    one column per map
    scripts/stub_size.py --detail MAP     the largest archive members
    scripts/stub_size.py --check X64.exe X86.exe   each stub within its limit

The build writes the map beside each stub (build/bin/onesetup-stub-ARCH.map).
Sizes are the bytes of the input sections the linker kept in the image
(code, data, unwind tables, imports); the file adds its headers and the
padding of each section to the file alignment.
"""
import collections
import re
import sys

GROUPS = [
    ("installer code", re.compile(r"^(libonesetup_.*\.a|stub_.*\.obj)$")),
    ("resources (icon, manifest)", re.compile(r"\.res$")),
    ("libjpeg", re.compile(r"^libjpeg\.a$")),
    ("libpng", re.compile(r"^libpng.*\.a$")),
    ("zlib and minizip", re.compile(r"^lib(z|minizip)\.a$")),
    ("libcrypto (MD5)", re.compile(r"^libcrypto\.a$")),
    ("zstd (decoder)", re.compile(r"^libzstd\.a$")),
    ("C++ runtime", re.compile(r"^lib(stdc\+\+|supc\+\+|gcc|gcc_eh)\.a$")),
    ("C runtime (mingw-w64)", re.compile(r"^(libmingw32\.a|libmingwex\.a|libmsvcrt\.a|crt.*\.o|dll stuff)$")),
    ("Windows import stubs", re.compile(r"^lib(kernel32|user32|gdi32|comctl32|comdlg32|shell32|ole32|oleaut32|"
                                        r"advapi32|uuid|winspool|ws2_32|crypt32|bcrypt)\.a$")),
]

INPUT = re.compile(r"^ (\S+)?\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$")
MEMBER = re.compile(r"(?:.*/)?([^/()]+)\(([^)]+)\)$")


def kept_sections(path):
    """(archive or object, member, size) of every input section in the image."""
    lines = open(path, errors="replace").read().split("\n")
    start = next(i for i, line in enumerate(lines) if line.startswith("Linker script and memory map"))
    output = None
    pending = None
    for line in lines[start:]:
        head = re.match(r"^(\.\S+)", line)
        if head:
            output = head.group(1)
        if output and output.startswith(".debug"):
            continue
        m = INPUT.match(line)
        if not m:
            wrapped = re.match(r"^ (\S+)$", line)  # a long section name, its numbers on the next line
            pending = wrapped.group(1) if wrapped else None
            continue
        name = m.group(1) or pending
        pending = None
        size, source = int(m.group(3), 16), m.group(4).strip()
        if not name or name.startswith("*") or size == 0 or source.startswith("load address"):
            continue
        member = MEMBER.match(source)
        if member:
            yield member.group(1), member.group(2), size
        else:
            yield source.rsplit("/", 1)[-1], "", size


def group_of(archive):
    for name, pattern in GROUPS:
        if pattern.search(archive):
            return name
    return "other"


def by_group(path):
    totals = collections.Counter()
    for archive, _, size in kept_sections(path):
        totals[group_of(archive)] += size
    return totals


# The most each stripped stub may weigh: the download of a small
# application is mostly stub (docs/stub-size.md).
LIMITS = {"x64": 360 * 1024, "x86": 340 * 1024}


def check(x64, x86):
    import os
    failed = 0
    for arch, path in (("x64", x64), ("x86", x86)):
        size = os.path.getsize(path)
        verdict = "within" if size <= LIMITS[arch] else "PAST"
        print(f"{arch}: {size:,} bytes, {verdict} the limit of {LIMITS[arch]:,}")
        failed |= size > LIMITS[arch]
    return 1 if failed else 0


def main(args):
    if args[:1] == ["--check"] and len(args) == 3:
        return check(args[1], args[2])
    if args[:1] == ["--detail"]:
        members = collections.Counter()
        for archive, member, size in kept_sections(args[1]):
            members[f"{archive} {member}".strip()] += size
        for name, size in members.most_common(40):
            print(f"{size:9,d}  {name}")
        return 0
    columns = [by_group(path) for path in args]
    order = [name for name, _ in GROUPS] + ["other"]
    print("| component | " + " | ".join(args) + " |")
    print("|---|" + "---:|" * len(args))
    for name in order:
        if any(c[name] for c in columns):
            print(f"| {name} | " + " | ".join(f"{c[name]:,}" for c in columns) + " |")
    print("| **sum of kept sections** | " + " | ".join(f"**{sum(c.values()):,}**" for c in columns) + " |")
    return 0


if __name__ == "__main__":
    if not sys.argv[1:]:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1:]))
