#!/usr/bin/env python3
"""Deterministic corpus for the benchmark.

Files are built from a pool of pre-generated blocks (each about 64 KiB), picked by a seeded
generator, so that gigabytes come quickly and are the same on every run.
"""
import os
import random
import sys

WORDS = ("lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor "
         "incididunt ut labore et dolore magna aliqua Grüße Straße Äpfel Öl Übermut "
         "enim ad minim veniam quis nostrud exercitation ullamco laboris nisi").split()
BLOCK = 64 * 1024
MIB = 1024 * 1024


def words(rng, n, gap):
    out = []
    for i in range(n):
        if i:
            out.append(gap(rng))
        out.append(rng.choice(WORDS))
    return "".join(out)


def untidy_line(rng):
    kind = rng.random()
    if kind < 0.12:
        return rng.choice(["", "", " ", "\t", "   \t "])
    lead = rng.choice(["", "", "  ", "    ", "\t", "\t\t", " \t"])
    trail = rng.choice(["", "", " ", "   ", "\t", " \t "])
    body = words(rng, rng.randint(3, 14),
                 lambda r: " " * r.choice([1, 1, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9]))
    return lead + body + trail


def tidy_line(rng):
    if rng.random() < 0.08:
        return None  # one empty line
    return words(rng, rng.randint(3, 14), lambda r: " " * r.choice([1, 1, 1, 2, 3]))


def dense_line(rng):
    # Every line has blanks at both ends (indented text with trailing blanks).
    return " " * rng.randint(1, 8) + words(rng, rng.randint(3, 14), lambda r: " ") + " " * rng.randint(1, 4)


def realistic_line(rng):
    # Mostly tidy text; one line in ten has white space at an end or a long run of blanks.
    if rng.random() < 0.1:
        return rng.choice(["  ", "\t", "    "]) * rng.randint(0, 1) + words(
            rng, rng.randint(3, 14), lambda r: " " * r.choice([1, 1, 1, 4])) + rng.choice(["", " ", "\t", "  "])
    return words(rng, rng.randint(3, 14), lambda r: " " * r.choice([1, 1, 1, 2]))


def lines_block(rng, line, eol):
    out = []
    size = 0
    while size < BLOCK:
        text = line(rng)
        out.append(text)
        size += len(text) + len(eol)
    return (eol.join(out) + eol).encode("utf-8")


def one_file(folder, name, size, line, seed, eol="\n"):
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(seed)
    blocks = [lines_block(rng, line, eol) for _ in range(48)]
    write_file(os.path.join(folder, name), size, blocks, seed + 1)


def make_block(rng, tidy, eol):
    lines = []
    size = 0
    prev_empty = True  # a tidy block starts and ends with text
    while size < BLOCK:
        if tidy:
            line = tidy_line(rng)
            if line is None:
                if prev_empty:
                    continue
                line = ""
            prev_empty = line == ""
        else:
            line = untidy_line(rng)
            if rng.random() < 0.02:
                lines.extend([""] * rng.randint(2, 5))
        lines.append(line)
        size += len(line) + len(eol)
    if tidy:
        while lines and lines[-1] == "":
            lines.pop()
    return (eol.join(lines) + eol).encode("utf-8")


def pool(seed, tidy, eol, count=48):
    rng = random.Random(seed)
    return [make_block(rng, tidy, eol) for _ in range(count)]


def write_file(path, size, blocks, seed, head=b"", tail=b""):
    rng = random.Random(seed)
    with open(path, "wb") as f:
        f.write(head)
        written = len(head)
        while written < size:
            b = rng.choice(blocks)
            f.write(b)
            written += len(b)
        f.write(tail)


def untidy_files(folder, total, count, seed):
    os.makedirs(folder, exist_ok=True)
    pools = {"\n": pool(seed, False, "\n"), "\r\n": pool(seed + 1, False, "\r\n")}
    for i in range(count):
        eol = "\n" if i % 2 == 0 else "\r\n"
        e = eol.encode()
        write_file(os.path.join(folder, f"untidy{i:02d}.txt"), total // count, pools[eol], seed + 10 + i,
                   head=e * 3, tail=e * 4)


