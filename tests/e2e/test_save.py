"""What a rewritten file keeps and when a file is refused: rights, owner, ACLs, attributes, other
writers (POSIX natively; the unprivileged cases run as nobody through setpriv)."""
import fcntl
import os
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import time

from files import read, write

NOBODY = 65534
OTHER_GROUP = 4444
SAVE_FAIL = 'Die Datei "{}" konnte nicht gespeichert werden, (Taste)...'
LOAD_FAIL = 'Die Datei "{}" konnte nicht geladen werden, (Taste)...'
DIRTY = b"  eins    zwei  \n\n\n drei \n"
CLEAN = b"eins   zwei\r\n\r\ndrei\r\n"


def clean(ctx):
    """DIRTY cleaned: it ends its lines in LF, which a rewrite keeps on POSIX."""
    return CLEAN if ctx.windows else CLEAN.replace(b"\r\n", b"\n")


def needs_root(ctx):
    if ctx.windows:
        return "skip: POSIX rights and attributes"
    if os.geteuid() != 0:
        return "skip: needs root to switch to an unprivileged user"
    if not shutil.which("setpriv"):
        return "skip: setpriv missing"
    return None


def run(ctx, args, user=None, env=None, timeout=120):
    """The program's standard output, run as root or (user set) as that unprivileged user."""
    cmd = [ctx.exe] + args
    if user is not None:
        cmd = ["setpriv", "--reuid=%d" % user, "--regid=%d" % user, "--clear-groups"] + cmd
    proc = subprocess.run(cmd, cwd="/", stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=timeout, env=dict(os.environ, LANG="C.UTF-8", **(env or {})))
    assert proc.returncode == ctx.status_of(proc.stdout), (proc.returncode, proc.stderr)
    return proc.stdout


def one_file(ctx, path, outcome):
    """The whole output of a run over one file whose outcome is OK, Belassen, or a failure text."""
    if outcome in ("OK.", "Belassen."):
        line = ctx.progress(path, outcome)
    else:
        line = ctx.progress(path, "Fehler!") + ctx.text(outcome.format(path) + "\r\n")
    return ctx.scan_output(path, False, [line], 1, 1 if outcome == "OK." else 0)


def private_tmp(ctx, owner, name):
    """A TMPDIR of the user's own, to see that no backup stays in it."""
    tmp = os.path.join(ctx.tmp, "tmp-%s" % name)
    os.mkdir(tmp, 0o700)
    os.chown(tmp, owner, owner)
    return tmp


def attributes(path):
    """getfacl and the extended attributes, as the tools show them."""
    acl = subprocess.run(["getfacl", "-p", path], stdout=subprocess.PIPE, check=True).stdout
    xattr = {n: os.getxattr(path, n) for n in os.listxattr(path)}
    return acl, xattr


# ---- rights, owner and place -------------------------------------------------------------------

def test_rights_table(ctx):
    """Each case: folder mode and owner, file mode, owner and group, as nobody; what comes out."""
    skip = needs_root(ctx)
    if skip:
        return skip
    os.chmod(ctx.tmp, 0o755)
    # (name, folder mode, folder owner, file mode, file owner, file group, outcome, same inode)
    cases = [
        # Root's file that nobody may not write, in a folder anybody may write: refused, kept.
        ("foreign-open-folder", 0o777, 0, 0o644, 0, 0, SAVE_FAIL, True),
        ("foreign-sticky-folder", 0o1777, 0, 0o644, 0, 0, SAVE_FAIL, True),
        # Root's file that anybody may write, in a sticky folder: only in place is possible.
        ("foreign-writable-sticky", 0o1777, 0, 0o666, 0, 0, "OK.", True),
        # The user's own write-protected file: rewritten, mode kept.
        ("own-protected", 0o755, NOBODY, 0o444, NOBODY, NOBODY, "OK.", False),
        # The user's file in a group the user is not in: the group stays, so the file does.
        ("group-not-givable", 0o755, NOBODY, 0o664, NOBODY, OTHER_GROUP, "OK.", True),
        # A file the user may write in a folder the user may not: in place, backup in TMPDIR.
        ("folder-read-only", 0o555, NOBODY, 0o644, NOBODY, NOBODY, "OK.", True),
        ("folder-read-only-foreign-file", 0o555, 0, 0o666, 0, 0, "OK.", True),
        # Set-group-ID kept where the user may set it (own file, own group).
        ("own-setgid", 0o755, NOBODY, 0o2754, NOBODY, NOBODY, "OK.", False),
    ]
    for name, dmode, downer, fmode, fowner, fgroup, outcome, same_inode in cases:
        folder = os.path.join(ctx.tmp, name)
        os.mkdir(folder)
        path = os.path.join(folder, "f.txt")
        write(path, DIRTY)
        os.chown(path, fowner, fgroup)
        os.chmod(path, fmode)
        os.chown(folder, downer, downer)
        os.chmod(folder, dmode)
        tmp = private_tmp(ctx, NOBODY, name) if name.startswith("folder-read-only") else None
        before = os.stat(path)
        out = run(ctx, [path], user=NOBODY, env={"TMPDIR": tmp} if tmp else None)
        assert out == one_file(ctx, path, outcome), (name, out)
        after = os.stat(path)
        assert read(path) == (clean(ctx) if outcome == "OK." else DIRTY), name
        assert (after.st_uid, after.st_gid, after.st_mode & 0o7777) == (fowner, fgroup, fmode), (name, after)
        if same_inode:
            assert after.st_ino == before.st_ino, name
        assert os.listdir(folder) == ["f.txt"], (name, os.listdir(folder))
        if tmp:
            assert os.listdir(tmp) == [], (name, os.listdir(tmp))


