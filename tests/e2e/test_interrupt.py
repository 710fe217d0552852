"""SIGTERM and SIGINT at random moments while a large file is rewritten: the file holds its old or
its new bytes, no work file stays behind, and a file that changed has its "OK." line (POSIX)."""
import os
import random
import shutil
import signal
import subprocess
import time

from files import read

# Large enough that the rewrite takes a good part of the run; RG_SLOW_TESTS=1 takes 512 MiB.
SIZE = (512 if os.environ.get("RG_SLOW_TESTS") == "1" else 24) << 20


def make_file(path, rng):
    words = [b"alpha", b"beta", b"  ", b"\t", b"gamma    delta", b"", b"      "]
    lines = []
    size = 0
    while size < (1 << 20):
        line = b" ".join(rng.choice(words) for _ in range(rng.randint(0, 10)))
        lines.append(line)
        size += len(line) + 1
    block = b"\n".join(lines) + b"\n"
    with open(path, "wb") as f:
        for _ in range(SIZE // len(block) + 1):
            f.write(block)


def start(ctx, path, tmpdir, first=None, log=os.devnull):
    args = [first, path] if first else [path]
    with open(log, "wb") as out:
        return subprocess.Popen(ctx.command(args), executable=ctx.exe, stdin=subprocess.DEVNULL, stdout=out,
                                stderr=subprocess.DEVNULL, env=dict(os.environ, LANG="C.UTF-8", TMPDIR=tmpdir))


def test_signals_during_rewrite(ctx):
    if ctx.windows:
        return "skip: POSIX signals"
    rng = random.Random(20261220)
    src = os.path.join(ctx.tmp, "src.txt")
    make_file(src, rng)
    old = read(src)
    tmpdir = os.path.join(ctx.tmp, "tmp")
    os.mkdir(tmpdir)

    # The cleaned bytes and the time of an undisturbed run, for each way of saving.
    work = os.path.join(ctx.tmp, "work")
    os.mkdir(work)
    path = os.path.join(work, "f.txt")
    full = {}
    for linked in (False, True):
        shutil.copyfile(src, path)
        if linked:
            os.link(path, os.path.join(work, "link.txt"))
        began = time.monotonic()
        proc = start(ctx, path, tmpdir)
        assert proc.wait(timeout=300) == 0
        full[linked] = time.monotonic() - began
        for name in os.listdir(work):
            os.unlink(os.path.join(work, name))
    shutil.copyfile(src, path)
    assert start(ctx, path, tmpdir).wait(timeout=300) == 0
    new = read(path)
    assert new != old
    os.unlink(path)

    # Half the runs clean a small file first, so that the threads that close replaced files are
    # running when the signal comes: it must wait for the main thread's hold all the same.
    small = os.path.join(ctx.tmp, "small.txt")
    seen = {"old": 0, "new": 0}
    for linked in (False, True):
        for sig in (signal.SIGTERM, signal.SIGINT):
            for r in range(12):
                first = None
                if r % 2:
                    first = small
                    with open(small, "wb") as f:
                        f.write(b"wort  \n")
                shutil.copyfile(src, path)
                names = ["f.txt"]
                if linked:
                    os.link(path, os.path.join(work, "link.txt"))
                    names.append("link.txt")
                log = os.path.join(ctx.tmp, "out.log")
                proc = start(ctx, path, tmpdir, first, log)
                # The first signal of each kind comes at once, before any save can have begun,
                # the last one well after an undisturbed run would have ended: so both outcomes
                # are seen however the machine's load stretches the runs; the others fall at
                # random within the run.
                time.sleep(0 if r == 0 else 2 * full[linked] if r == 11 else rng.uniform(0, full[linked]))
                proc.send_signal(sig)
                proc.wait(timeout=300)
                now = read(path)
                where = (linked, sig, r)
                assert now in (old, new), where
                # The signal waits for the line of the file in hand: a changed file is reported.
                reported = ctx.progress(path, "OK.") in read(log)
                assert reported == (now == new), (where, read(log)[-200:])
                seen["old" if now == old else "new"] += 1
                if linked:
                    assert os.stat(path).st_nlink == 2, where
                    assert read(os.path.join(work, "link.txt")) == now, where
                assert sorted(os.listdir(work)) == names, (where, os.listdir(work))
                assert os.listdir(tmpdir) == [], (where, os.listdir(tmpdir))
                for name in names:
                    os.unlink(os.path.join(work, name))
    # The signals came both before and after the file was done.
    assert seen["old"] and seen["new"], seen


def test_signals_while_small_files_are_worked_on_at_once(ctx):
    """A tree of small files is worked on a few files at a time: a signal at any moment ends the
    run only once every file begun is whole and has its line. Each file then holds its old or its
    new text, exactly the new ones have their "OK." lines, and no work file stays behind."""
    if ctx.windows:
        return "skip: POSIX signals"
    rng = random.Random(20270101)
    old = b"  Zeile mit    Leerzeichen  \n\n\n\tnoch eine\t\n"
    new = b"Zeile mit   Leerzeichen\n\nnoch eine\n"
    tree = os.path.join(ctx.tmp, "tree")
    log = os.path.join(ctx.tmp, "log.txt")
    tmpdir = os.path.join(ctx.tmp, "tmp")
    os.mkdir(tmpdir)
    names = [os.path.join(tree, "d%d" % (k % 7), "f%03d.txt" % k) for k in range(600)]
    # The first run goes undisturbed; each later one gets a signal at a random moment.
    outcomes = {"before any line": 0, "partway": 0, "after the last line": 0}
    for r in range(16):
        shutil.rmtree(tree, ignore_errors=True)
        for name in names:
            os.makedirs(os.path.dirname(name), exist_ok=True)
            with open(name, "wb") as f:
                f.write(old)
        proc = start(ctx, os.path.join(tree, "*.txt"), tmpdir, first=ctx.sw("V"), log=log)
        if r:
            time.sleep(rng.uniform(0.0, 0.3))
            proc.send_signal(rng.choice([signal.SIGTERM, signal.SIGINT]))
        proc.wait(timeout=300)
        lines = read(log).decode("utf-8").splitlines()
        ok = set()
        for line in lines:
            if line.startswith('Bearbeite: "'):
                path, rest = line[len('Bearbeite: "'):].split('"...', 1)
                assert rest == "OK.", line
                ok.add(path)
        for name in names:
            got = read(name)
            assert got == (new if name in ok else old), (name, name in ok, got)
        left = [n for _, _, files in os.walk(tree) for n in files if ".rg-" in n]
        assert not left, left
        outcomes["before any line" if not ok else "after the last line" if len(ok) == len(names) else
                 "partway"] += 1
    # The signals came at moments of every kind.
    assert outcomes["partway"] > 0, outcomes
