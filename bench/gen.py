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


def tree(folder, seed):
    rng = random.Random(seed)
    small_untidy = [b[:4096].rsplit(b"\n", 1)[0] + b"\n" for b in pool(seed, False, "\n", 32)]
    small_tidy = [b[:4096].rsplit(b"\n", 1)[0] + b"\n" for b in pool(seed + 1, True, "\n", 32)]
    n = 0
    for a in range(10):
        for b in range(10):
            for c in range(20):
                d = os.path.join(folder, f"a{a}", f"b{b}", f"c{c:02d}")
                os.makedirs(d, exist_ok=True)
                for k in range(10):
                    data = rng.choice(small_tidy if n % 3 == 0 else small_untidy)
                    if n % 3 == 0:
                        data = data.rstrip(b"\n") + b"\n"
                    with open(os.path.join(d, f"f{k}.txt"), "wb") as f:
                        f.write(data)
                    n += 1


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
    if kind == "untidy":
        untidy_files(folder, 256 * MIB, 8, 1)
    elif kind == "tidy":
        tidy_files(folder, 256 * MIB, 8, 2)
    elif kind == "tree":
        tree(folder, 3)
    elif kind == "pathological":
        pathological(folder, 4)
    elif kind == "huge":
        untidy_files(folder, 1024 * MIB, 1, 5)
    else:
        sys.exit("unknown workload " + kind)


if __name__ == "__main__":
    main()
