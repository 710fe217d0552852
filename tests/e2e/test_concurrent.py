"""Several runs over one tree at once: each file cleaned exactly, no failure, no work file left."""
import os
import random
import subprocess


def test_three_runs_over_one_tree(ctx):
    if ctx.windows:
        # Windows lets no open file be replaced, so runs that keep meeting at one file can use up
        # their three tries (seen under Wine when the machine is busy): a save failure, the file
        # as it was. The guarantee holds where a replace does not wait for readers.
        return "skip: on Windows a reader blocks the replace"
    rng = random.Random(3000)
    root = os.path.join(ctx.tmp, "tree")
    expected = {}
    words = ["eins", "zwei", "  ", "drei    vier", "", "\t"]
    for i in range(3000):
        folder = os.path.join(root, "d%02d" % (i % 30), "e%d" % (i % 3))
        os.makedirs(folder, exist_ok=True)
        lines = [" ".join(rng.choice(words) for _ in range(rng.randint(0, 6))) for _ in range(rng.randint(1, 40))]
        lines[0] = "  " + lines[0] + "    x   "  # never tidy already
        path = os.path.join(folder, "f%d.txt" % i)
        with open(path, "wb") as f:
            f.write(("\n".join(lines) + "\n").encode())
        clean = []
        for line in "\n".join(lines).strip(" \t\n").split("\n"):
            line = line.strip(" \t")
            while "    " in line:
                line = line.replace("    ", "   ")
            if not (line == "" and clean and clean[-1] == ""):
                clean.append(line)
        # The files end their lines in LF, which a rewrite keeps on POSIX; Windows writes CR LF.
        brk = "\r\n" if ctx.windows else "\n"
        expected[path] = "".join(l + brk for l in clean).encode()
    # Output to files, not pipes: a run must never wait for the test to read another's output.
    logs = [os.path.join(ctx.tmp, "out%d" % k) for k in range(3)]
    procs = []
    for log in logs:
        with open(log, "wb") as out:
            procs.append(subprocess.Popen(ctx.command([ctx.win(os.path.join(root, "*.txt")), ctx.sw("V")]),
                                          executable=None if ctx.windows else ctx.exe, cwd=ctx.tmp,
                                          stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL))
    assert [p.wait(timeout=600) for p in procs] == [0, 0, 0]
    outs = []
    for log in logs:
        with open(log, "rb") as f:
            outs.append(f.read())
    done = {}
    for out in outs:
        failed = [l for l in out.split(ctx.nl) if b"Fehler!" in l or b"konnte nicht" in l]
        assert not failed, failed[:6]
        worked = ctx.worked_files(out)
        assert sorted(p for p, _ in worked) == sorted(expected), len(worked)
        for p, result in worked:
            done.setdefault(p, []).append(result)
    for path, want in expected.items():
        with open(path, "rb") as f:
            assert f.read() == want, path
        # Each file changed by one run at least; the others found it clean or saw it change.
        assert "OK." in done[path], (path, done[path])
    for dirpath, _, names in os.walk(root):
        for n in names:
            assert os.path.join(dirpath, n) in expected, os.path.join(dirpath, n)