def test_file_mounted_over_another_is_rewritten_in_place(ctx):
    """A file bind-mounted over another (as a container gets its /etc/hosts) cannot be renamed
    over; it is rewritten in place, so the mounted file gets the new text and the one beneath
    stays as it was."""
    if ctx.windows:
        return "skip: POSIX mounts"
    if os.geteuid() != 0 or not shutil.which("mount"):
        return "skip: needs root to mount"
    source = os.path.join(ctx.tmp, "source.txt")
    folder = os.path.join(ctx.tmp, "etc")
    os.mkdir(folder)
    path = os.path.join(folder, "hosts")
    write(source, DIRTY)
    write(path, b"beneath\n")
    if subprocess.run(["mount", "--bind", source, path], stderr=subprocess.DEVNULL).returncode != 0:
        return "skip: no bind mount here"
    try:
        inode = os.stat(source).st_ino
        out = run(ctx, [path])
        assert out == one_file(ctx, path, "OK."), out
        assert read(path) == clean(ctx) and os.stat(source).st_ino == inode
        assert os.listdir(folder) == ["hosts"], os.listdir(folder)
    finally:
        subprocess.run(["umount", path], check=True)
    assert read(path) == b"beneath\n"
    assert read(source) == clean(ctx)


def test_append_only_and_immutable_folder(ctx):
    """A writable file in a folder whose names cannot be removed (chattr +a, +i): cleaned in place,
    with no work file left in the folder (where it could never be removed again) or in TMPDIR."""
    if ctx.windows:
        return "skip: POSIX file flags"
    if os.geteuid() != 0 or not shutil.which("chattr"):
        return "skip: needs root and chattr"
    for flag in ("+a", "+i"):
        folder = os.path.join(ctx.tmp, "flag" + flag[1])
        os.mkdir(folder)
        path = os.path.join(folder, "f.txt")
        write(path, DIRTY)
        tmp = private_tmp(ctx, 0, flag[1])
        if subprocess.run(["chattr", flag, folder], stderr=subprocess.DEVNULL).returncode != 0:
            return "skip: the file system has no %s flag" % flag
        try:
            before = os.stat(path)
            out = run(ctx, [path], env={"TMPDIR": tmp})
            assert out == one_file(ctx, path, "OK."), (flag, out)
            assert read(path) == clean(ctx), flag
            assert os.stat(path).st_ino == before.st_ino, flag
            assert os.listdir(folder) == ["f.txt"], (flag, os.listdir(folder))
            assert os.listdir(tmp) == [], (flag, os.listdir(tmp))
        finally:
            subprocess.run(["chattr", flag.replace("+", "-"), folder], check=True)


