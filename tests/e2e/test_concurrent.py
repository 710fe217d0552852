"""Several runs over one tree at once: each file cleaned exactly, no failure, no work file left."""
import os
import random
import subprocess


def test_three_runs_over_one_tree(ctx):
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
        expected[path] = "".join(l + "\r\n" for l in clean).encode()
    procs = [subprocess.Popen(ctx.command([ctx.win(os.path.join(root, "*.txt")), ctx.sw("V")]),
                              executable=None if ctx.windows else ctx.exe, cwd=ctx.tmp, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE) for _ in range(3)]
    outs = [p.communicate(timeout=600)[0] for p in procs]
    assert [p.returncode for p in procs] == [0, 0, 0]
    done = {}
    for out in outs:
        assert ctx.text("Fehler!") not in out, out[:2000]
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
