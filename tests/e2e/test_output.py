"""The program's output on POSIX: written out at once, stopped by a failed write, names that
cannot drive the terminal, and the program's name when argv[0] is empty."""
import fcntl
import os
import re
import signal
import subprocess
import termios
import time

from files import read, write

DIRTY = b"  eins    zwei  \n\n\ndrei\n"
CLEANED = b"eins   zwei\n\ndrei\n"


def posix_only(ctx):
    return "skip: POSIX only" if ctx.windows else None


def test_full_output_device_rewrites_at_most_one_file(ctx):
    if posix_only(ctx):
        return posix_only(ctx)
    folder = os.path.join(ctx.tmp, "data")
    os.mkdir(folder)
    for i in range(20):
        write(os.path.join(folder, "f%02d.txt" % i), DIRTY)
    with open("/dev/full", "wb") as full:
        proc = subprocess.run([ctx.exe, "*.txt"], cwd=folder, stdin=subprocess.DEVNULL, stdout=full,
                              stderr=subprocess.PIPE, timeout=120)
    # The handler's own lines fail too: the runtime's report on the standard error, exit 1.
    assert proc.returncode == 1, proc
    assert proc.stderr.startswith(b"EInOutError: "), proc.stderr
    changed = [n for n in os.listdir(folder) if read(os.path.join(folder, n)) != DIRTY]
    assert len(changed) <= 1, changed


def test_nothing_written_is_lost_when_the_program_is_killed(ctx):
    """The output goes into a pipe that nobody reads until the program is blocked on it and
    killed: every file rewritten before, but the one in hand, has its whole line in the pipe."""
    if posix_only(ctx):
        return posix_only(ctx)
    folder = os.path.join(ctx.tmp, "data")
    os.mkdir(folder)
    count = 3000  # about 200 KiB of progress lines: far more than the pipe holds
    for i in range(count):
        write(os.path.join(folder, "datei-mit-einem-langen-namen-%04d.txt" % i), DIRTY)
    read_end, write_end = os.pipe()
    proc = subprocess.Popen([ctx.exe, "*.txt"], cwd=folder, stdin=subprocess.DEVNULL, stdout=write_end,
                            stderr=subprocess.DEVNULL)
    os.close(write_end)
    try:
        size = fcntl.fcntl(read_end, getattr(fcntl, "F_GETPIPE_SZ", 1032))
        # Half full: the program is well into the run and cannot end before it is killed, as
        # nobody reads. Whenever it is killed, what it wrote before must all be there.
        deadline = time.monotonic() + 120
        while True:
            waiting = fcntl.ioctl(read_end, termios.FIONREAD, b"\0\0\0\0")
            if int.from_bytes(waiting, "little") >= size // 2:
                break
            assert proc.poll() is None, "the program ended before it filled the pipe"
            assert time.monotonic() < deadline, "the pipe never filled"
            time.sleep(0.02)
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=60)
        out = b""
        while True:
            piece = os.read(read_end, 65536)
            if not piece:
                break
            out += piece
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        os.close(read_end)
    assert proc.returncode == -signal.SIGTERM, proc.returncode
    worked = ctx.worked_files(out)
    assert worked and all(r == "OK." for _, r in worked), worked[-3:]
    assert len(worked) < count
    # Complete lines only, but for the whole progress text of the file in hand: every text went
    # out in one write of its own.
    tail = out[out.rindex(b"\n") + 1:]
    assert tail == b"" or re.fullmatch(rb'Bearbeite: "[^"\n]*"\.\.\.', tail), tail
    rewritten = {n for n in os.listdir(folder) if read(os.path.join(folder, n)) == CLEANED}
    reported = {os.path.basename(p) for p, _ in worked}
    assert reported <= rewritten
    assert len(rewritten - reported) <= 1, sorted(rewritten - reported)[:5]


def test_control_characters_in_names_are_shown_as_question_marks(ctx):
    if posix_only(ctx):
        return posix_only(ctx)
    folder = os.path.join(ctx.tmp, "d\x1b]0;titel\x07x")
    os.mkdir(folder)
    names = ["c\x1b[2Jd.txt", "zwei\nzeilen.txt", "tab\there.txt", "del\x7f.txt", "c1\u009b31m.txt"]
    for n in names:
        write(os.path.join(folder, n), DIRTY)
    shown_folder = os.path.join(ctx.tmp, "d?]0;titel?x")
    out, rc = ctx.run([folder])
    assert rc == 0
    # One clean line per file, and the control characters nowhere in the output.
    for c in ("\x1b", "\x07", "\t", "\x7f", "\u009b"):
        assert c.encode() not in out, (c, out)
    assert out.count(b"\n") == len(ctx.banner().split(b"\n")) - 1 + 3 + 1 + len(names) + 2, out
    lines = sorted(ctx.progress(os.path.join(shown_folder, n), "OK.") for n in
                   ("c?[2Jd.txt", "zwei?zeilen.txt", "tab?here.txt", "del?.txt", "c1?31m.txt"))
    worked = sorted(ctx.progress(p, r) for p, r in ctx.worked_files(out))
    assert worked == lines, worked
    head = ctx.banner() + ctx.settings(os.path.join(shown_folder, "*.*"), False) + b"Suche Dateien..." + ctx.nl
    assert out.startswith(head) and out.endswith(ctx.report(5, 5)), out
    for n in names:
        assert read(os.path.join(folder, n)) == CLEANED, n
    # A name that is no UTF-8 keeps its bytes; its C1 bytes 80..9F become '?' too.
    raw = os.path.join(os.fsencode(ctx.tmp), b"roh\x9b\xe4\xff.txt")
    write(raw, DIRTY)
    out, rc = ctx.run([os.fsdecode(raw)])
    assert rc == 0
    assert b'Bearbeite: "' + os.fsencode(ctx.tmp) + b'/roh?\xe4\xff.txt"...OK.\n' in out, out
    # The message for a refused folder shows it the same way.
    out, rc = ctx.run([os.path.join(ctx.tmp, "fehlt\x1b[2J", "a.txt")])
    assert out == ctx.banner() + ctx.text('Der Ordner "%s/fehlt?[2J/" existiert nicht!\n' % ctx.tmp), out


def test_an_empty_program_name_shows_as_randglatt(ctx):
    if posix_only(ctx):
        return posix_only(ctx)
    for argv0 in ("", "/usr/bin/"):
        proc = subprocess.run([argv0], executable=ctx.exe, cwd=ctx.tmp, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        assert proc.returncode == ctx.status(failed=True), proc  # no file argument
        assert proc.stdout.startswith(ctx.banner()), (argv0, proc.stdout[:200])
        assert b"Syntax: randglatt <Indatei>" in proc.stdout, proc.stdout