def test_acl_and_extended_attributes_kept(ctx):
    if ctx.windows:
        return "skip: POSIX ACLs"
    for tool in ("setfacl", "getfacl"):
        if not shutil.which(tool):
            return "skip: %s missing" % tool
    # A folder whose default ACL a new file would take: the file's own ACL must win, and a file
    # without an ACL must not gain one.
    folder = os.path.join(ctx.tmp, "acl")
    os.mkdir(folder)
    try:
        subprocess.run(["setfacl", "-d", "-m", "u:bin:r--", folder], check=True, stderr=subprocess.PIPE)
    except subprocess.CalledProcessError:
        return "skip: the file system has no ACLs"
    with_acl = os.path.join(folder, "acl.txt")
    plain = os.path.join(folder, "plain.txt")
    for p in (with_acl, plain):
        write(p, DIRTY)
        subprocess.run(["setfacl", "-b", p], check=True)
        os.chmod(p, 0o640)
    subprocess.run(["setfacl", "-m", "u:daemon:rw-,m::rw-", with_acl], check=True)
    try:
        os.setxattr(with_acl, "user.origin", b"Werkstatt")
        os.setxattr(with_acl, "user.binary", bytes(range(256)))
        os.setxattr(plain, "user.empty", b"")
    except OSError:
        return "skip: no user.* attributes here"
    for p in (with_acl, plain):
        before = attributes(p)
        out = run(ctx, [p])
        assert out == one_file(ctx, p, "OK."), out
        assert read(p) == clean(ctx)
        assert attributes(p) == before, (p, attributes(p), before)
    assert sorted(os.listdir(folder)) == ["acl.txt", "plain.txt"]
    # The same for an ordinary user's own file: the user may give the ACL, so the new file does.
    skip = needs_root(ctx)
    if skip:
        return
    os.chmod(ctx.tmp, 0o755)
    os.chown(folder, NOBODY, NOBODY)
    for p in (with_acl, plain):
        write(p, DIRTY)
        os.chown(p, NOBODY, NOBODY)
        before = attributes(p)
        out = run(ctx, [p], user=NOBODY)
        assert out == one_file(ctx, p, "OK."), out
        assert read(p) == clean(ctx)
        assert attributes(p) == before, (p, attributes(p), before)


# ---- other writers -----------------------------------------------------------------------------

WRITER = r"""
import sys, time
path, count = sys.argv[1], int(sys.argv[2])
with open(path, "ab", buffering=0) as f:
    print("open", flush=True)
    for i in range(count):
        f.write(b"  line %d  \n" % i)
        time.sleep(0.0005)
    print("done", flush=True)
    sys.stdin.read()  # the file stays open until the test has run the program over it
"""


def lines_of(data):
    return [l.strip() for l in data.replace(b"\r\n", b"\n").split(b"\n") if l.strip()]


def leases_on():
    try:
        with open("/proc/sys/fs/leases-enable") as f:
            return f.read().strip() == "1"
    except OSError:
        return False


def test_writer_holding_file_open_loses_nothing(ctx):
    if ctx.windows or not leases_on():
        return "skip: needs Linux leases"
    path = os.path.join(ctx.tmp, "log.txt")
    write(path, b"  start  \n")
    count = 4000
    writer = subprocess.Popen([sys.executable, "-c", WRITER, path, str(count)], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE)
    assert writer.stdout.readline() == b"open\n"
    outcomes = []
    while not select.select([writer.stdout], [], [], 0)[0]:
        outcomes += [r for _, r in ctx.worked_files(run(ctx, [path]))]
    outcomes += [r for _, r in ctx.worked_files(run(ctx, [path]))]
    assert writer.stdout.readline() == b"done\n"
    writer.stdin.close()
    writer.wait()
    # While it is open for writing the file is not taken (a load failure), so nothing is lost.
    assert outcomes and set(outcomes) <= {"Fehler!"}, outcomes
    assert run(ctx, [path]) == one_file(ctx, path, "OK.")
    assert lines_of(read(path)) == [b"start"] + [b"line %d" % i for i in range(count)]


APPENDER = r"""
import subprocess, sys
path, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    subprocess.run(["sh", "-c", 'echo "  $1  " >> "$0"', path, "line %d" % i], check=True)
"""


