"""Killed at any moment, a run leaves every file either as it was or exactly cleaned."""
import os
import random
import shutil
import signal
import subprocess
import time


def make_tree(root, rng):
    words = ["alpha", "beta", "Grüße", "  ", "\t", "gamma    delta", "", "      "]
    for folder in ("", "eins", "eins/zwei", "drei"):
        d = os.path.join(root, folder)
        os.makedirs(d, exist_ok=True)
        for k in range(3):
            lines = []
            size = 0
            while size < 3 * 1024 * 1024:
                line = " ".join(rng.choice(words) for _ in range(rng.randint(0, 12)))
                lines.append(line)
                size += len(line) + 1
            with open(os.path.join(d, f"f{k}.txt"), "wb") as f:
                f.write(("\n".join(lines) + "\n").encode())


def snapshot(root):
    files = {}
    for dirpath, _, names in os.walk(root):
        for n in names:
            p = os.path.join(dirpath, n)
            with open(p, "rb") as f:
                files[os.path.relpath(p, root)] = f.read()
    return files


def test_sigkill_at_random_moments(ctx):
    if ctx.windows:
        return "skip: SIGKILL is a POSIX notion"
    rng = random.Random(20261220)
    src = os.path.join(ctx.tmp, "src")
    make_tree(src, rng)
    old = snapshot(src)

    # The cleaned bytes, from one run that is not disturbed.
    done = os.path.join(ctx.tmp, "done")
    shutil.copytree(src, done)
    start = time.monotonic()
    out, rc = ctx.run([os.path.join(done, "*.txt"), "-V"])
    full = time.monotonic() - start
    assert rc == 0 and out.count(b"...OK.") == len(old), out
    new = snapshot(done)

    rounds = 12
    seen_partial = 0
    for r in range(rounds):
        work = os.path.join(ctx.tmp, f"round{r}")
        shutil.copytree(src, work)
        proc = subprocess.Popen(ctx.command([os.path.join(work, "*.txt"), "-V"]), executable=ctx.exe,
                                stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        time.sleep(rng.uniform(0, full))
        proc.send_signal(signal.SIGKILL)
        proc.wait()
        now = snapshot(work)
        cleaned = 0
        for name, data in old.items():
            assert name in now, (r, name)
            assert now[name] in (data, new[name]), (r, name)
            cleaned += now[name] == new[name] != data
        # Anything else is an unfinished new file of the run, under its own temporary name.
        for name in set(now) - set(old):
            base = os.path.basename(name)
            assert base.startswith(".") and ".rg-" in base, (r, name)
        if 0 < cleaned < len(old):
            seen_partial += 1
        shutil.rmtree(work)
    # The rounds did hit the run in its middle, not only before or after it.
    assert seen_partial > 0
