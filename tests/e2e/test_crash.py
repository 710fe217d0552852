"""Killed at any moment, a run leaves every file either as it was or exactly cleaned; a crash of
the whole system after a save leaves the file with its old or its new text, never empty, also
when the system stops while the new files' data is still on its way to the disk."""
import errno
import fcntl
import os
import random
import re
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


def why_no_ext4_image(ctx):
    """A skip message where no ext4 image can be mounted here, else None."""
    if ctx.windows:
        return "skip: a Linux file system"
    if os.geteuid() != 0:
        return "skip: needs root to mount a file system image"
    for tool in ("mkfs.ext4", "mount", "umount"):
        if not shutil.which(tool):
            return "skip: %s missing" % tool
    return None


class Ext4Image:
    """An ext4 file system as mkfs.ext4 makes it by default, in an image of size bytes in folder,
    mounted at folder/mnt with options through a loop device that goes with the mount (also
    when the test's mount namespace ends). crash() stops it dead, as a power cut would;
    remount() then mounts what had reached the image, from a copy (another mount namespace may
    still hold the stopped file system). close() undoes whatever was set up."""

    def __init__(self, folder, size, options="", features=None):
        self.folder = folder
        self.size = size
        self.options = options
        self.features = features
        self.image = os.path.join(folder, "ext4.img")
        self.after = os.path.join(folder, "after.img")
        self.mnt = os.path.join(folder, "mnt")
        self.mounted = False

    def _mount(self, image, options):
        done = sh("mount", "-t", "ext4", "-o", ",".join(["loop"] + options), image, self.mnt)
        self.mounted = done.returncode == 0
        return done

    def start(self):
        """Makes and mounts the file system; a skip message where this machine cannot."""
        os.makedirs(self.mnt, exist_ok=True)
        with open(self.image, "wb") as f:
            f.truncate(self.size)
        features = ["-O", self.features] if self.features else []
        if sh("mkfs.ext4", "-q", "-F", *features, self.image).returncode != 0:
            return "skip: mkfs.ext4 failed"
        done = self._mount(self.image, [self.options] if self.options else [])
        if done.returncode != 0:
            return "skip: cannot mount the image on a loop device (%s)" % done.stderr.decode().strip()
        return None

    @property
    def device(self):
        """The loop device's number as the block cgroups name it: MAJ:MIN."""
        dev = os.stat(self.mnt).st_dev
        return "%d:%d" % (os.major(dev), os.minor(dev))

    def crash(self):
        """Stops the file system at once; a skip message where ext4 has no such stop."""
        fd = os.open(self.mnt, os.O_RDONLY)
        try:
            fcntl.ioctl(fd, EXT4_IOC_SHUTDOWN, struct.pack("I", EXT4_GOING_FLAGS_NOLOGFLUSH))
        except OSError as e:
            return "skip: EXT4_IOC_SHUTDOWN not available here (%s)" % e.strerror
        finally:
            os.close(fd)
        return None

    def remount(self):
        sh("umount", self.mnt)
        self.mounted = False
        assert sh("cp", "--sparse=always", self.image, self.after).returncode == 0
        done = self._mount(self.after, [])
        assert done.returncode == 0, done.stderr

    def close(self):
        if self.mounted and sh("umount", self.mnt).returncode != 0:
            sh("umount", "--lazy", self.mnt)
        self.mounted = False
        for path in (self.image, self.after):
            if os.path.exists(path):
                os.unlink(path)


def crash_after_save(ctx, options, rounds=4):
    """A file saved on ext4 mounted with options, the file system then stopped dead 1.5 s later
    (its log was committed every second meanwhile; the data, left to the usual writeback after
    30 s, reached the disk only where the save or the system's own writeback wrote it): the file
    must come back with its old or its new text. Each round on a new file system."""
    skip = why_no_ext4_image(ctx)
    if skip:
        return skip
    rng = random.Random(8)
    words = [b"alpha", b"  ", b"gamma    delta", b"", b"\t"]
    lines = [b" ".join(rng.choice(words) for _ in range(rng.randint(0, 10))) for _ in range(400000)]
    old = b"\n".join(lines) + b"\n  ende  \n"
    ref = os.path.join(ctx.tmp, "ref.txt")
    write(ref, old)
    out, rc = ctx.run([ref])
    assert rc == 0 and b"...OK." in out, out
    new = read(ref)
    for r in range(rounds):
        fs = Ext4Image(ctx.tmp, 128 << 20, options + ",commit=1")
        try:
            skip = fs.start()
            if skip:
                return skip
            path = os.path.join(fs.mnt, "f.txt")
            write(path, old)
            os.sync()
            out, rc = ctx.run([path])
            assert rc == 0 and b"...OK." in out, out
            time.sleep(1.5)
            skip = fs.crash()
            if skip:
                return skip
            fs.remount()
            got = read(path)
            assert got in (old, new), "round %d: %d bytes after the crash (old %d, new %d)" % (
                r, len(got), len(old), len(new))
        finally:
            fs.close()


