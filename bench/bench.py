#!/usr/bin/env python3
"""Times the program against the I/O limits and its peers on generated workloads.

Every timed command runs on a fresh copy of the workload, synced before the clock starts;
commands of one workload take turns (A B C A B C ...) so that drift of the machine hits them
alike. Each figure is the median of the runs: wall time, and the CPU and user seconds that the
kernel accounts to the finished command with all its children (wait4). On a shared machine
wall time swings with the other work; CPU and user seconds decide, wall ratios stand beside.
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


class Times:
    def __init__(self, wall, user, system, peak):
        self.wall, self.user, self.cpu, self.peak = wall, user, user + system, peak


def timed(cmd, cwd, stdout_path):
    """Runs cmd (a list, or a shell string); returns its Times (peak: RSS bytes of the largest
    process)."""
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
    return Times(wall, usage.ru_utime, usage.ru_stime, usage.ru_maxrss * 1024)


def fresh_copy(src, dst):
    if os.path.exists(dst):
        shutil.rmtree(dst)
    subprocess.run(["cp", "-a", src, dst], check=True)
    subprocess.run(["sync"], check=True)


# The workloads whose size --mib sets.
SIZED = ("dense", "realistic", "untidy", "tidy")


def generate(work, kind, mib=None):
    sized = mib is not None and kind in SIZED
    src = os.path.join(work, "src", f"{kind}-{mib}" if sized else kind)
    stamp = src + ".done"
    if not os.path.exists(stamp):
        if os.path.exists(src):
            shutil.rmtree(src)
        os.makedirs(src)
        print(f"generating {kind} ...", file=sys.stderr)
        subprocess.run([sys.executable, os.path.join(HERE, "gen.py"), kind, src] + ([str(mib)] if sized else []),
                       check=True)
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
    def __init__(self, program, work, runs, mib=None):
        self.program = program
        self.work = work
        self.runs = runs
        self.mib = mib
        self.rows = []

    def measure(self, kind, commands, prepare=None):
        """commands: name -> function(run_folder) giving the command; prepare(run_folder) runs
        before each timed run, untimed. Returns name -> Times (medians, the highest peak) and
        the workload's folder."""
        src = generate(self.work, kind, self.mib)
        run = os.path.join(self.work, "run")
        times = {n: [] for n in commands}
        for i in range(self.runs):
            for name, make in commands.items():
                fresh_copy(src, run)
                if prepare:
                    prepare(run)
                times[name].append(timed(make(run), self.work, os.path.join(self.work, "stdout.txt")))
        med = lambda ts, f: statistics.median(f(t) for t in ts)
        return {n: Times(med(ts, lambda t: t.wall), med(ts, lambda t: t.user), med(ts, lambda t: t.cpu - t.user),
                         max(t.peak for t in ts)) for n, ts in times.items()}, src

    def prog(self, *args):
        return [self.program] + list(args)


def dd_mv(files):
    return " && ".join(f"dd if={q(f)} of={q(f)}.new bs=4M status=none && mv {q(f)}.new {q(f)}" for f in files)


def wine_peak(report):
    """The peak RSS in bytes that /usr/bin/time -v wrote to report."""
    with open(report) as f:
        for line in f:
            if "Maximum resident set size" in line:
                return int(line.rsplit(":", 1)[1]) * 1024
    sys.exit("no peak in " + report)


