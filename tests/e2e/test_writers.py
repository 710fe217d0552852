"""Other writers at the worst moments of a save (POSIX): one that opens the file while the new
file takes its place, one that gets in while an in-place rewrite is stopped past the lease break
time, one at a random moment. Every appended line is in the file afterwards, behind the cleaned
text, and the run reports no failure. Two writers at the old and the new file, one of which
rewrites or keeps writing, each find their text whole, and that save is reported as failed."""
import os
import random
import shutil
import signal
import subprocess
import sys
import threading
import time

from files import read, write

# The in-place case lowers the lease break time for its run.
WRITABLE = ["/proc/sys/fs/lease-break-time"]

# A dirty text that ends in a non-empty line, so that a tidy line appended to it is also what
# follows its cleaned text: clean(text + line) == clean(text) + line.
WORDS = [b"alpha", b"beta", b"  ", b"\t", b"gamma    delta", b"", b"      "]


def make_text(rng, size):
    lines, n = [], 0
    while n < (1 << 20):
        line = b" ".join(rng.choice(WORDS) for _ in range(rng.randint(0, 10)))
        lines.append(line)
        n += len(line) + 1
    block = b"\n".join(lines) + b"\n"
    return block * max(1, size // len(block)) + b"  ende  \n"


def start(ctx, path, log, env=None):
    with open(log, "wb") as out:
        return subprocess.Popen(ctx.command([path]), executable=ctx.exe, cwd=ctx.tmp, stdin=subprocess.DEVNULL,
                                stdout=out, stderr=subprocess.DEVNULL,
                                env=dict(os.environ, LANG="C.UTF-8", **(env or {})))


def cleaned(ctx, text, name):
    """What the program makes of text, from an undisturbed run."""
    path = os.path.join(ctx.tmp, name)
    write(path, text)
    assert start(ctx, path, path + ".log").wait(timeout=600) == 0
    out = read(path)
    os.unlink(path)
    os.unlink(path + ".log")
    assert out != text
    return out


def append(path, line):
    """One write as `echo line >> path` makes it: the open waits while a lease is being broken."""
    with open(path, "ab", buffering=0) as f:
        f.write(line)


def work_file(folder, name):
    for n in os.listdir(folder):
        if n.startswith("." + name + ".rg-"):
            return os.path.join(folder, n)
    return None


def check_run(ctx, proc, log, path, want, where):
    assert proc.wait(timeout=600) == 0, where
    out = read(log)
    assert b"Fehler!" not in out and b"konnte nicht" not in out, (where, out[-300:])
    assert ctx.progress(path, "OK.") in out, (where, out[-300:])
    got = read(path)
    if got != want:
        lost = want.count(b"\nangeh") - got.count(b"\nangeh")
        raise AssertionError("%s: %d bytes, %d appended line(s) lost" % (where, len(got), lost))


def appends_at_the_replace(ctx, size, runs, seed):
    rng = random.Random(seed)
    text = make_text(rng, size)
    clean = cleaned(ctx, text, "ref.txt")
    folder = os.path.join(ctx.tmp, "w")
    os.mkdir(folder)
    path = os.path.join(folder, "f.txt")
    log = os.path.join(ctx.tmp, "out.log")
    lost = []
    for r in range(runs):
        write(path, text)
        line = b"angeh\xc3\xa4ngt %d\n" % r
        proc = start(ctx, path, log)
        # The new file is whole: what follows is the flush, the last check and the replace.
        appended = False
        while proc.poll() is None:
            work = work_file(folder, "f.txt")
            try:
                full = work is not None and os.stat(work).st_size == len(clean)
            except FileNotFoundError:
                full = False
            if full:
                append(path, line)
                appended = True
                break
        if not appended:
            append(path, line)  # the run was too quick to be caught: the line comes after it
        try:
            check_run(ctx, proc, log, path, clean + line, (size, r))
        except AssertionError as e:
            lost.append(str(e))
        assert os.listdir(folder) == ["f.txt"], (r, os.listdir(folder))
        os.unlink(path)
    print("appends at the replace of %d MB: %d of %d runs failed or lost the line" % (size >> 20, len(lost), runs))
    assert not lost, lost[:3]


def test_append_at_the_replace_84_mb(ctx):
    if ctx.windows:
        return "skip: the POSIX replace"
    appends_at_the_replace(ctx, 84 << 20, 20, 84)


def test_append_at_the_replace_400_mb(ctx):
    if ctx.windows:
        return "skip: the POSIX replace"
    # Fewer runs than for the smaller file: the replace of a file this large lasts long enough
    # that an append meets it in nearly every run.
    runs = 20 if os.environ.get("RG_SLOW_TESTS") == "1" else 6
    appends_at_the_replace(ctx, 400 << 20, runs, 400)


def strace_unusable(ctx):
    """Why strace cannot slow the program's calls here, or None."""
    if not shutil.which("strace"):
        return "skip: strace missing"
    if ctx.sanitized:
        return "skip: the leak checker of a sanitizer build does not run under strace"
    return None


def test_open_between_the_last_look_and_the_replace(ctx):
    """A writer that opens the old file after the last look but before the new file has taken its
    place: strace holds the first rename half a second, so that the writer's open surely comes in
    that moment. The old file must get its name back with the writer's line, and the file then be
    cleaned again."""
    if ctx.windows:
        return "skip: the POSIX replace"
    skip = strace_unusable(ctx)
    if skip:
        return skip
    rng = random.Random(7)
    text = make_text(rng, 8 << 20)
    clean = cleaned(ctx, text, "ref.txt")
    folder = os.path.join(ctx.tmp, "w")
    os.mkdir(folder)
    path = os.path.join(folder, "f.txt")
    log, trace = os.path.join(ctx.tmp, "out.log"), os.path.join(ctx.tmp, "trace")
    write(path, text)
    line = b"angeh\xc3\xa4ngt\n"
    calls = "rename,renameat,renameat2"
    cmd = ["strace", "-f", "-qq", "-o", trace, "-e", "trace=" + calls,
           "-e", "inject=%s:delay_enter=500000:when=1" % calls, ctx.exe, path]
    with open(log, "wb") as out:
        proc = subprocess.Popen(cmd, cwd=ctx.tmp, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL,
                                env=dict(os.environ, LANG="C.UTF-8"))
    while proc.poll() is None:
        work = work_file(folder, "f.txt")
        try:
            if work is not None and os.stat(work).st_size == len(clean):
                break
        except FileNotFoundError:
            pass
    # The new file is whole; its flush and the last look take far less than this.
    time.sleep(0.2)
    append(path, line)
    check_run(ctx, proc, log, path, clean + line, "held rename")
    renames = [l for l in read(trace).decode().splitlines() if "rename" in l]
    # The replace, the old file's name given back, and the replace of the text cleaned again.
    assert len(renames) == 3, renames
    assert os.listdir(folder) == ["f.txt"], os.listdir(folder)


# The runner's sandbox leaves this one kernel setting writable for the suite.
WRITABLE = ["/proc/sys/fs/lease-break-time"]


def why_no_slowed_exchange(ctx):
    """Why the exchange cannot be slowed here and the lease break time lowered, or None."""
    if ctx.windows:
        return "skip: the POSIX replace"
    skip = strace_unusable(ctx)
    if skip:
        return skip
    if os.geteuid() != 0 or not os.access(LeaseBreakTime.PATH, os.W_OK):
        return "skip: needs root to lower fs.lease-break-time"
    return None


def slowed_exchange(ctx, path, out, whole):
    """Starts the program on path with its first exchange slowed on its way in and on its way out;
    returns once the new file is whole (whole bytes) and on the disk, with the lease that watches
    it taken: the last look and the exchange are at hand. (Making it durable may take a while on a
    busy disk; a writer started before that would come before the last look.)"""
    proc = subprocess.Popen(["strace", "-f", "-o", os.devnull, "-e", "trace=renameat2", "-e",
                             "inject=renameat2:delay_enter=1500000:delay_exit=1500000:when=1",
                             ctx.exe, path], cwd=ctx.tmp, stdin=subprocess.DEVNULL, stdout=out,
                            stderr=subprocess.DEVNULL, env=dict(os.environ, LANG="C.UTF-8"))
    folder = os.path.dirname(path)
    inode = None
    while proc.poll() is None and inode is None:
        work = work_file(folder, os.path.basename(path))
        try:
            st = os.stat(work) if work is not None else None
            if st is not None and st.st_size == whole:
                inode = st.st_ino
        except FileNotFoundError:
            pass
    # The new file's lease, as /proc/locks lists it ("... LEASE ... WRITE pid MAJ:MIN:INODE ...");
    # a file system without leases shows none, and a few seconds are waited then.
    deadline = time.monotonic() + 10
    while inode is not None and proc.poll() is None and time.monotonic() < deadline:
        with open("/proc/locks") as locks:
            if any("LEASE" in line and line.split()[5].split(":")[-1] == str(inode) for line in locks
                   if len(line.split()) > 5):
                break
        time.sleep(0.001)
    return proc


def test_writer_at_the_new_file_while_the_old_one_gets_its_name_back(ctx):
    """One writer opens the file before the exchange (its open waits on the lease), another
    after it, when the name leads to the new file. The first makes the old file get its name
    back; the second's line, written into the new file, must not go with it. The exchange is
    slowed with strace's fault injection so that both openings fall where they must."""
    skip = why_no_slowed_exchange(ctx)
    if skip:
        return skip
    folder = os.path.join(ctx.tmp, "w")
    os.mkdir(folder)
    path = os.path.join(folder, "f.txt")
    log = os.path.join(ctx.tmp, "out.log")
    write(path, b"kopf  \nzeile\n")
    old = os.stat(path).st_ino
    first, second = b"angeh\xc3\xa4ngt vorher\n", b"angeh\xc3\xa4ngt danach\n"
    with LeaseBreakTime(20), open(log, "wb") as out:
        proc = slowed_exchange(ctx, path, out, len(b"kopf\nzeile\n"))
        before = subprocess.Popen([sys.executable, "-c", "import sys\nwith open(sys.argv[1], 'ab') as f: "
                                   "f.write(sys.argv[2].encode())", path, first.decode()])
        # The name leads to the new file: the exchange is done and held on its way out.
        while proc.poll() is None and os.stat(path).st_ino == old:
            pass
        append(path, second)
        assert before.wait(timeout=60) == 0
        proc.wait(timeout=600)
        # Their order depends on which comes first once the old file is free; both must be there.
        lines = (second, first) if read(path).endswith(first) else (first, second)
        check_run(ctx, proc, log, path, b"kopf\nzeile\n" + b"".join(lines), "two writers")
    assert os.listdir(folder) == ["f.txt"], os.listdir(folder)


def writer_thread(path, mode, parts, go_on=None):
    """A writer in a thread of its own, as its open may wait on a lease: parts[0] is written at
    once, parts[1] once go_on is set, before the file is closed."""
    failure = []

    def run():
        try:
            with open(path, mode, buffering=0) as f:
                f.write(parts[0])
                if go_on is not None:
                    go_on.wait()
                    f.write(parts[1])
        except Exception as e:
            failure.append(e)

    t = threading.Thread(target=run)
    t.start()
    return t, failure


# What the second writer does with the file it opens while the name leads to the new file:
# (case, open mode, what it writes, whether it writes on only after the run has ended).
SECOND_WRITERS = [
    ("a shorter text", "wb", [b"kurz\n"], False),
    ("a longer text", "wb", [b"ABCDEFGHIJKLMNOPQRSTUVWXYZ\n"], False),
    ("early and late appends", "ab", [b"early\n", b"late\n"], True),
]


def test_writer_at_the_new_file_keeps_its_text(ctx):
    """A writer opens the name while it leads to the new file (the exchange is held on its way
    out) and writes a text of its own over it, or appends on a descriptor it keeps past the end
    of the run. Alone, it writes to the file under the name, and the save is done. With a first
    writer that appended to the old file, opened before the exchange, neither text may be lost or
    cut into: the old file has its name back with the first writer's line, the new file keeps the
    second writer's text under the work file's name, and the save is reported as failed."""
    skip = why_no_slowed_exchange(ctx)
    if skip:
        return skip
    text, clean, first = b"line1  \nline2\n", b"line1\nline2\n", b"W1\n"
    folder = os.path.join(ctx.tmp, "w")
    os.mkdir(folder)
    path = os.path.join(folder, "f.txt")
    log = os.path.join(ctx.tmp, "out.log")
    failed = []
    with LeaseBreakTime(20):
        for with_first in (True, False):
            for case, mode, parts, late in SECOND_WRITERS:
                case = "%s, %s" % (case, "after a first writer" if with_first else "alone")
                write(path, text)
                old = os.stat(path).st_ino
                with open(log, "wb") as out:
                    proc = slowed_exchange(ctx, path, out, len(clean))
                writers = []
                if with_first:
                    # Its flush and the last look take far less than this; the exchange is held longer.
                    time.sleep(0.3)
                    writers.append(writer_thread(path, "ab", [first]))
                # The name leads to the new file: the exchange is done and held on its way out.
                while proc.poll() is None and os.stat(path).st_ino == old:
                    pass
                go_on = threading.Event() if late else None
                writers.append(writer_thread(path, mode, parts, go_on))
                proc.wait(timeout=600)
                if go_on is not None:
                    go_on.set()
                for thread, failure in writers:
                    thread.join(timeout=60)
                    assert not thread.is_alive() and not failure, (case, failure)
                second = b"".join(parts) if mode == "wb" else clean + b"".join(parts)
                names = sorted(os.listdir(folder))
                work = work_file(folder, "f.txt")
                got = (read(log), read(path), names, read(work) if work else None)
                if with_first:
                    kept = os.path.basename(work) if work else "(a work file)"
                    want = (ctx.scan_output(path, False, [ctx.save_failure(path)], 1, 0), text + first,
                            sorted(["f.txt", kept]), second)
                else:
                    done = ctx.scan_output(path, False, [ctx.progress(path, "OK.")], 1, 1)
                    want = (done, second, ["f.txt"], None)
                if got != want:
                    failed.append((case, got[1:], got[0][-120:]))
                for n in names:
                    os.unlink(os.path.join(folder, n))
    assert not failed, failed


class LeaseBreakTime:
    """fs.lease-break-time lowered for the test, given back whatever happens."""

    PATH = "/proc/sys/fs/lease-break-time"

    def __init__(self, seconds):
        self.seconds = seconds

    def __enter__(self):
        with open(self.PATH) as f:
            self.saved = f.read().strip()
        with open(self.PATH, "w") as f:
            f.write(str(self.seconds))
        return self

    def __exit__(self, *exc):
        with open(self.PATH, "w") as f:
            f.write(self.saved)


NOBODY = 65534


def test_in_place_rewrite_stopped_while_a_writer_appends(ctx):
    """The program is stopped early in an in-place rewrite while a writer appends: under a write
    lease, which the kernel breaks after fs.lease-break-time (lowered to 1 s here), or without one
    (root's 0666 file, cleaned by nobody, whose folder nobody may not write). Continued, the
    program must not cut the writer's line off: the file ends up cleaned with the line behind it."""
    if ctx.windows:
        return "skip: POSIX leases"
    if os.geteuid() != 0 or not os.access(LeaseBreakTime.PATH, os.W_OK):
        return "skip: needs root to lower fs.lease-break-time and to switch users"
    rng = random.Random(2)
    stopped_in_place_rewrite(ctx, make_text(rng, 84 << 20), b"\n")


def test_in_place_rewrite_of_a_growing_text_stopped_while_a_writer_appends(ctx):
    """The same with a text that grows: its first line ends in CR LF, every other in LF, and
    all get CR LF. The writer's line lands behind the old end, where the new text is still to be
    written: the rest of the new text must not overwrite it."""
    if ctx.windows:
        return "skip: POSIX leases"
    if os.geteuid() != 0 or not os.access(LeaseBreakTime.PATH, os.W_OK):
        return "skip: needs root to lower fs.lease-break-time and to switch users"
    text = b"kopf  \r\n" + b"zeile\n" * (14 << 20) + b"  ende  \n"
    stopped_in_place_rewrite(ctx, text, b"\r\n")


def stopped_in_place_rewrite(ctx, text, line_end):
    clean = cleaned(ctx, text, "ref.txt")
    os.chmod(ctx.tmp, 0o755)
    folder = os.path.join(ctx.tmp, "w")
    os.mkdir(folder, 0o755)
    tmp = os.path.join(ctx.tmp, "tmp")
    os.mkdir(tmp, 0o700)
    os.chown(tmp, NOBODY, NOBODY)
    path, link = os.path.join(folder, "f.txt"), os.path.join(folder, "link.txt")
    log = os.path.join(ctx.tmp, "out.log")
    # (case, the program's user, the names the file has)
    cases = [("leased", None, ["f.txt", "link.txt"]), ("unleased", NOBODY, ["f.txt"])]
    with LeaseBreakTime(1):
        for case, user, names in cases:
            write(path, text)
            os.chmod(path, 0o666)
            if len(names) == 2:
                os.link(path, link)
            before = os.stat(path).st_mtime_ns
            line = b"angeh\xc3\xa4ngt %s" % case.encode() + line_end
            cmd = ctx.command([path])
            if user is not None:
                cmd = ["setpriv", "--reuid=%d" % user, "--regid=%d" % user, "--clear-groups", ctx.exe, path]
            with open(log, "wb") as out:
                proc = subprocess.Popen(cmd, executable=ctx.exe if user is None else None, cwd=ctx.tmp,
                                        stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL,
                                        env=dict(os.environ, LANG="C.UTF-8", TMPDIR=tmp))
            # The backup is whole and the file's own bytes begin to change: stop there.
            while proc.poll() is None and os.stat(path).st_mtime_ns == before:
                pass
            assert proc.poll() is None, (case, "the run ended before the rewrite could be caught")
            time.sleep(0.02)
            proc.send_signal(signal.SIGSTOP)
            try:
                writer = subprocess.run(["python3", "-c", "import sys\nwith open(sys.argv[1], 'ab') as f: "
                                         "f.write(sys.argv[2].encode())", path, line.decode()], timeout=30)
                assert writer.returncode == 0
            finally:
                proc.send_signal(signal.SIGCONT)
            check_run(ctx, proc, log, path, clean + line, case)
            assert os.stat(path).st_nlink == len(names), case
            if len(names) == 2:
                assert read(link) == clean + line, case
            assert sorted(os.listdir(folder)) == names, (case, os.listdir(folder))
            assert os.listdir(tmp) == [], (case, os.listdir(tmp))
            for n in names:
                os.unlink(os.path.join(folder, n))


def test_one_append_at_a_random_moment(ctx):
    """A single `>>` at any moment of a run: no failure, the line kept."""
    if ctx.windows:
        return "skip: the POSIX replace"
    rng = random.Random(25)
    text = make_text(rng, 16 << 20)
    clean = cleaned(ctx, text, "ref.txt")
    folder = os.path.join(ctx.tmp, "w")
    os.mkdir(folder)
    path = os.path.join(folder, "f.txt")
    log = os.path.join(ctx.tmp, "out.log")
    write(path, text)
    began = time.monotonic()
    assert start(ctx, path, log).wait(timeout=600) == 0
    took = time.monotonic() - began
    for r in range(25):
        write(path, text)
        line = b"angeh\xc3\xa4ngt %d\n" % r
        proc = start(ctx, path, log)
        time.sleep(rng.uniform(0, took))
        subprocess.run(["sh", "-c", 'printf "%s\\n" "$1" >> "$2"', "sh", line[:-1].decode(), path], check=True)
        check_run(ctx, proc, log, path, clean + line, r)
        assert os.listdir(folder) == ["f.txt"], (r, os.listdir(folder))
