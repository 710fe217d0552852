#!/usr/bin/env python3
"""Times the program against the I/O limits and its peers on generated workloads.

Every command runs on a fresh copy of the workload when it rewrites files; commands of one
workload take turns (A B C A B C ...) so that drift of the machine hits them alike. The table
gives the median wall time, the peak resident memory of the largest process, and the ratios.
"""
import argparse
import glob
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
MIB = 1024 * 1024


def timed(cmd, cwd, stdout_path):
    """Runs cmd (a list, or a shell string); returns (wall seconds, peak RSS bytes)."""
    with open(stdout_path, "wb") as out:
        start = time.monotonic()
        proc = subprocess.Popen(cmd, cwd=cwd, stdout=out, stderr=subprocess.PIPE,
                                stdin=subprocess.DEVNULL, shell=isinstance(cmd, str),
                                executable="/bin/bash" if isinstance(cmd, str) else None)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.monotonic() - start
        err = proc.stderr.read()
        proc.stderr.close()
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.exit(f"command failed ({code}): {cmd}\n{err.decode(errors='replace')}")
    return wall, usage.ru_maxrss * 1024


def fresh_copy(src, dst):
    if os.path.exists(dst):
        shutil.rmtree(dst)
    subprocess.run(["cp", "-a", src, dst], check=True)
    subprocess.run(["sync"], check=True)


def generate(work, kind):
    src = os.path.join(work, "src", kind)
    stamp = src + ".done"
    if not os.path.exists(stamp):
        if os.path.exists(src):
            shutil.rmtree(src)
        os.makedirs(src)
        print(f"generating {kind} ...", file=sys.stderr)
        subprocess.run([sys.executable, os.path.join(HERE, "gen.py"), kind, src], check=True)
        open(stamp, "w").close()
    return src


def files_of(folder):
    return sorted(glob.glob(os.path.join(folder, "*.txt")))


def largest_file(folder):
    best = 0
    for root, _, names in os.walk(folder):
        for n in names:
            best = max(best, os.path.getsize(os.path.join(root, n)))
    return best


def total_size(folder):
    total = 0
    for root, _, names in os.walk(folder):
        for n in names:
            total += os.path.getsize(os.path.join(root, n))
    return total


def q(path):
    return "'" + path.replace("'", "'\\''") + "'"


