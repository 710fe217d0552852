"""Killed at any moment, a run leaves every file either as it was or exactly cleaned; a crash of
the whole system after a save leaves the file with its old or its new text, never empty."""
import fcntl
import os
import random
import shutil
import signal
import struct
import subprocess
import time

from files import read, write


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
        # Anything else is a work file of the run (an unfinished new file, or the old file in the
        # moment after the new one took its name), under its own temporary name.
        for name in set(now) - set(old):
            base = os.path.basename(name)
            assert base.startswith(".") and ".rg-" in base, (r, name)
        if 0 < cleaned < len(old):
            seen_partial += 1
        shutil.rmtree(work)
    # The rounds did hit the run in its middle, not only before or after it.
    assert seen_partial > 0


# _IOR('X', 125, __u32) and its flag for a shutdown that writes neither the data nor the log.
EXT4_IOC_SHUTDOWN = 0x8004587D
EXT4_GOING_FLAGS_NOLOGFLUSH = 2


def sh(*cmd):
    return subprocess.run(list(cmd), stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def crash_after_save(ctx, options, rounds=4):
    """A file saved on ext4 mounted with options, the file system then stopped dead 1.5 s later
    (its log was committed every second meanwhile; the data, left to the usual writeback after
    30 s, reached the disk only where the save or the system's own writeback wrote it): the file
    must come back with its old or its new text. Each round on a new file system."""
    if ctx.windows:
        return "skip: a Linux file system"
    if os.geteuid() != 0:
        return "skip: needs root to mount a file system image"
    for tool in ("mkfs.ext4", "losetup", "mount", "umount"):
        if not shutil.which(tool):
            return "skip: %s missing" % tool
    rng = random.Random(8)
    words = [b"alpha", b"  ", b"gamma    delta", b"", b"\t"]
    lines = [b" ".join(rng.choice(words) for _ in range(rng.randint(0, 10))) for _ in range(400000)]
    old = b"\n".join(lines) + b"\n  ende  \n"
    ref = os.path.join(ctx.tmp, "ref.txt")
    write(ref, old)
    out, rc = ctx.run([ref])
    assert rc == 0 and b"...OK." in out, out
    new = read(ref)
    mnt = os.path.join(ctx.tmp, "mnt")
    os.mkdir(mnt)
    for r in range(rounds):
        image = os.path.join(ctx.tmp, "ext4.img")
        with open(image, "wb") as f:
            f.truncate(128 << 20)
        if sh("mkfs.ext4", "-q", "-F", image).returncode != 0:
            return "skip: mkfs.ext4 failed"
        made = sh("losetup", "--find", "--show", image)
        if made.returncode != 0:
            return "skip: no loop device here (%s)" % made.stderr.decode().strip()
        loops = [made.stdout.decode().strip()]
        mounted = False
        try:
            done = sh("mount", "-t", "ext4", "-o", options + ",commit=1", loops[0], mnt)
            if done.returncode != 0:
                return "skip: cannot mount the image (%s)" % done.stderr.decode().strip()
            mounted = True
            path = os.path.join(mnt, "f.txt")
            write(path, old)
            os.sync()
            out, rc = ctx.run([path])
            assert rc == 0 and b"...OK." in out, out
            time.sleep(1.5)
            fd = os.open(mnt, os.O_RDONLY)
            try:
                fcntl.ioctl(fd, EXT4_IOC_SHUTDOWN, struct.pack("I", EXT4_GOING_FLAGS_NOLOGFLUSH))
            finally:
                os.close(fd)
            # What reached the disk, through a device of its own: another mount namespace may
            # still hold the stopped file system.
            sh("umount", mnt)
            mounted = False
            after = os.path.join(ctx.tmp, "after.img")
            assert sh("cp", "--sparse=always", image, after).returncode == 0
            made = sh("losetup", "--find", "--show", after)
            assert made.returncode == 0, made.stderr
            loops.append(made.stdout.decode().strip())
            done = sh("mount", "-t", "ext4", loops[-1], mnt)
            assert done.returncode == 0, done.stderr
            mounted = True
            got = read(path)
            assert got in (old, new), "round %d: %d bytes after the crash (old %d, new %d)" % (
                r, len(got), len(old), len(new))
        finally:
            if mounted:
                sh("umount", mnt)
            for device in loops:
                sh("losetup", "-d", device)
            for name in ("ext4.img", "after.img"):
                if os.path.exists(os.path.join(ctx.tmp, name)):
                    os.unlink(os.path.join(ctx.tmp, name))


def test_system_crash_after_save_on_ext4(ctx):
    """In the default ordered mode ext4 writes data allocated before a rename ahead of it."""
    return crash_after_save(ctx, "data=ordered")


def test_system_crash_after_save_on_ext4_without_auto_da_alloc(ctx):
    """Mounted noauto_da_alloc, ext4 leaves a replaced file's data alone: the save flushes it."""
    return crash_after_save(ctx, "noauto_da_alloc")