def test_system_crash_after_save_on_ext4(ctx):
    """In the default ordered mode ext4 writes data allocated before a rename ahead of it."""
    return crash_after_save(ctx, "data=ordered")


def test_system_crash_after_save_on_ext4_without_auto_da_alloc(ctx):
    """Mounted noauto_da_alloc, ext4 leaves a replaced file's data alone: the save flushes it."""
    return crash_after_save(ctx, "noauto_da_alloc")


class WriteThrottle:
    """A cgroup whose processes write to one block device (MAJ:MIN) at bps bytes a second, with
    the cgroup file system mounted in folder. cgroup v1's blkio controller counts a write against
    the process that submits it, which for a file whose write-out the program starts itself is
    the program; the kernel's flusher threads and the ext4 log stay unthrottled. Where blkio has
    no v1 hierarchy, cgroup v2's io controller is taken, with the memory controller on as well so
    that write-out counts against the cgroup that wrote the pages, whoever submits it."""

    def __init__(self, folder, device, bps):
        self.root = os.path.join(folder, "cgroup")
        self.device = device
        self.bps = bps
        self.mounted = False
        self.turned_on = []
        self.group = None

    @staticmethod
    def v1_controllers():
        """The -o of the v1 hierarchy that holds blkio (its co-mounted controllers too), or None."""
        with open("/proc/cgroups") as f:
            names = {line.split()[0] for line in f if not line.startswith("#")}
        with open("/proc/self/mounts") as f:
            for line in f:
                fields = line.split()
                if fields[2] != "cgroup":
                    continue
                opts = fields[3].split(",")
                if "blkio" in opts:
                    return ",".join(o for o in opts if o in names or o.startswith("name="))
        return None

    def start(self):
        """Makes the cgroup with its limit; a skip message where no controller can limit."""
        os.makedirs(self.root, exist_ok=True)
        v1 = self.v1_controllers()
        if v1:
            done = sh("mount", "-t", "cgroup", "-o", v1, "cgroup", self.root)
            if done.returncode != 0:
                return "skip: cannot mount the blkio cgroup (%s)" % done.stderr.decode().strip()
            self.mounted = True
            self.limit_file, self.limit, self.no_limit = (
                "blkio.throttle.write_bps_device", "%s %d" % (self.device, self.bps), "%s 0" % self.device)
        else:
            done = sh("mount", "-t", "cgroup2", "cgroup2", self.root)
            if done.returncode != 0:
                return "skip: neither the blkio cgroup nor cgroup2 here (%s)" % done.stderr.decode().strip()
            self.mounted = True
            available = read(os.path.join(self.root, "cgroup.controllers")).split()
            if b"io" not in available or b"memory" not in available:
                return "skip: cgroup2 has no io and memory controllers here (it has: %s)" % (
                    b" ".join(available).decode())
            control = os.path.join(self.root, "cgroup.subtree_control")
            for name in ("io", "memory"):
                if name.encode() not in read(control).split():
                    write(control, b"+" + name.encode())
                    self.turned_on.append(name)
            self.limit_file, self.limit, self.no_limit = (
                "io.max", "%s wbps=%d" % (self.device, self.bps), "%s wbps=max" % self.device)
        self.group = os.path.join(self.root, "randglatt-e2e-" + os.urandom(6).hex())
        os.mkdir(self.group)
        if not os.path.exists(os.path.join(self.group, self.limit_file)):
            return "skip: no %s here: the kernel throttles no block device" % self.limit_file
        write(os.path.join(self.group, self.limit_file), self.limit.encode())
        return None

    def join(self):
        """Moves the calling process into the cgroup: a preexec_fn for the program."""
        write(os.path.join(self.group, "cgroup.procs"), b"0")

    def lift(self):
        """Lets what waits go out at once."""
        write(os.path.join(self.group, self.limit_file), self.no_limit.encode())

    def close(self):
        try:
            if self.group and os.path.isdir(self.group):
                try:
                    self.lift()
                except OSError:
                    pass
                # A process that has just ended may hold the cgroup for a moment.
                for attempt in range(50):
                    try:
                        os.rmdir(self.group)
                        break
                    except OSError as e:
                        if e.errno != errno.EBUSY or attempt == 49:
                            raise
                        time.sleep(0.1)
        finally:
            self.group = None
            for name in reversed(self.turned_on):
                try:
                    write(os.path.join(self.root, "cgroup.subtree_control"), b"-" + name.encode())
                except OSError:
                    pass
            self.turned_on = []
            if self.mounted:
                sh("umount", self.root)
            self.mounted = False


WHITE = bytes(range(33))


def tidy(text):
    """A text of LF lines as cleaning makes it: white space off the ends of the text and of every
    line, runs of four or more blanks down to three, one empty line of several in a row."""
    lines = []
    body = text.strip(WHITE)
    for line in body.split(b"\n") if body else []:
        line = re.sub(b" {4,}", b"   ", line.strip(WHITE))
        if not (line == b"" and lines and lines[-1] == b""):
            lines.append(line)
    return b"".join(line + b"\n" for line in lines)