def test_appends_during_repeated_runs(ctx):
    """Each append opens, writes and closes the file, as >> does. A run that sees the lease broken
    or the file changed starts the file over, also where the open came during the replace itself:
    none is lost."""
    if ctx.windows or not leases_on():
        return "skip: needs Linux leases"
    path = os.path.join(ctx.tmp, "log.txt")
    write(path, b"")
    count = 3000
    appender = subprocess.Popen([sys.executable, "-c", APPENDER, path, str(count)])
    runs = 0
    while runs < 30:
        run(ctx, [path])
        runs += 1
    appender.wait()
    assert appender.returncode == 0
    got = lines_of(read(path))
    want = [b"line %d" % i for i in range(count)]
    missing = sorted(set(want) - set(got))
    # In order, each once: nothing doubled or moved by a rewrite.
    assert [l for l in got if l in set(want)] == [l for l in want if l in set(got)]
    print("appends lost over %d runs: %d of %d" % (runs, len(missing), count))
    assert not missing, missing


def test_appends_during_in_place_rewrites(ctx):
    """A hard-linked file is rewritten in place; appends through its other name meanwhile must
    not be cut off by the rewrite's end. A writer that comes during the load makes the run start
    the file over, one that comes during the rewrite waits for it."""
    if ctx.windows or not leases_on():
        return "skip: needs Linux leases"
    path = os.path.join(ctx.tmp, "log.txt")
    other = os.path.join(ctx.tmp, "link.txt")
    body = [b"x" * 60] * 200000
    write(path, b"".join(b"  " + l + b"   \n" for l in body))
    os.link(path, other)
    count = 1500
    appender = subprocess.Popen([sys.executable, "-c", APPENDER, other, str(count)])
    runs = 0
    while appender.poll() is None or runs < 5:
        run(ctx, [path])
        runs += 1
    assert appender.returncode == 0
    assert run(ctx, [path]) in (one_file(ctx, path, "OK."), one_file(ctx, path, "Belassen."))
    want = [b"line %d" % i for i in range(count)]
    missing = sorted(set(want) - set(lines_of(read(path))))
    print("appends lost over %d in-place runs: %d of %d" % (runs, len(missing), count))
    assert read(path) == b"".join(l + b"\n" for l in body + want), missing
    assert os.stat(path).st_nlink == 2 and read(other) == read(path)


def max_rss_kib(cmd, timeout):
    """Runs cmd with no standard input; returns (stdout, exit status, peak memory of the child).

    The peak is taken by /usr/bin/time, a small process of its own: a child forked from this
    runner starts with the runner's memory counted as its own, whatever the program then uses.
    """
    with tempfile.NamedTemporaryFile(prefix="rg-rss-") as report:
        proc = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", report.name] + cmd,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, cwd="/", env=dict(os.environ, LANG="C.UTF-8"))
        try:
            out, _ = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.communicate()
            raise AssertionError("the run did not end")
        return out, proc.returncode, int(open(report.name).read().split()[-1])


ENDLESS = r"""
import os, time
block = b"  y  \n" * 43690
while True:
    os.write(1, block)
    time.sleep(0.02)
"""


def test_file_growing_without_end(ctx):
    if ctx.windows:
        return "skip: POSIX"
    folder = os.path.join(ctx.tmp, "grow")
    os.mkdir(folder)
    os.chmod(ctx.tmp, 0o755)
    os.chmod(folder, 0o777)
    path = os.path.join(folder, "y.txt")
    fd = os.open(path, os.O_WRONLY | os.O_CREAT, 0o666)
    os.fchmod(fd, 0o666)
    # As yes > file does, but at about 12 MB/s, so that the disk does not fill meanwhile.
    yes = subprocess.Popen([sys.executable, "-c", ENDLESS], stdout=fd)
    os.close(fd)
    try:
        time.sleep(0.3)
        users = [None] + ([NOBODY] if needs_root(ctx) is None else [])
        for user in users:
            # As the owner (root) the open file refuses its lease: a load failure. As nobody no
            # lease is given: the text up to its size at open is read, and the save finds it grown.
            cmd = [ctx.exe, path]
            if user is not None:
                cmd = ["setpriv", "--reuid=%d" % user, "--regid=%d" % user, "--clear-groups"] + cmd
            out, rc, rss = max_rss_kib(cmd, timeout=120)
            assert rc == ctx.status(failed=True), rc
            assert out.count(b"...Fehler!" + ctx.nl) == 1, out
            # Peak memory as a bound, not a speed figure: what was read is at most the size at
            # open, held with a 16-byte span for each of its 6-byte lines.
            size_now = os.stat(path).st_size
            # AddressSanitizer's shadow memory and quarantine say nothing about the program's
            # own use, so the bound holds for ordinary builds only.
            if not ctx.sanitized:
                assert rss * 1024 < 4 * size_now + (64 << 20), (user, rss, size_now)
    finally:
        yes.kill()
        yes.wait()
    assert sorted(os.listdir(folder)) == ["y.txt"]