class Bench:
    def __init__(self, program, work, runs):
        self.program = program
        self.work = work
        self.runs = runs
        self.rows = []

    def measure(self, kind, commands, rewrites, prepare=None):
        """commands: name -> function(run_folder) giving the command; rewrites: name -> False for
        a command that changes nothing; prepare(run_folder) runs before each timed run, untimed.
        Returns name -> (median, peak) and the workload's folder."""
        src = generate(self.work, kind)
        run = os.path.join(self.work, "run")
        times = {n: [] for n in commands}
        peaks = {n: 0 for n in commands}
        fresh_copy(src, run)
        for i in range(self.runs):
            for name, make in commands.items():
                if rewrites.get(name, True):
                    fresh_copy(src, run)
                if prepare:
                    prepare(run)
                wall, peak = timed(make(run), self.work, os.path.join(self.work, "stdout.txt"))
                times[name].append(wall)
                peaks[name] = max(peaks[name], peak)
        return {n: (statistics.median(t), peaks[n]) for n, t in times.items()}, src

    def prog(self, *args):
        return [self.program] + list(args)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--only", default="untidy,tidy,tree,pathological,memory")
    a = ap.parse_args()
    only = a.only.split(",")
    b = Bench(os.path.abspath(a.program), os.path.abspath(a.work), a.runs)
    os.makedirs(b.work, exist_ok=True)
    peer = os.path.join(HERE, "peer.pl")
    lines = []
    checks = []
    peak_all = 0
    largest_all = 0
    untidy_per_byte = None

    def row(workload, name, median, peak, note=""):
        lines.append(f"| {workload} | {name} | {median:.3f} | {peak / MIB:.0f} | {note} |")

    if "untidy" in only or "pathological" in only or "memory" in only:
        res, src = b.measure("untidy", {
            "randglatt": lambda r: b.prog(os.path.join(r, "*.txt")),
            "dd+mv": lambda r: " && ".join(f"dd if={q(f)} of={q(f)}.new bs=4M status=none && mv {q(f)}.new {q(f)}"
                                           for f in files_of(r)),
            "perl peer": lambda r: ["perl", peer] + files_of(r),
            "git stripspace": lambda r: " && ".join(f"git stripspace < {q(f)} > {q(f)}.new && mv {q(f)}.new {q(f)}"
                                                    for f in files_of(r)),
        }, {})
        # The peer must do the same work: same bytes as the program on every file.
        mine, theirs = os.path.join(b.work, "check-program"), os.path.join(b.work, "check-peer")
        fresh_copy(src, mine)
        fresh_copy(src, theirs)
        timed(b.prog(os.path.join(mine, "*.txt")), b.work, os.path.join(b.work, "stdout.txt"))
        timed(["perl", peer] + files_of(theirs), b.work, os.path.join(b.work, "stdout.txt"))
        for f in files_of(mine):
            other = os.path.join(theirs, os.path.basename(f))
            if subprocess.run(["cmp", "-s", f, other]).returncode != 0:
                sys.exit(f"the Perl peer and the program differ on {os.path.basename(f)}")
        shutil.rmtree(mine)
        shutil.rmtree(theirs)
        checks.append(("untidy: Perl peer gives the same bytes as randglatt", 1.0, True))
        t = res["randglatt"][0]
        size = total_size(src)
        untidy_per_byte = t / size
        for n, (m, p) in res.items():
            row("untidy 256 MiB", n, m, p, "" if n == "randglatt" else f"randglatt / this = {t / m:.2f}")
        checks.append(("untidy: randglatt <= 1.3 x dd+mv", t / res["dd+mv"][0], t / res["dd+mv"][0] <= 1.3))
        checks.append(("untidy: perl peer >= 10 x randglatt", res["perl peer"][0] / t, res["perl peer"][0] / t >= 10))
        checks.append(("untidy: git stripspace >= 2.5 x randglatt", res["git stripspace"][0] / t,
                       res["git stripspace"][0] / t >= 2.5))
        peak_all = max(peak_all, res["randglatt"][1])
        largest_all = max(largest_all, largest_file(src))

    if "tidy" in only:
        res, src = b.measure("tidy", {
            "randglatt": lambda r: b.prog(os.path.join(r, "*.txt")),
            "wc -l": lambda r: ["wc", "-l"] + files_of(r),
        }, {"randglatt": False, "wc -l": False})
        t = res["randglatt"][0]
        for n, (m, p) in res.items():
            row("tidy 256 MiB", n, m, p, "" if n == "randglatt" else f"randglatt / this = {t / m:.2f}")
        checks.append(("tidy: randglatt <= 2 x wc -l", t / res["wc -l"][0], t / res["wc -l"][0] <= 2))
        peak_all = max(peak_all, res["randglatt"][1])
        largest_all = max(largest_all, largest_file(src))

    if "tree" in only:
        res, src = b.measure("tree", {
            "randglatt": lambda r: b.prog(os.path.join(r, "*.txt"), "-V"),
            "cp -a": lambda r: ["cp", "-a", r, r + ".copy"],
        }, {}, prepare=lambda r: shutil.rmtree(r + ".copy", ignore_errors=True))
        shutil.rmtree(os.path.join(b.work, "run.copy"), ignore_errors=True)
        t = res["randglatt"][0]
        for n, (m, p) in res.items():
            row("tree 20,000 files", n, m, p, "" if n == "randglatt" else f"randglatt / this = {t / m:.2f}")
        checks.append(("tree: randglatt <= 1.5 x cp -a", t / res["cp -a"][0], t / res["cp -a"][0] <= 1.5))
        peak_all = max(peak_all, res["randglatt"][1])

    if "pathological" in only and untidy_per_byte:
        for fname, label in (("empty_lines.txt", "10 million empty lines"), ("long_line.txt", "one 100 MiB line")):
            src_dir = generate(b.work, "pathological")
            res, _ = b.measure("pathological", {label: lambda r, f=fname: b.prog(os.path.join(r, f))}, {})
            m, p = res[label]
            per = m / os.path.getsize(os.path.join(src_dir, fname))
            row("pathological", label, m, p, f"time per byte / untidy = {per / untidy_per_byte:.2f}")
            checks.append((f"pathological: {label} <= 3 x untidy per byte", per / untidy_per_byte,
                           per / untidy_per_byte <= 3))
            peak_all = max(peak_all, p)
        res, src = b.measure("huge", {
            "1 GiB untidy": lambda r: b.prog(os.path.join(r, "*.txt")),
            "1 GiB dd+mv": lambda r: " && ".join(f"dd if={q(f)} of={q(f)}.new bs=4M status=none && mv {q(f)}.new {q(f)}"
                                                 for f in files_of(r)),
        }, {})
        m, p = res["1 GiB untidy"]
        per = m / total_size(src)
        row("pathological", "1 GiB untidy file", m, p, f"time per byte / untidy = {per / untidy_per_byte:.2f}")
        row("pathological", "1 GiB dd+mv", *res["1 GiB dd+mv"], f"randglatt / this = {m / res['1 GiB dd+mv'][0]:.2f}")
        checks.append(("pathological: 1 GiB within 1.2 x untidy per byte", per / untidy_per_byte,
                       per / untidy_per_byte <= 1.2))
        peak_all = max(peak_all, p)
        largest_all = max(largest_all, largest_file(src))

    if largest_all:
        limit = 2 * largest_all + 32 * MIB
        checks.append(("memory: peak <= 2 x largest file + 32 MiB", peak_all / limit, peak_all <= limit))

    print(f"cores: {os.cpu_count()}, runs per figure: {b.runs} (median)")
    print()
    print("| workload | command | median s | peak MiB | ratio |")
    print("|---|---|---|---|---|")
    for l in lines:
        print(l)
    print()
    print("| target | ratio | met |")
    print("|---|---|---|")
    for name, ratio, ok in checks:
        print(f"| {name} | {ratio:.2f} | {'yes' if ok else 'NO'} |")


if __name__ == "__main__":
    main()
