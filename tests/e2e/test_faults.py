"""Hostile input and faults: every case ends with the right message and nothing lost."""
import os
import stat
import subprocess

from files import read, write

LOAD_FAIL = 'Die Datei "{}" konnte nicht geladen werden, (Taste)...'
SAVE_FAIL = 'Die Datei "{}" konnte nicht gespeichert werden, (Taste)...'


def scan_output(ctx, mask, lines, changed, sub=False, cancelled=False):
    """The whole standard output of a scan whose files give the given outcome lines."""
    shown = [ctx.progress(path, outcome) if outcome.startswith(("OK.", "Belassen"))
             else ctx.progress(path, "Fehler!") + ctx.text(outcome.format(ctx.win(path)) + "\r\n")
             for path, outcome in lines]
    return ctx.scan_output(mask, sub, shown, len(lines), changed, cancelled)


def posix_only(ctx):
    return "skip: POSIX file system case" if ctx.windows else None


def test_files_that_are_not_clean_text_stay_untouched(ctx):
    # name: (bytes, outcome)
    cases = {
        "zero.txt": (b"  text\x00 more  \n", "Belassen (keine Textdatei)."),
        "badutf8.txt": (b"\xef\xbb\xbf  ok \xc3\x28 \n", LOAD_FAIL),
        "utf16one.txt": (b"\xff\xfe\x41", LOAD_FAIL),
    }
    for name, (data, outcome) in cases.items():
        folder = os.path.join(ctx.tmp, name + ".d")
        os.mkdir(folder)
        write(os.path.join(folder, name), data)
        out, rc = ctx.run([ctx.win(os.path.join(folder, "*.txt"))])
        assert rc == ctx.status_of(out)
        assert out == scan_output(ctx, os.path.join(folder, "*.txt"), [(os.path.join(folder, name), outcome)],
                                  0), (name, out)
        assert read(os.path.join(folder, name)) == data, name


def test_utf16_odd_length_and_without_mark(ctx):
    # UTF-16 with a mark and an odd byte count: a save could not write the odd byte back, so the
    # file is a load failure and stays as it was.
    for name, data in [("odd.txt", b"\xff\xfe" + "  a  \n".encode("utf-16-le") + b"\x41"),
                       ("oddbe.txt", b"\xfe\xff" + "a\r\n".encode("utf-16-be") + b"\x00")]:
        path = os.path.join(ctx.tmp, name)
        write(path, data)
        out, rc = ctx.run([ctx.win(path)])
        assert rc == ctx.status_of(out)
        assert out == scan_output(ctx, path, [(path, LOAD_FAIL)], 0), (name, out)
        assert read(path) == data, name
    # UTF-16 without a mark holds NUL bytes when read byte by byte: not text, left alone.
    data = "  a  \n".encode("utf-16-le")
    write(os.path.join(ctx.tmp, "nomark.txt"), data)
    out, rc = ctx.run([ctx.win(os.path.join(ctx.tmp, "nomark.txt"))])
    assert rc == 0 and out.endswith(ctx.text("...Belassen (keine Textdatei).\r\n\r\n\r\nEs wurden 0 Dateien ge\u00e4ndert.\r\n")), out
    assert read(os.path.join(ctx.tmp, "nomark.txt")) == data


def test_special_entries_are_never_opened(ctx):
    if posix_only(ctx):
        return posix_only(ctx)
    d = ctx.tmp
    os.mkfifo(os.path.join(d, "fifo.txt"))
    os.mknod(os.path.join(d, "null.txt"), 0o666 | stat.S_IFCHR, os.makedev(1, 3))
    os.symlink(os.path.join(d, "missing"), os.path.join(d, "dangling.txt"))
    write(os.path.join(d, "real.txt"), b" x \n")
    out, rc = ctx.run([os.path.join(d, "*.txt")], timeout=30)
    assert rc == 0
    assert out == scan_output(ctx, os.path.join(d, "*.txt"), [(os.path.join(d, "real.txt"), "OK.")], 1), out
    assert os.path.islink(os.path.join(d, "dangling.txt"))
    assert stat.S_ISFIFO(os.lstat(os.path.join(d, "fifo.txt")).st_mode)


def test_odd_file_names_are_kept_and_reported(ctx):
    if posix_only(ctx):
        return posix_only(ctx)
    d = os.fsencode(ctx.tmp)
    names = [b"bad\xff\xfename.txt", b"back\\slash.txt", b"-dash.txt"]
    for n in names:
        write(os.path.join(d, n), b"  x  \n")
    for n in names:
        out, rc = ctx.run(["--", os.fsdecode(os.path.join(d, n))])
        assert rc == 0
        # The name comes out as the very bytes it has on disk.
        assert b'Bearbeite: "' + os.path.join(d, n) + b'"...OK.' + ctx.nl in out, out
        assert read(os.path.join(d, n)) == b"x\n"
    assert sorted(os.listdir(d)) == sorted(names)


