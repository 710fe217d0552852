"""The sandbox every test runs in: only its own folder, a fresh /tmp and what the suite names are
writable, and no path through /proc leads into another process's writable mounts."""
import errno
import os
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))


def write_error(path):
    """The errno of creating a file at path, or 0 where it could be created (and is removed)."""
    try:
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    except OSError as e:
        return e.errno
    os.close(fd)
    os.unlink(path)
    return 0


def test_only_the_fresh_tmp_is_writable(ctx):
    assert os.environ.get("TMPDIR") == "/tmp"
    assert ctx.tmp.startswith("/tmp/")
    assert write_error(os.path.join(ctx.tmp, "a")) == 0
    assert write_error("/tmp/a") == 0
    for folder in (HERE, os.path.dirname(ctx.exe), "/", "/etc", "/var/tmp", "/root"):
        if os.path.isdir(folder):
            assert write_error(os.path.join(folder, ".rg-sandbox-probe")) == errno.EROFS, folder


def test_no_process_root_leads_outside(ctx):
    # Without a PID namespace of its own, /proc/PID/root of any process outside opens that
    # process's mounts, read-write.
    seen = 0
    for pid in filter(str.isdigit, os.listdir("/proc")):
        target = os.path.join("/proc", pid, "root", HERE.lstrip("/"), ".rg-sandbox-probe")
        if os.path.isdir(os.path.dirname(target)):
            seen += 1
            assert write_error(target) in (errno.EROFS, errno.EACCES, errno.ENOENT), pid
    assert seen > 0


def test_kernel_settings_are_read_only(ctx):
    # A suite that tunes a setting names it in WRITABLE; this one names none.
    with open("/proc/sys/fs/lease-break-time") as f:
        value = f.read()
    try:
        with open("/proc/sys/fs/lease-break-time", "w") as f:
            f.write(value)
    except OSError as e:
        assert e.errno in (errno.EROFS, errno.EACCES), e
    else:
        raise AssertionError("fs.lease-break-time could be written")


def test_wine_prefix_is_an_overlay(ctx):
    if not ctx.windows:
        return "skip: the Wine prefix belongs to the Windows build"
    prefix = os.path.realpath(os.environ.get("RANDGLATT_WINEPREFIX")
                              or os.path.join(HERE, "..", "..", "build", "wineprefix"))
    fstype = subprocess.run(["findmnt", "-n", "-o", "FSTYPE", "--target", prefix],
                            stdout=subprocess.PIPE, text=True, check=True).stdout.split()
    assert fstype[-1:] == ["overlay"], fstype