# ---- what a write takes from a file ------------------------------------------------------------

def both_ways(folder, name):
    """The file's path on each way of saving: a new file takes its place, or (hard-linked) it is
    rewritten in place."""
    os.makedirs(folder, exist_ok=True)
    single = os.path.join(folder, "new-" + name)
    linked = os.path.join(folder, "inplace-" + name)
    for p in (single, linked):
        write(p, DIRTY)
    os.link(linked, linked + ".link")
    return [("new file", single), ("in place", linked)]


def test_capabilities_and_set_id_bits_kept(ctx):
    """A write clears file capabilities and (for anyone but root) the set-ID bits: both come back
    after the content, on both ways of saving."""
    skip = needs_root(ctx)
    if skip:
        return skip
    for tool in ("setcap", "getcap"):
        if not shutil.which(tool):
            return "skip: %s missing" % tool
    os.chmod(ctx.tmp, 0o755)
    folder = os.path.join(ctx.tmp, "caps")
    for way, path in both_ways(folder, "cap.txt"):
        if subprocess.run(["setcap", "cap_net_raw+ep", path], stderr=subprocess.DEVNULL).returncode != 0:
            return "skip: no file capabilities here"
        before = os.getxattr(path, "security.capability")
        out = run(ctx, [path])
        assert out == one_file(ctx, path, "OK."), (way, out)
        assert read(path) == clean(ctx), way
        assert os.getxattr(path, "security.capability") == before, way
    # The user's own 6775 file, cleaned by the user: the write clears both set-ID bits.
    own = os.path.join(ctx.tmp, "own")
    os.mkdir(own)
    os.chown(own, NOBODY, NOBODY)
    for way, path in both_ways(own, "setid.txt"):
        os.chown(path, NOBODY, NOBODY)
        os.chmod(path, 0o6775)
        out = run(ctx, [path], user=NOBODY)
        assert out == one_file(ctx, path, "OK."), (way, out)
        assert read(path) == clean(ctx), way
        assert os.stat(path).st_mode & 0o7777 == 0o6775, (way, oct(os.stat(path).st_mode))
    assert sorted(os.listdir(own)) == ["inplace-setid.txt", "inplace-setid.txt.link", "new-setid.txt"]


def test_file_size_limit_fails_the_file_not_the_run(ctx):
    """Under a file size limit (ulimit -f) that the new text or the backup would pass, the save
    fails with its message and the file stays as it was, on both ways of saving; the run is not
    ended by the limit's signal. A file within the limit is saved as usual."""
    if ctx.windows:
        return "skip: POSIX resource limits"
    import resource
    limit = 4096
    big = DIRTY * (2 * limit // len(DIRTY))
    folder = os.path.join(ctx.tmp, "limit")
    cases = [(way, path, big, SAVE_FAIL) for way, path in both_ways(folder, "big.txt")]
    cases += [(way + ", small", path, DIRTY, "OK.") for way, path in both_ways(folder, "small.txt")]
    for way, path, text, outcome in cases:
        write(path, text)
        proc = subprocess.run([ctx.exe, path], cwd="/", stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=120, env=dict(os.environ, LANG="C.UTF-8"),
                              preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit)))
        assert proc.returncode == ctx.status_of(proc.stdout), (way, proc.returncode)
        assert proc.stdout == one_file(ctx, path, outcome), (way, proc.stdout[-300:])
        assert read(path) == (clean(ctx) if outcome == "OK." else text), way
    names = [os.path.basename(p) for _, p, _, _ in cases] + ["inplace-big.txt.link", "inplace-small.txt.link"]
    assert sorted(os.listdir(folder)) == sorted(names), os.listdir(folder)


def test_inode_flags_kept(ctx):
    """chattr +d (no dump) and +A (no atime updates), which the owner may set, stay with the file
    on both ways of saving."""
    if ctx.windows:
        return "skip: POSIX file flags"
    if not shutil.which("lsattr") or not shutil.which("chattr"):
        return "skip: chattr missing"
    folder = os.path.join(ctx.tmp, "flags")
    for way, path in both_ways(folder, "f.txt"):
        if subprocess.run(["chattr", "+dA", path], stderr=subprocess.DEVNULL).returncode != 0:
            return "skip: the file system has no such flags"
        flags = lambda: subprocess.run(["lsattr", "-d", path], stdout=subprocess.PIPE, check=True).stdout.split()[0]
        before = flags()
        out = run(ctx, [path])
        assert out == one_file(ctx, path, "OK."), (way, out)
        assert read(path) == clean(ctx), way
        assert flags() == before, (way, flags(), before)