def test_unreadable_file_and_unlistable_folder_as_unprivileged_user(ctx):
    if posix_only(ctx):
        return posix_only(ctx)
    if os.geteuid() != 0:
        return "skip: needs root to switch to an unprivileged user"
    d = ctx.tmp
    os.chmod(d, 0o777)
    secret = os.path.join(d, "secret.txt")
    write(secret, b"  geheim  \n")
    os.chmod(secret, 0o000)
    locked = os.path.join(d, "locked")
    os.mkdir(locked)
    write(os.path.join(locked, "in.txt"), b" x \n")
    os.chmod(locked, 0o000)
    sib = os.path.join(d, "sib")
    os.mkdir(sib)
    write(os.path.join(sib, "s.txt"), b" y \n")
    os.chown(os.path.join(sib, "s.txt"), 65534, 65534)
    os.chmod(sib, 0o777)
    cmd = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", ctx.exe, os.path.join(d, "*.txt"), "-V"]
    proc = subprocess.run(cmd, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, timeout=30)
    out = proc.stdout
    assert proc.returncode == ctx.status_of(out)
    assert b'Bearbeite: "' + secret.encode() + b'"...Fehler!' + ctx.nl in out, out
    assert b'Bearbeite: "' + os.path.join(sib, "s.txt").encode() + b'"...OK.' + ctx.nl in out, out
    assert b"in.txt" not in out
    os.chmod(secret, 0o600)
    assert read(secret) == b"  geheim  \n"


def test_read_only_file_system_keeps_every_file(ctx):
    if posix_only(ctx):
        return posix_only(ctx)
    mnt = os.path.join(ctx.tmp, "ro")
    os.mkdir(mnt)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", mnt], stderr=subprocess.DEVNULL).returncode:
        return "skip: cannot mount a tmpfs here"
    try:
        write(os.path.join(mnt, "a.txt"), b"  a  \n")
        subprocess.run(["mount", "-o", "remount,ro", mnt], check=True)
        out, rc = ctx.run([os.path.join(mnt, "*.txt")])
        path = os.path.join(mnt, "a.txt")
        assert rc == ctx.status_of(out)
        assert out == scan_output(ctx, os.path.join(mnt, "*.txt"), [(path, SAVE_FAIL)], 0), out
        assert read(path) == b"  a  \n"
        assert os.listdir(mnt) == ["a.txt"]
    finally:
        subprocess.run(["umount", mnt])


def test_deep_tree_and_link_cycle_end(ctx):
    if posix_only(ctx):
        return posix_only(ctx)
    # Far deeper than the path limit: every file is reached and cleaned, no link is entered.
    top = ctx.tmp
    fd = os.open(top, os.O_RDONLY)
    depth = 0
    try:
        while depth < 2200:
            os.mkdir("d" * 8, dir_fd=fd)
            nfd = os.open("d" * 8, os.O_RDONLY, dir_fd=fd)
            os.close(fd)
            fd = nfd
            depth += 1
            if depth in (1, 400):
                f = os.open("x.txt", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
                os.write(f, b" x \n")
                os.close(f)
        f = os.open("deep.txt", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
        os.write(f, b" deep \n")
        os.close(f)
        os.symlink("../../..", "loop", dir_fd=fd)
    finally:
        os.close(fd)
    os.symlink(".", os.path.join(top, "self"))
    out, rc = ctx.run([os.path.join(top, "*.txt"), "-V"], timeout=300)
    assert rc == 0
    assert out.count(b"...OK.") == 3, out[-400:]
    assert out.endswith(ctx.text("Es wurden 3 Dateien geändert.\r\n")), out[-300:]


def test_standard_streams(ctx):
    write(os.path.join(ctx.tmp, "a.txt"), b"\xef\xbb\xbf \xff \n")  # fails to load: a key wait
    arg = ctx.win(os.path.join(ctx.tmp, "a.txt"))
    # A file or a pipe as standard input: the key wait returns at once.
    with open(os.path.join(ctx.tmp, "a.txt"), "rb") as f:
        out, rc = ctx.run([arg], stdin=f, timeout=60)
    assert rc == ctx.status(failed=True) and ctx.text("konnte nicht geladen werden, (Taste)...\r\n") in out
    out, rc = ctx.run([arg], stdin=subprocess.PIPE, timeout=60)
    assert rc == ctx.status(failed=True) and ctx.text("Es wurden 0 Dateien geändert.") in out
    if ctx.windows:
        return
    # Standard input closed.
    proc = subprocess.run(["sh", "-c", 'exec "$0" "$1" <&-', ctx.exe, arg], stdout=subprocess.PIPE, timeout=60)
    assert proc.returncode == ctx.status(failed=True) and b"Es wurden 0 Dateien" in proc.stdout
    # Standard output full or closed: a non-zero exit, no hang, nothing written to the file.
    write(os.path.join(ctx.tmp, "b.txt"), b" b \n")
    for redirect in (">/dev/full", ">&-"):
        proc = subprocess.run(["sh", "-c", 'exec "$0" "$1" ' + redirect, ctx.exe, os.path.join(ctx.tmp, "b.txt")],
                              stderr=subprocess.PIPE, timeout=60)
        assert proc.returncode != 0, redirect
        assert b"EInOutError" in proc.stderr, proc.stderr
