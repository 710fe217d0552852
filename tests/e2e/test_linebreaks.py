"""Which line break a rewritten file gets, and the line ends of the program's own output.

Windows writes CR LF after every line. POSIX keeps the file's own break, the first one in the
file, and ends its console lines in LF alone.
"""
import os
import stat
import subprocess

from files import read, write


def one_file_run(ctx, path, outcome):
    return ctx.scan_output(path, False, [ctx.progress(path, outcome)], 1, 1 if outcome == "OK." else 0)


# name, bytes before, after on Windows, after on POSIX
CASES = [
    ("lf.txt", b"  eins    zwei  \n\n\ndrei\n", b"eins   zwei\r\n\r\ndrei\r\n", b"eins   zwei\n\ndrei\n"),
    ("crlf.txt", b"  eins    zwei  \r\n\r\n\r\ndrei", b"eins   zwei\r\n\r\ndrei\r\n", b"eins   zwei\r\n\r\ndrei\r\n"),
    ("cr.txt", b"eins\r\r\rzwei \r", b"eins\r\n\r\nzwei\r\n", b"eins\r\rzwei\r"),
    ("no_break.txt", b"  eins    zwei  ", b"eins   zwei\r\n", b"eins   zwei\n"),
    # The first break decides; the others become the same.
    ("lf_then_crlf.txt", b"a\nb \r\nc\rd", b"a\r\nb\r\nc\r\nd\r\n", b"a\nb\nc\nd\n"),
    ("cr_then_lf.txt", b" a\rb\n\n\nc", b"a\r\nb\r\n\r\nc\r\n", b"a\rb\r\rc\r"),
    # A mark and UTF-16: the break is a character of the text, not a byte.
    ("utf8_lf.txt", b"\xef\xbb\xbf  \xc3\xa4  \nb\n", b"\xef\xbb\xbf\xc3\xa4\r\nb\r\n", b"\xef\xbb\xbf\xc3\xa4\nb\n"),
    ("utf16le_cr.txt", b"\xff\xfe" + " a \rb".encode("utf-16-le"),
     b"\xff\xfe" + "a\r\nb\r\n".encode("utf-16-le"), b"\xff\xfe" + "a\rb\r".encode("utf-16-le")),
    # U+0A0D holds the bytes of LF and CR, and is no break.
    ("utf16be_lf.txt", b"\xfe\xff" + "\u0a0d a    b\n".encode("utf-16-be"),
     b"\xfe\xff" + "\u0a0d a   b\r\n".encode("utf-16-be"), b"\xfe\xff" + "\u0a0d a   b\n".encode("utf-16-be")),
]


def test_rewritten_files_get_their_line_break(ctx):
    for name, before, windows, posix in CASES:
        path = os.path.join(ctx.tmp, name)
        write(path, before)
        out, rc = ctx.run([ctx.win(path)])
        assert rc == 0, (name, rc)
        assert out == one_file_run(ctx, path, "OK."), (name, out)
        assert read(path) == (windows if ctx.windows else posix), (name, read(path))
        # Cleaned once, the file is tidy: a second run leaves it byte for byte.
        after = read(path)
        out, rc = ctx.run([ctx.win(path)])
        assert rc == 0 and out == one_file_run(ctx, path, "Belassen."), (name, out)
        assert read(path) == after, name
        os.remove(path)


def test_line_breaks_alone_never_change_a_file(ctx):
    for data in (b"a\nb\n", b"a\r\nb", b"a\rb\r", b"a\nb\r\nc\rd", b"x"):
        path = os.path.join(ctx.tmp, "tidy.txt")
        write(path, data)
        out, rc = ctx.run([ctx.win(path)])
        assert rc == 0 and out == one_file_run(ctx, path, "Belassen."), (data, out)
        assert read(path) == data


def test_script_with_a_blank_after_its_interpreter_runs_after_the_rewrite(ctx):
    if ctx.windows:
        return "skip: POSIX only"
    path = os.path.join(ctx.tmp, "hallo.sh")
    write(path, b"#!/bin/sh \necho    hallo  \n\n\nexit 3\n")
    os.chmod(path, 0o755)
    out, rc = ctx.run([path])
    assert rc == 0 and out == one_file_run(ctx, path, "OK."), out
    assert read(path) == b"#!/bin/sh\necho   hallo\n\nexit 3\n"
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o755
    proc = subprocess.run([path], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    assert (proc.returncode, proc.stdout, proc.stderr) == (3, b"hallo\n", b""), proc


def test_console_lines_end_in_the_platform_line_end(ctx):
    # A run that writes every kind of line: banner, settings, progress, a failure and its
    # message, the report; and the help screen with the refusal after it.
    good = os.path.join(ctx.tmp, "gut.txt")
    bad = os.path.join(ctx.tmp, "kaputt.txt")
    write(good, b" a \n")
    write(bad, b"\xef\xbb\xbf \xff\n")
    runs = [
        (ctx.run([ctx.win(good)]), one_file_run(ctx, good, "OK.")),
        (ctx.run([ctx.win(bad)]), ctx.scan_output(bad, False, [ctx.load_failure(bad)], 1, 0)),
        (ctx.run([]), ctx.banner() + ctx.help_screen()
         + ctx.text("Es muss eine Indatei oder Wildcards angegeben werden!\r\n")),
    ]
    for (out, rc), want in runs:
        assert (out, rc) == (want, ctx.status_of(want)), out
        if ctx.windows:
            assert out.count(b"\n") == out.count(b"\r\n") == out.count(b"\r"), out
        else:
            assert b"\r" not in out, out