# ---- project ID and allocation hints, on images of file systems that have them ----------------

# struct fsxattr: xflags, extsize, nextents, projid, cowextsize, 8 bytes of padding.
FSXATTR = struct.Struct("=5I8x")
FS_IOC_FSGETXATTR = 0x801C581F  # _IOR('X', 31, struct fsxattr)
FS_IOC_FSSETXATTR = 0x401C5820  # _IOW('X', 32, struct fsxattr)
FS_XFLAG_EXTSIZE, FS_XFLAG_PROJINHERIT, FS_XFLAG_COWEXTSIZE = 0x800, 0x200, 0x10000


def fsxattr(path):
    """The file's xflags, extent size hint, project ID and copy-on-write extent size hint."""
    fd = os.open(path, os.O_RDONLY)
    try:
        xflags, extsize, _, projid, cowextsize = FSXATTR.unpack(
            fcntl.ioctl(fd, FS_IOC_FSGETXATTR, bytes(FSXATTR.size)))
    finally:
        os.close(fd)
    return {"xflags": xflags, "extsize": extsize, "projid": projid, "cowextsize": cowextsize}


def set_fsxattr(path, xflags=0, **fields):
    """Adds xflags and sets the fields given (an extent size hint only takes on an empty file)."""
    now = fsxattr(path)
    now.update(fields)
    fd = os.open(path, os.O_RDONLY)
    try:
        fcntl.ioctl(fd, FS_IOC_FSSETXATTR, FSXATTR.pack(now["xflags"] | xflags, now["extsize"], 0, now["projid"],
                                                          now["cowextsize"]))
    finally:
        os.close(fd)