def tidy_files(folder, total, count, seed):
    os.makedirs(folder, exist_ok=True)
    pools = {"\n": pool(seed, True, "\n"), "\r\n": pool(seed + 1, True, "\r\n")}
    for i in range(count):
        eol = "\n" if i % 2 == 0 else "\r\n"
        write_file(os.path.join(folder, f"tidy{i:02d}.txt"), total // count, pools[eol], seed + 10 + i)


def tree(folder, seed, tops=10):
    # 5,000 small untidy files in 50 folders for each top folder: 50,000 in 500 by default.
    rng = random.Random(seed)
    small_untidy = [b[:4096].rsplit(b"\n", 1)[0] + b"\n  \n" for b in pool(seed, False, "\n", 32)]
    for a in range(tops):
        for b in range(10):
            for c in range(5):
                d = os.path.join(folder, f"a{a}", f"b{b}", f"c{c}")
                os.makedirs(d, exist_ok=True)
                for k in range(100):
                    with open(os.path.join(d, f"f{k:02d}.txt"), "wb") as f:
                        f.write(rng.choice(small_untidy))


def pathological(folder, seed):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "empty_lines.txt"), "wb") as f:
        f.write(b"Anfang\n")
        chunk = b"\n" * MIB
        for _ in range(10_000_000 // MIB):
            f.write(chunk)
        f.write(b"\n" * (10_000_000 % MIB))
        f.write(b"Ende\n")
    rng = random.Random(seed)
    piece = words(rng, 20000, lambda r: " " * r.choice([1, 2, 4, 9, 30])).encode()
    with open(os.path.join(folder, "long_line.txt"), "wb") as f:
        left = 100 * MIB
        while left > 0:
            f.write(piece[:left])
            left -= min(left, len(piece))
        f.write(b"\n")


def main():
    kind, folder = sys.argv[1], sys.argv[2]
    # The size of the dense, realistic, untidy and tidy workloads in MiB, where one is given.
    mib = int(sys.argv[3]) if len(sys.argv) > 3 else None
    if kind == "dense":
        one_file(folder, "dense.txt", (mib or 128) * MIB, dense_line, 11)
    elif kind == "realistic":
        one_file(folder, "realistic.txt", (mib or 128) * MIB, realistic_line, 12)
    elif kind == "untidy":
        untidy_files(folder, (mib or 64) * MIB, 8, 1)
    elif kind == "tidy":
        tidy_files(folder, (mib or 64) * MIB, 8, 2)
    elif kind == "memory":
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "short_lines.txt"), "wb") as f:
            chunk = b"x \n" * (MIB // 3)
            for _ in range(510 * MIB // len(chunk)):
                f.write(chunk)
    elif kind in ("windows-crlf", "windows-lf"):
        # An untidy text in each of the two line breaks a Windows user meets.
        eol, seed = ("\r\n", 5) if kind == "windows-crlf" else ("\n", 6)
        os.makedirs(folder, exist_ok=True)
        e = eol.encode()
        write_file(os.path.join(folder, "text.txt"), 600 * 10**6, pool(seed, False, eol), seed + 10, head=e * 3,
                   tail=e * 4)
    elif kind == "windows-tiny":
        # What a run takes before any text: the program's and Wine's own.
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "text.txt"), "wb") as f:
            f.write(b"  x  \r\n")
    elif kind == "large":
        one_file(folder, "large.txt", 4300 * MIB, realistic_line, 12)
    elif kind == "tree":
        tree(folder, 3)
    elif kind == "tree5k":
        tree(folder, 3, tops=1)
    elif kind == "pathological":
        pathological(folder, 4)
    else:
        sys.exit("unknown workload " + kind)


if __name__ == "__main__":
    main()
