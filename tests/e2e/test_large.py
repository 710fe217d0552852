"""Files of more than a mebibyte: a tidy one is only read, the slightest flaw anywhere is found."""
import os

LINE = "Lorem ipsum dolor sit amet,  consectetur   adipiscing elit, Grüße"


def body(eol, lines=40000):
    text = []
    for i in range(lines):
        text.append(LINE if i % 9 else "")
    text[0] = LINE
    text[-1] = LINE
    return eol.join(text).encode("utf-8")


def run(ctx, name, data):
    path = os.path.join(ctx.tmp, name)
    with open(path, "wb") as f:
        f.write(data)
    out, rc = ctx.run([ctx.win(path)])
    assert rc == 0
    with open(path, "rb") as f:
        after = f.read()
    return out, after, path


def crlf(data):
    return data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def test_tidy_large_files_are_left_alone(ctx):
    for eol in ("\n", "\r\n", "\r"):
        for end in ("", eol):
            data = body(eol) + end.encode()
            assert len(data) > 2 * 1024 * 1024
            out, after, path = run(ctx, "tidy.txt", data)
            assert ctx.progress(path, "Belassen.") in out, out[-300:]
            assert after == data


def test_a_flaw_at_the_very_end_of_a_large_file_is_cleaned(ctx):
    tidy = body("\n")
    cases = [
        (tidy + b" ", tidy),            # white space behind the last line
        (tidy + b"\n\n", tidy),         # an empty last line
        (tidy + b"\nx    y\n", tidy + b"\nx   y"),  # four blanks in the last line
        (tidy + b"\n\n\nx", tidy + b"\n\nx"),      # two empty lines before the last
        (tidy + b"\n\tx", tidy + b"\nx"),          # an indented last line
    ]
    for before, cleaned in cases:
        out, after, path = run(ctx, "flaw.txt", before)
        assert ctx.progress(path, "OK.") in out, (before[-12:], out[-300:])
        # Windows writes CR LF; POSIX keeps the file's LF.
        assert after == (crlf(cleaned) + b"\r\n" if ctx.windows else cleaned + b"\n"), before[-12:]


def test_large_file_with_mark_and_bad_utf8_at_the_end_is_a_load_failure(ctx):
    data = b"\xef\xbb\xbf" + body("\n") + b"\n\xc3\x28"
    out, after, path = run(ctx, "bad.txt", data)
    assert ctx.text('"...Fehler!\r\nDie Datei "%s" konnte nicht geladen werden' % ctx.win(path)) in out, out[-300:]
    assert after == data
