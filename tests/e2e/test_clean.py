"""Cleaning one file through the whole program: the output line and the file's bytes.

The full-disk cases run on a small tmpfs (POSIX only; needs the right to mount, which the
test machines give to root): a save that fails must leave the file as it was and leave no
new file behind.
"""
import contextlib
import errno
import os
import subprocess

from files import read, write


def expected_run(ctx, path, file_line, changed):
    """The whole output of a run on one file path."""
    return ctx.scan_output(path, False, [ctx.text(file_line)], 1, changed)


def progress(ctx, path):
    return 'Bearbeite: "%s"...' % ctx.win(path)


def save_failure(ctx, path):
    return (progress(ctx, path) + "Fehler!\r\n"
            'Die Datei "%s" konnte nicht gespeichert werden, (Taste)...\r\n' % ctx.win(path))


def load_failure(ctx, path):
    return (progress(ctx, path) + "Fehler!\r\n"
            'Die Datei "%s" konnte nicht geladen werden, (Taste)...\r\n' % ctx.win(path))


def run_one(ctx, path):
    out, rc = ctx.run([ctx.win(path)])
    assert rc == ctx.status_of(out), rc
    return out


# One file per run, on both builds: each outcome and the bytes it leaves.
CASES = [
    # name, bytes before, bytes after (None: unchanged), outcome
    ("lf_only.txt", b"a\nb", None, "Belassen."),
    ("rewritten.txt", b"  a    b  \r\n\n\n\tc\t\n \n", b"a   b\r\n\r\nc\r\n", "OK."),
    ("utf16le.txt", b"\xff\xfe" + " x \r\n\n\ny".encode("utf-16-le"),
     b"\xff\xfe" + "x\r\n\r\ny\r\n".encode("utf-16-le"), "OK."),
    ("utf16be_white.txt", b"\xfe\xff" + " \r\n\t".encode("utf-16-be"), b"\xfe\xff", "OK."),
    ("utf8_white.txt", b"\xef\xbb\xbf \r\n", b"\xef\xbb\xbf", "OK."),
    ("latin1.txt", b"  Gr\xfc\xdfe    \x82\r\n", b"Gr\xfc\xdfe   \x82\r\n", "OK."),
    ("bad_utf8.txt", b"\xef\xbb\xbf a \xc3\x28", None, "load"),
    ("one_byte_utf16.txt", b"\xff\xfe ", None, "load"),
    ("nul_byte.txt", b"a  \x00  b  ", None, "Belassen (keine Textdatei)."),
    # ESC is content: a colour sequence at a line's start or end stays whole.
    ("colour_log.txt", b"\x1b[31mrot\x1b[0m   \r\n \x1b[1mfett\x1b[0m\r\n\r\n\r\n\x1b\r\n\x1b[0m \x1b",
     b"\x1b[31mrot\x1b[0m\r\n\x1b[1mfett\x1b[0m\r\n\r\n\x1b\r\n\x1b[0m \x1b\r\n", "OK."),
    ("colour_log_tidy.txt", b"\x1b[32mgr\xfcn\x1b[0m\r\n\x1b[0m", None, "Belassen."),
]


def test_outcome_and_bytes_per_file(ctx):
    for name, before, after, outcome in CASES:
        path = os.path.join(ctx.tmp, name)
        write(path, before)
        out = run_one(ctx, path)
        if outcome == "load":
            line, changed = load_failure(ctx, path), 0
        else:
            line = progress(ctx, path) + outcome + "\r\n"
            changed = 1 if outcome == "OK." else 0
        assert out == expected_run(ctx, path, line, changed), (name, out)
        assert read(path) == (before if after is None else after), name
        os.remove(path)
    assert os.listdir(ctx.tmp) == []


def test_colour_log_larger_than_a_read(ctx):
    """A colour log of a few MiB, cleaned as it streams: every sequence stays whole."""
    path = os.path.join(ctx.tmp, "gross.log")
    line = b"\x1b[33mWarnung\x1b[0m Zeile %d    \x1b[1m!\x1b[0m \r\n"
    write(path, b"".join(line % i for i in range(60000)))
    out = run_one(ctx, path)
    assert out == expected_run(ctx, path, progress(ctx, path) + "OK.\r\n", 1), out
    want = b"\x1b[33mWarnung\x1b[0m Zeile %d   \x1b[1m!\x1b[0m\r\n"
    assert read(path) == b"".join(want % i for i in range(60000))
    os.remove(path)


# ---- full disk (POSIX) -----------------------------------------------------------------------

@contextlib.contextmanager
def small_fs(ctx, options):
    mnt = os.path.join(ctx.tmp, "mnt")
    os.mkdir(mnt)
    r = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", mnt],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if r.returncode != 0:
        yield None
        return
    try:
        yield mnt
    finally:
        subprocess.run(["umount", mnt])


def free_bytes(folder):
    st = os.statvfs(folder)
    return st.f_bavail * st.f_frsize