def untidy(rng, size):
    """About size bytes of LF lines with all that cleaning removes, each text its own."""
    words = [b"alpha", b"beta", b"gamma    delta", b"  ", b"\t", b"", b"      ", b"x%d" % rng.randrange(10**6)]
    text = b"\n \t\n"
    while len(text) < size - 40:
        text += b" ".join(rng.choice(words) for _ in range(rng.randint(0, 8))) + b"\n"
    return text + b"ende     \n\n  \n"


# Files small enough that each is one block, so that each is one write for the throttle.
CRASH_FILES = 20
CRASH_FILE_SIZE = 4000
# The program's writes to the image, in bytes a second: the twenty files take five seconds to
# reach the disk, far longer than the run takes to report them.
CRASH_THROTTLE = 16384
# The image: mkfs.ext4 gives 1 GiB a 32 MiB log. ext4 keeps log room for every write in flight
# whose blocks it must mark written when it lands; with a smaller log the run would wait for
# earlier writes to land, and fewer of them would still be on their way at the crash.
CRASH_IMAGE = 1 << 30


def crash_with_writes_in_flight(ctx, options, features=None):
    """A run over files on ext4 mounted with options (none: the defaults), the program's writes
    to the disk held to a trickle, so that the new files' data is still on its way when the log
    takes the run's renames (an fsync of another file commits it at once); then the file system
    stops dead. Every file comes back with exactly its old or its new text."""
    skip = why_no_ext4_image(ctx)
    if skip:
        return skip
    rng = random.Random(25)
    fs = Ext4Image(os.path.join(ctx.tmp, "fs"), CRASH_IMAGE, options, features)
    throttle = None
    try:
        skip = fs.start()
        if skip:
            return skip
        old = {"t%02d.txt" % k: untidy(rng, CRASH_FILE_SIZE) for k in range(CRASH_FILES)}
        new = {name: tidy(text) for name, text in old.items()}
        for name, text in old.items():
            write(os.path.join(fs.mnt, name), text)
        os.sync()
        throttle = WriteThrottle(ctx.tmp, fs.device, CRASH_THROTTLE)
        skip = throttle.start()
        if skip:
            return skip
        run = subprocess.run(ctx.command([os.path.join(fs.mnt, "*.txt")]), executable=ctx.exe,
                             cwd=ctx.tmp, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, timeout=300, preexec_fn=throttle.join,
                             env=dict(os.environ, LANG="C.UTF-8"))
        assert run.returncode == 0, (run.returncode, run.stderr)
        # Every file once, in the order the folder lists them.
        mask = os.path.join(fs.mnt, "*.txt")
        worked = ctx.worked_files(run.stdout)
        assert sorted(worked) == sorted((os.path.join(fs.mnt, name), "OK.") for name in old), run.stdout
        assert run.stdout == ctx.scan_output(mask, False, [ctx.progress(path, "OK.") for path, _ in worked],
                                             len(old), len(old))
        # The run's texts as the cache holds them: each file cleaned as expected.
        for name in old:
            assert read(os.path.join(fs.mnt, name)) == new[name], name
        other = os.open(os.path.join(fs.mnt, "commit"), os.O_WRONLY | os.O_CREAT, 0o644)
        try:
            os.write(other, b"x")
            os.fsync(other)
        finally:
            os.close(other)
        skip = fs.crash()
        if skip:
            return skip
        throttle.lift()
        fs.remount()
        wrong = []
        for name in sorted(old):
            got = read(os.path.join(fs.mnt, name))
            if got not in (old[name], new[name]):
                nul = " of NUL" if got and not got.strip(b"\0") else ""
                wrong.append("%s: %d bytes%s" % (name, len(got), nul))
        assert not wrong, "%d of %d files neither old nor new after the crash: %s" % (
            len(wrong), len(old), ", ".join(wrong))
    finally:
        try:
            if throttle:
                throttle.close()
        finally:
            fs.close()


def test_system_crash_with_writes_in_flight_on_a_default_ext4(ctx):
    """The defaults since Linux 5.6 include dioread_nolock: the new file's blocks are unwritten
    until its data lands, and the log does not wait for that."""
    return crash_with_writes_in_flight(ctx, "")


def test_system_crash_with_writes_in_flight_on_ext4_nodioread_nolock(ctx):
    """Without dioread_nolock the ordered mode's log waits for the data of blocks it allocated."""
    return crash_with_writes_in_flight(ctx, "nodioread_nolock")


def test_system_crash_with_writes_in_flight_on_ext4_data_writeback(ctx):
    """In writeback mode the log never waits for data."""
    return crash_with_writes_in_flight(ctx, "data=writeback")


def test_system_crash_with_writes_in_flight_on_ext4_without_a_journal(ctx):
    """Without a journal nothing orders the data before the renames; the fsync of another new
    file writes out its folder, which holds the renames too."""
    return crash_with_writes_in_flight(ctx, "", "^has_journal")