class Image:
    """A file system image of its own, loop-mounted at ctx.tmp/mnt for the with block; skip says
    why where it cannot be."""

    def __init__(self, ctx, fstype, mkfs, size):
        self.ctx, self.fstype, self.mkfs, self.size = ctx, fstype, mkfs, size
        self.mnt = os.path.join(ctx.tmp, "mnt-" + fstype)
        self.skip = None

    def __enter__(self):
        if self.ctx.windows:
            self.skip = "skip: a Linux file system"
        elif os.geteuid() != 0:
            self.skip = "skip: needs root to mount a file system image"
        elif not shutil.which(self.mkfs[0]) or not shutil.which("mount"):
            self.skip = "skip: %s missing (scripts/provision installs it)" % self.mkfs[0]
        if self.skip:
            return self
        image = self.mnt + ".img"
        with open(image, "wb") as f:
            f.truncate(self.size)
        made = subprocess.run(self.mkfs + [image], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if made.returncode != 0:
            self.skip = "skip: %s failed (%s)" % (self.mkfs[0], made.stderr.decode().strip())
            return self
        os.mkdir(self.mnt)
        done = subprocess.run(["mount", "-t", self.fstype, "-o", "loop", image, self.mnt], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT)
        if done.returncode != 0:
            self.skip = "skip: cannot loop-mount the %s image: no loop device, or a kernel without that file system or its feature (%s)" % (
                self.fstype, done.stdout.decode().strip())
        return self

    def __exit__(self, *exc):
        if not self.skip:
            subprocess.run(["umount", self.mnt], check=True)


def project_and_hints_kept(image):
    """Files with a project ID, with extent size hints, and ones in a folder that passes its
    project on: each keeps what it had, saved by a new file where that can take the name and
    otherwise rewritten in place (a folder that passes its project on takes no file of another
    project by a rename; a run in a user namespace of its own may change no project)."""
    ctx = image.ctx
    plain = os.path.join(image.mnt, "plain")
    project = os.path.join(image.mnt, "project")
    os.mkdir(project)
    set_fsxattr(project, FS_XFLAG_PROJINHERIT, projid=7)
    # A /proc of its own first: the sandbox's cannot take a user namespace's ID map.
    userns = ["unshare", "--mount", "--pid", "--fork", "--mount-proc", "unshare", "--user", "--map-root-user"]
    # Where, what, and the way of saving: a new file (True) or in place.
    table = [(plain, dict(projid=42), [], True),
             (project, dict(projid=7), [], True),
             (project, dict(projid=42), [], False),
             (project, dict(projid=0), [], False),
             (plain, dict(projid=42), userns, False)]
    if image.fstype == "xfs":
        table.append((plain, dict(xflags=FS_XFLAG_EXTSIZE | FS_XFLAG_COWEXTSIZE, extsize=1 << 20,
                                  cowextsize=2 << 20), [], True))
    cases = []
    for k, (folder, given, through, single) in enumerate(table):
        if through and not shutil.which(through[0]):
            continue
        ways = both_ways(folder, "%d.txt" % k)
        if through:
            ways = ways[:1]
        for way, path in ways:
            # Extent size hints take only on a file without blocks.
            os.truncate(path, 0)
            set_fsxattr(path, **given)
            write(path, DIRTY)
            cases.append(("%s %s %s" % (way, given, " ".join(through)), path, through, single and way == "new file"))
    for name, path, through, single in cases:
        before = fsxattr(path)
        inode = os.stat(path).st_ino
        proc = subprocess.run(through + [ctx.exe, path], cwd="/", stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=120, env=dict(os.environ, LANG="C.UTF-8"))
        assert proc.returncode == 0, (name, proc.returncode, proc.stderr)
        assert proc.stdout == one_file(ctx, path, "OK."), (name, proc.stdout)
        assert read(path) == clean(ctx), name
        assert fsxattr(path) == before, (name, fsxattr(path), before)
        assert (os.stat(path).st_ino != inode) == single, (name, "way of saving")
    for folder in (plain, project):
        assert not [n for n in os.listdir(folder) if ".rg-" in n], os.listdir(folder)


def test_project_id_and_extent_size_hints_kept_on_xfs(ctx):
    with Image(ctx, "xfs", ["mkfs.xfs", "-q", "-f"], 320 << 20) as image:
        return image.skip or project_and_hints_kept(image)


def test_project_id_kept_on_ext4(ctx):
    with Image(ctx, "ext4", ["mkfs.ext4", "-q", "-F", "-O", "project"], 64 << 20) as image:
        return image.skip or project_and_hints_kept(image)


def test_unleased_large_file_streams(ctx):
    """Another user's file that the user may write but not lease (root's 0666 file, cleaned by
    nobody) is streamed like a leased one: 1 GiB in at most 64 MiB of memory."""
    skip = needs_root(ctx)
    if skip:
        return skip
    if ctx.sanitized:
        return "skip: AddressSanitizer's memory is not the program's"
    os.chmod(ctx.tmp, 0o755)
    folder = os.path.join(ctx.tmp, "big")
    os.mkdir(folder)
    path = os.path.join(folder, "big.txt")
    block = b"".join(b"  Zeile %06d    mit   Raum  \n" % i for i in range(30000))
    want_block = b"".join(b"Zeile %06d   mit   Raum\n" % i for i in range(30000))
    count = (1 << 30) // len(block) + 1
    with open(path, "wb") as f:
        for _ in range(count):
            f.write(block)
    os.chmod(path, 0o666)
    tmp = private_tmp(ctx, NOBODY, "big")
    cmd = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups", ctx.exe, path]
    log = os.path.join(ctx.tmp, "big.log")
    with open(log, "wb") as out:
        proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL, cwd="/",
                                env=dict(os.environ, LANG="C.UTF-8", TMPDIR=tmp))
    # The program's own peak, read while it runs: the child's rusage would count the memory of
    # the test's process that the child had before it became the program.
    peak = 0
    while proc.poll() is None:
        try:
            if os.readlink("/proc/%d/exe" % proc.pid) == os.path.realpath(ctx.exe):
                with open("/proc/%d/status" % proc.pid) as f:
                    for line in f:
                        if line.startswith("VmHWM:"):
                            peak = max(peak, int(line.split()[1]))
        except OSError:
            pass
        time.sleep(0.005)
    assert proc.returncode == 0
    assert read(log) == one_file(ctx, path, "OK."), read(log)
    assert 0 < peak * 1024 <= 64 << 20, peak
    with open(path, "rb") as f:
        for i in range(count):
            assert f.read(len(want_block)) == want_block, i
        assert f.read() == b""
    assert os.listdir(folder) == ["big.txt"] and os.listdir(tmp) == []