def leave_free(folder, nbytes):
    """Fills the file system with one file so that exactly nbytes stay free."""
    filler = os.path.join(folder, "filler")
    fd = os.open(filler, os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
    try:
        while True:
            os.write(fd, b"\0" * 4096)
    except OSError as e:
        assert e.errno == errno.ENOSPC, e
    finally:
        os.close(fd)
    size = os.path.getsize(filler) // 4096 * 4096
    while free_bytes(folder) < nbytes:
        size -= 4096
        os.truncate(filler, size)
    assert free_bytes(folder) == nbytes, free_bytes(folder)


def check_save_failure(ctx, folder, path, before):
    names = sorted(os.listdir(folder))
    out = run_one(ctx, path)
    assert out == expected_run(ctx, path, save_failure(ctx, path), 0), out
    assert read(path) == before
    assert sorted(os.listdir(folder)) == names, os.listdir(folder)


DIRTY = b"wort    wort\n" * 3000  # 39 000 bytes; cleaned with CR LF it is 42 000


def test_full_disk_save_failures(ctx):
    """Each case: the tmpfs options, the file's bytes, whether it is hard-linked (rewritten in
    place), and how much room or which inodes are left. The save fails, the file and its links
    keep their bytes, and nothing stays behind."""
    if ctx.windows:
        return "skip: POSIX only"
    # 8 192 bytes in two pages; cleaned, the last line trades its blank for a CR LF and the file
    # needs a third.
    two_pages = b"w\r\n" * 2730 + b"x "
    # (name, options, bytes, linked, free bytes left, or None for an extra empty file instead)
    cases = [
        ("no room for the new file", "size=256k", DIRTY, False, 0),
        ("disk full while writing the new file", "size=256k", DIRTY, False, 16384),  # four pages
        # The root folder, the file and one more: nothing can be created.
        ("no inode for the new file", "size=256k,nr_inodes=3", DIRTY, False, None),
        ("hard links, no room for the backup", "size=256k", DIRTY, True, 4096),
        # Room for the backup copy, none to grow the file.
        ("hard links, disk full while rewriting in place", "size=256k", two_pages, True, 8192),
    ]
    for name, options, before, linked, room in cases:
        with small_fs(ctx, options) as mnt:
            if mnt is None:
                return "skip: mount -t tmpfs not allowed"
            path = os.path.join(mnt, "a.txt")
            write(path, before)
            if linked:
                os.link(path, os.path.join(mnt, "b.txt"))
            if room is None:
                write(os.path.join(mnt, "other"), b"")
            else:
                leave_free(mnt, room)
            check_save_failure(ctx, mnt, path, before)
            if linked:
                assert read(os.path.join(mnt, "b.txt")) == before, name
                assert os.stat(path).st_nlink == 2, name
            assert os.stat(path).st_size == len(before), name
        os.rmdir(os.path.join(ctx.tmp, "mnt"))


def test_nearly_full_disk_many_files_each_in_the_room_the_last_one_left(ctx):
    """Room for one new file only: each rewrite needs the space that replacing the file before
    it set free. Every file must be cleaned, however the program frees replaced files."""
    if ctx.windows:
        return "skip: POSIX only"
    with small_fs(ctx, "size=1m") as mnt:
        if mnt is None:
            return "skip: mount -t tmpfs not allowed"
        names = ["f%02d.txt" % i for i in range(12)]
        for n in names:
            write(os.path.join(mnt, n), DIRTY)
        leave_free(mnt, 40960)  # ten pages: one cleaned file (nine), not two
        out, rc = ctx.run([os.path.join(mnt, "f*.txt")])
        assert rc == 0, rc
        lines = [ctx.progress(os.path.join(mnt, n), "OK.") for n in sorted(names)]
        assert sorted(ctx.worked_files(out)) == [(os.path.join(mnt, n), "OK.") for n in sorted(names)], out
        assert out == ctx.scan_output(os.path.join(mnt, "f*.txt"), False,
                                      [ctx.progress(p, r) for p, r in ctx.worked_files(out)],
                                      len(names), len(names)), out
        for n in names:
            assert read(os.path.join(mnt, n)) == b"wort   wort\n" * 3000, n
        assert sorted(os.listdir(mnt)) == sorted(names + ["filler"])


def test_one_free_inode_many_files_each_in_the_inode_the_last_one_left(ctx):
    """One inode to spare: each new file needs the inode that replacing the file before it set
    free. Every file must be cleaned, however the program frees replaced files."""
    if ctx.windows:
        return "skip: POSIX only"
    names = ["f%02d.txt" % i for i in range(12)]
    # The root folder, the files and one more.
    with small_fs(ctx, "size=1m,nr_inodes=%d" % (len(names) + 2)) as mnt:
        if mnt is None:
            return "skip: mount -t tmpfs not allowed"
        for n in names:
            write(os.path.join(mnt, n), DIRTY)
        out, rc = ctx.run([os.path.join(mnt, "f*.txt")])
        assert rc == 0, (rc, out)
        assert sorted(ctx.worked_files(out)) == [(os.path.join(mnt, n), "OK.") for n in sorted(names)], out
        for n in names:
            assert read(os.path.join(mnt, n)) == b"wort   wort\n" * 3000, n
        assert sorted(os.listdir(mnt)) == sorted(names)


def test_few_descriptors_many_files(ctx):
    """A low limit on open files: the files replaced so far must not use up the descriptors
    the next file needs."""
    if ctx.windows:
        return "skip: POSIX only"
    import resource
    names = ["f%02d.txt" % i for i in range(40)]
    for n in names:
        write(os.path.join(ctx.tmp, n), DIRTY[:1300])
    proc = subprocess.run(["randglatt", os.path.join(ctx.tmp, "f*.txt")], executable=ctx.exe,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=120, env=dict(os.environ, LANG="C.UTF-8"),
                          preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (12, 12)))
    assert proc.returncode == 0, (proc.returncode, proc.stdout)
    assert sorted(ctx.worked_files(proc.stdout)) == [(os.path.join(ctx.tmp, n), "OK.") for n in names], proc.stdout
    for n in names:
        assert read(os.path.join(ctx.tmp, n)) == b"wort   wort\n" * 100, n
    assert sorted(os.listdir(ctx.tmp)) == names