def test_three_runs_over_hard_linked_files(ctx):
    """Hard-linked files are rewritten in place under a write lease, which another run's open
    breaks or is refused: the runs wait for each other, none reports a failure."""
    if ctx.windows:
        return "skip: on Windows a reader blocks the replace"
    root = os.path.join(ctx.tmp, "tree")
    os.makedirs(os.path.join(root, "a"))
    os.makedirs(os.path.join(root, "b"))
    brk = b"\r\n" if ctx.windows else b"\n"
    dirty = b"  eins    zwei  \n\n\n" + b"drei \n" * 2000
    want = b"eins   zwei" + brk + brk + (b"drei" + brk) * 2000
    names = []
    for i in range(40):
        path = os.path.join(root, "a", "f%d.txt" % i)
        with open(path, "wb") as f:
            f.write(dirty)
        os.link(path, os.path.join(root, "b", "f%d.txt" % i))
        names += [path, os.path.join(root, "b", "f%d.txt" % i)]
    logs = [os.path.join(ctx.tmp, "out%d" % k) for k in range(3)]
    procs = []
    for log in logs:
        with open(log, "wb") as out:
            procs.append(subprocess.Popen(ctx.command([ctx.win(os.path.join(root, "*.txt")), ctx.sw("V")]),
                                          executable=None if ctx.windows else ctx.exe, cwd=ctx.tmp,
                                          stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL))
    assert [p.wait(timeout=600) for p in procs] == [0, 0, 0]
    for log in logs:
        with open(log, "rb") as f:
            out = f.read()
        failed = [l for l in out.split(ctx.nl) if b"Fehler!" in l or b"konnte nicht" in l]
        assert not failed, failed[:6]
        assert sorted(p for p, _ in ctx.worked_files(out)) == sorted(names)
    for path in names:
        with open(path, "rb") as f:
            assert f.read() == want, path
        assert os.stat(path).st_nlink == 2, path
    assert sorted(os.listdir(os.path.join(root, "a"))) == sorted("f%d.txt" % i for i in range(40))


def test_three_runs_over_one_folder_replace_each_file_once(ctx):
    """Windows: a replace that moved another run's new file out of the name (it came there after
    the last look) gives it the name back and starts over on it, so each file is changed by one
    run only, and no run reports a failure or leaves a work file."""
    if not ctx.windows:
        return "skip: the Windows replace (POSIX: test_three_runs_over_one_tree)"
    rng = random.Random(300)
    root = os.path.join(ctx.tmp, "folder")
    os.mkdir(root)
    words = [b"eins", b"zwei", b"  ", b"drei    vier", b"", b"\t"]
    expected = {}
    for i in range(300):
        lines = [b" ".join(rng.choice(words) for _ in range(rng.randint(0, 6))) for _ in range(rng.randint(1, 30))]
        lines[0] = b"  " + lines[0] + b"    x   "  # never tidy already
        path = os.path.join(root, "f%03d.txt" % i)
        with open(path, "wb") as f:
            f.write(b"\r\n".join(lines) + b"\r\n")
        clean = []
        for line in b"\r\n".join(lines).strip(b" \t\r\n").split(b"\r\n"):
            line = line.strip(b" \t")
            while b"    " in line:
                line = line.replace(b"    ", b"   ")
            if not (line == b"" and clean and clean[-1] == b""):
                clean.append(line)
        expected[path] = b"".join(l + b"\r\n" for l in clean)
    logs = [os.path.join(ctx.tmp, "out%d" % k) for k in range(3)]
    procs = []
    for log in logs:
        with open(log, "wb") as out:
            procs.append(subprocess.Popen(ctx.command([ctx.win(os.path.join(root, "*.txt"))]), cwd=ctx.tmp,
                                          stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL))
    assert [p.wait(timeout=600) for p in procs] == [0, 0, 0]
    changes = {path: 0 for path in expected}
    for log in logs:
        with open(log, "rb") as f:
            out = f.read()
        failed = [l for l in out.split(ctx.nl) if b"Fehler!" in l or b"konnte nicht" in l]
        assert not failed, failed[:6]
        worked = ctx.worked_files(out)
        # The two renames of a replace leave the name free for a moment, in which another run's
        # listing may pass the file by; no file is listed twice or is one the test did not make.
        paths = [p for p, _ in worked]
        assert len(set(paths)) == len(paths) and set(paths) <= set(expected), len(paths)
        for path, result in worked:
            changes[path] += result == "OK."
    not_once = sorted(p for p, n in changes.items() if n != 1)
    assert not not_once, [(os.path.basename(p), changes[p]) for p in not_once[:10]]
    for path, want in expected.items():
        with open(path, "rb") as f:
            assert f.read() == want, path
    assert sorted(os.listdir(root)) == sorted(os.path.basename(p) for p in expected), sorted(set(os.listdir(root)) ^ set(os.path.basename(p) for p in expected))