def windows_rows(b, exe, wine, row, checks):
    """The Windows program under Wine beside the POSIX program on the same 600 MB texts (CR LF,
    LF) and on a tiny one: peak memory of the Wine process above its run on the tiny text, and
    user seconds against the POSIX program's."""
    prefix = os.environ.get("RANDGLATT_WINEPREFIX") or os.path.join(os.path.dirname(HERE), "build", "wineprefix")
    server = os.environ.get("RANDGLATT_WINESERVER", "/usr/lib/wine/wineserver")
    env = dict(os.environ, WINEPREFIX=prefix)
    # A server that stays for the whole workload, with the system processes Wine starts beside
    # it (the prefix made first, where it is not yet): no run pays for their start or linger,
    # and none holds a timed run's standard error open.
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run([wine, "cmd", "/c", "exit"], **quiet)
    subprocess.run([server, "-k"], env=env)
    subprocess.run([server, "-p"], env=env, check=True, **quiet)
    subprocess.run([wine, "cmd", "/c", "exit"], **quiet)
    report = os.path.join(b.work, "wine-time.txt")
    win = lambda path: "Z:" + path.replace("/", "\\")

    def windows(path):
        return ["/usr/bin/time", "-v", "-o", report, wine, exe, win(path)]

    try:
        results = {}
        for kind in ("windows-tiny", "windows-crlf", "windows-lf"):
            got = []

            # Each Windows run's peak is read from its report right after it.
            def prepare(r):
                if os.path.exists(report):
                    got.append(wine_peak(report))
                    os.remove(report)

            res, _ = b.measure(kind, {"posix": lambda r: b.prog(os.path.join(r, "text.txt")),
                                      "windows": lambda r: windows(os.path.join(r, "text.txt"))}, prepare=prepare)
            prepare(None)
            res["windows"].peak = max(got)
            results[kind] = res
    finally:
        subprocess.run([server, "-k"], env=env)
    tiny = results["windows-tiny"]
    row("tiny text", "POSIX build", tiny["posix"])
    row("tiny text", "Windows build (Wine)", tiny["windows"])
    for name, label in (("windows-crlf", "600 MB untidy, CR LF"), ("windows-lf", "600 MB untidy, LF")):
        mine, posix = results[name]["windows"], results[name]["posix"]
        above = (mine.peak - tiny["windows"].peak) / MIB
        row(label, "POSIX build", posix, f"peak above tiny: {(posix.peak - tiny['posix'].peak) / MIB:.0f} MiB")
        row(label, "Windows build (Wine)", mine,
            f"peak above tiny: {above:.0f} MiB; user / POSIX: {mine.user / max(posix.user, 1e-9):.1f}")
        checks.append((f"windows {label}: peak above tiny <= 64 MiB", above / 64, above <= 64))
        limit = 2 * posix.user + 0.1
        checks.append((f"windows {label}: user s <= 2 x POSIX + 0.1", mine.user / limit, mine.user <= limit))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--only", default="dense,realistic,untidy,tidy,tree5k,tree,memory,pathological")
    ap.add_argument("--large", action="store_true", help="also the 4.2 GiB file (made only then)")
    ap.add_argument("--no-peers", action="store_true",
                    help="the program and the I/O limits only, without git stripspace and the Perl peer "
                         "(the peer takes minutes on 512 MiB)")
    ap.add_argument("--windows", metavar="EXE", help="the Windows program, run under Wine beside the POSIX one "
                    "on the windows workload (--only windows)")
    ap.add_argument("--wine", default=os.path.join(os.path.dirname(HERE), "scripts", "wine-run"))
    ap.add_argument("--mib", type=int, help="MiB of each dense, realistic, untidy and tidy workload "
                    "(default 128, 128, 64, 64); user seconds are clock ticks: 512 gives figures, not noise")
    a = ap.parse_args()
    only = a.only.split(",")
    if a.large and "large" not in only:
        only.append("large")
    b = Bench(os.path.abspath(a.program), os.path.abspath(a.work), a.runs, a.mib)
    sized = lambda default: f"{a.mib or default} MiB"
    os.makedirs(b.work, exist_ok=True)
    peer = os.path.join(HERE, "peer.pl")
    lines = []
    checks = []
    per_byte = {}
    limit_per_byte = {}

    def row(workload, name, t, note=""):
        lines.append(f"| {workload} | {name} | {t.wall:.3f} | {t.cpu:.3f} | {t.user:.3f} | {t.peak / MIB:.0f} | {note} |")

    def rows(label, res):
        mine = res["randglatt"]
        for n, t in res.items():
            row(label, n, t, "" if n == "randglatt" else
                f"randglatt / this: CPU {mine.cpu / t.cpu:.2f}, wall {mine.wall / t.wall:.2f}")

    def against(kind, label, limit_name, limit, target, extra=None, user_gbs=None):
        commands = {"randglatt": lambda r: b.prog(os.path.join(r, "*.txt"))}
        commands.update(limit)
        commands.update(extra or {})
        res, src = b.measure(kind, commands)
        rows(label, res)
        mine = res["randglatt"]
        ratio = mine.cpu / res[limit_name].cpu
        checks.append((f"{label}: randglatt CPU <= {target} x {limit_name}", ratio, ratio <= target))
        size = total_size(src)
        if user_gbs:
            gbs = size / max(mine.user, 1e-9) / 1e9
            checks.append((f"{label}: randglatt >= {user_gbs} GB/s of user time (GB/s)", gbs, gbs >= user_gbs))
        per_byte[kind] = mine.cpu / size
        limit_per_byte[kind] = res[limit_name].cpu / size
        return res, src

    if "dense" in only:
        res, _ = against("dense", f"dense {sized(128)} (blanks at both ends of every line)", "dd+mv",
                         {"dd+mv": lambda r: dd_mv(files_of(r))}, 1.2,
                         {} if a.no_peers else {"git stripspace": lambda r: " && ".join(
                             f"git stripspace < {q(f)} > {q(f)}.new && mv {q(f)}.new {q(f)}" for f in files_of(r))},
                         user_gbs=4)
        if not a.no_peers:
            slower = res["git stripspace"].cpu / res["randglatt"].cpu
            checks.append(("dense: git stripspace >= 2.5 x the CPU seconds of randglatt", slower, slower >= 2.5))

    if "realistic" in only:
        against("realistic", f"realistic {sized(128)} (one line in ten untidy)", "dd+mv",
                {"dd+mv": lambda r: dd_mv(files_of(r))}, 1.2, user_gbs=5)

    if "untidy" in only:
        res, src = against("untidy", f"{sized(64)} in 8 untidy files", "dd+mv", {"dd+mv": lambda r: dd_mv(files_of(r))},
                           1.2, {} if a.no_peers else {"perl peer": lambda r: ["perl", peer] + files_of(r)},
                           user_gbs=4)
    if "untidy" in only and not a.no_peers:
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

    if "tidy" in only:
        against("tidy", f"tidy {sized(64)} (nothing written)", "wc -l", {"wc -l": lambda r: ["wc", "-l"] + files_of(r)}, 1.5)

    for kind, count in (("tree5k", "5,000"), ("tree", "50,000")):
        if kind not in only:
            continue
        copy = lambda r: r + ".copy"
        res, src = b.measure(kind, {
            "randglatt": lambda r: b.prog(os.path.join(r, "*.txt"), "-V"),
            "cp -a": lambda r: ["cp", "-a", r, copy(r)],
            # The same data made durable, as the program makes every new file before its exchange.
            "cp -a + sync": lambda r: f"cp -a {q(r)} {q(copy(r))} && sync",
            # A public tool that rewrites each file the same way (a new file renamed over it).
            "sed -i": lambda r: f"find {q(r)} -name '*.txt' -exec sed -i -e 's/[[:space:]]*$//' {{}} +",
        }, prepare=lambda r: shutil.rmtree(copy(r), ignore_errors=True))
        # What freeing the files costs on this disk (a rewrite frees each replaced file).
        rm, _ = b.measure(kind, {"rm -rf of a copy": lambda r: ["rm", "-rf", copy(r)]},
                          prepare=lambda r: (shutil.rmtree(copy(r), ignore_errors=True),
                                             subprocess.run(["cp", "-a", r, copy(r)], check=True),
                                             subprocess.run(["sync"], check=True)))
        shutil.rmtree(os.path.join(b.work, "run.copy"), ignore_errors=True)
        res.update(rm)
        rows(f"tree of {count} untidy files, -V", res)
        ratio = res["randglatt"].wall / res["cp -a"].wall
        checks.append((f"tree of {count}: randglatt wall / cp -a", ratio, True))
        ratio = res["randglatt"].wall / res["cp -a + sync"].wall
        checks.append((f"tree of {count}: randglatt wall <= 1.5 x cp -a + sync", ratio, ratio <= 1.5))

    if "memory" in only:
        res, src = b.measure("memory", {"randglatt": lambda r: b.prog(os.path.join(r, "*.txt"))})
        p = res["randglatt"].peak
        row("510 MiB of 'x ' lines", "randglatt", res["randglatt"], f"peak / file = {p / total_size(src):.3f}")
        checks.append(("memory: peak <= 64 MiB on 510 MiB of short lines", p / (64 * MIB), p <= 64 * MIB))

    base = per_byte.get("realistic")
    if "pathological" in only and base:
        src_dir = generate(b.work, "pathological")
        for fname, label in (("empty_lines.txt", "10 million empty lines"), ("long_line.txt", "one 100 MiB line")):
            res, _ = b.measure("pathological", {label: lambda r, f=fname: b.prog(os.path.join(r, f))})
            t = res[label]
            per = t.cpu / os.path.getsize(os.path.join(src_dir, fname))
            row("pathological", label, t, f"CPU time per byte / realistic = {per / base:.2f}")
            checks.append((f"pathological: {label} <= 3 x realistic per byte", per / base, per / base <= 3))

    if "large" in only and base:
        res, src = b.measure("large", {
            "randglatt": lambda r: b.prog(os.path.join(r, "*.txt")),
            "dd+mv": lambda r: dd_mv(files_of(r)),
            "cp": lambda r: " && ".join(f"cp {q(f)} {q(f)}.new && mv {q(f)}.new {q(f)}" for f in files_of(r)),
        })
        size = total_size(src)
        mine = res["randglatt"]
        per = mine.cpu / size
        row("4.2 GiB realistic file", "randglatt", mine, f"CPU time per byte / 128 MiB = {per / base:.2f}")
        # What the machine itself gives a plain copy of this size, against the copy of 128 MiB.
        dd = res["dd+mv"]
        dd_base = limit_per_byte.get("realistic")
        row("4.2 GiB realistic file", "dd+mv", dd,
            f"randglatt / this: CPU {mine.cpu / dd.cpu:.2f}; CPU time per byte / 128 MiB = {dd.cpu / size / dd_base:.2f}")
        row("4.2 GiB realistic file", "cp+mv", res["cp"], f"randglatt / this: CPU {mine.cpu / res['cp'].cpu:.2f}")
        checks.append(("large: within 1.2 x the 128 MiB CPU time per byte", per / base, per / base <= 1.2))
        checks.append(("large: peak <= 64 MiB", mine.peak / (64 * MIB), mine.peak <= 64 * MIB))

    if "windows" in only:
        if not a.windows:
            sys.exit("the windows workload needs --windows EXE")
        windows_rows(b, os.path.abspath(a.windows), a.wine, row, checks)

    print(f"cores: {os.cpu_count()}, runs per figure: {b.runs} (median); each run on a fresh copy synced "
          "before the clock starts, the commands of a workload taking turns")
    print()
    print("| workload | command | wall s | CPU s | user s | peak MiB | ratio |")
    print("|---|---|---|---|---|---|---|")
    for l in lines:
        print(l)
    print()
    print("| target | ratio | met |")
    print("|---|---|---|")
    for name, ratio, ok in checks:
        print(f"| {name} | {ratio:.2f} | {'yes' if ok else 'NO'} |")


if __name__ == "__main__":
    main()