# ---- an ordinary user (POSIX) ----------------------------------------------------------------

USER = 4321


def run_as_user(ctx, path):
    """Runs the program as an unprivileged user; None when this machine cannot do that."""
    try:
        proc = subprocess.run(["setpriv", "--reuid=%d" % USER, "--regid=%d" % USER, "--clear-groups",
                               ctx.exe, path], cwd="/", stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120,
                              env=dict(os.environ, LANG="C.UTF-8"))
    except FileNotFoundError:
        return None
    if proc.returncode != 0 and not proc.stdout:
        return None
    assert proc.returncode == ctx.status_of(proc.stdout), proc.returncode
    return proc.stdout


def user_folder(ctx, mode=0o755):
    os.chmod(ctx.tmp, 0o755)
    folder = os.path.join(ctx.tmp, "user")
    os.mkdir(folder)
    os.chown(folder, USER, USER)
    return folder


def user_file(folder, name, data, mode):
    path = os.path.join(folder, name)
    write(path, data)
    os.chown(path, USER, USER)
    os.chmod(path, mode)
    return path


def test_user_rewrites_own_read_only_files(ctx):
    if ctx.windows or os.geteuid() != 0:
        return "skip: needs POSIX and root to switch users"
    folder = user_folder(ctx)
    single = user_file(folder, "single.txt", b" a    b \n", 0o444)
    linked = user_file(folder, "linked.txt", b" c \r\n\n\nd", 0o444)
    other = os.path.join(folder, "other-name.txt")
    os.link(linked, other)
    for path, after in ((single, b"a   b\n"), (linked, b"c\r\n\r\nd\r\n")):
        out = run_as_user(ctx, path)
        if out is None:
            return "skip: setpriv not usable"
        assert out == expected_run(ctx, path, progress(ctx, path) + "OK.\r\n", 1), out
        assert read(path) == after
        st = os.stat(path)
        assert (st.st_mode & 0o7777, st.st_uid, st.st_gid) == (0o444, USER, USER), st
    assert read(other) == b"c\r\n\r\nd\r\n"
    assert os.stat(linked).st_nlink == 2
    assert sorted(os.listdir(folder)) == ["linked.txt", "other-name.txt", "single.txt"]


def test_user_folder_without_write_permission(ctx):
    if ctx.windows or os.geteuid() != 0:
        return "skip: needs POSIX and root to switch users"
    folder = user_folder(ctx)
    path = user_file(folder, "f.txt", b" a \n", 0o644)
    os.chmod(folder, 0o555)
    inode = os.stat(path).st_ino
    out = run_as_user(ctx, path)
    if out is None:
        return "skip: setpriv not usable"
    # The file may be written, its folder not: rewritten in place, the same file.
    assert out == expected_run(ctx, path, progress(ctx, path) + "OK.\r\n", 1), out
    assert read(path) == b"a\n"  # the file's own line break
    assert os.stat(path).st_ino == inode
    assert os.listdir(folder) == ["f.txt"]


def test_user_without_read_permission(ctx):
    if ctx.windows or os.geteuid() != 0:
        return "skip: needs POSIX and root to switch users"
    folder = user_folder(ctx)
    path = os.path.join(folder, "secret.txt")
    write(path, b" a \n")
    os.chmod(path, 0o600)  # root's file
    out = run_as_user(ctx, path)
    if out is None:
        return "skip: setpriv not usable"
    assert out == expected_run(ctx, path, load_failure(ctx, path), 0), out
    assert read(path) == b" a \n"
