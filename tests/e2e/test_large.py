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
    assert rc == ctx.status_of(out), (rc, out[-300:])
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


def utf16(text, order):
    return (b"\xff\xfe" if order == "le" else b"\xfe\xff") + text.encode("utf-16-" + order)


def test_large_utf16_files_in_both_orders(ctx):
    tidy = body("\n").decode("utf-8")
    for order in ("le", "be"):
        out, after, path = run(ctx, "wide.txt", utf16(tidy, order))
        assert ctx.progress(path, "Belassen.") in out, out[-300:]
        assert after == utf16(tidy, order)
        out, after, path = run(ctx, "wide.txt", utf16("  " + tidy + "\n\n\n x \u00e4    y  ", order))
        assert ctx.progress(path, "OK.") in out, out[-300:]
        eol = "\r\n" if ctx.windows else "\n"  # POSIX keeps the file's LF
        assert after == utf16(tidy.replace("\n", eol) + eol + eol + "x \u00e4   y" + eol, order)


def test_white_space_runs_longer_than_any_buffer(ctx):
    # A run inside a line that stays, and one at a line's end that goes; each of 3 MiB.
    run_kept = b"\t " * (3 << 19)
    data = b"  a" + run_kept + b"    b\nc" + b" \t" * (3 << 19) + b"\nd"
    out, after, path = run(ctx, "runs.txt", data)
    assert ctx.progress(path, "OK.") in out, out[-300:]
    # The run's last blank and the four after it become three.
    eol = b"\r\n" if ctx.windows else b"\n"
    assert after == b"a" + run_kept + b"  b" + eol + b"c" + eol + b"d" + eol


def test_not_text_far_behind_the_first_flaw_is_left_alone(ctx):
    data = b"  x\n" + body("\n") + b"\n\x01\n"
    out, after, path = run(ctx, "binary.txt", data)
    assert ctx.progress(path, "Belassen (keine Textdatei).") in out, out[-300:]
    assert after == data


def test_white_before_a_lone_cr_behind_eight_blocks_goes(ctx):
    # In LF text, white space up to the end of one of the cleaner's groups of eight blocks (512
    # bytes from where it takes over, behind the first block), then a lone CR and text.
    eol = b"\r\n" if ctx.windows else b"\n"
    xs = b"x\n" * 600016
    cases = [
        (b"a\n" + b"a" * 572 + b"  \r" + b"b" * 1047999, [b"a", b"a" * 572, b"b" * 1047999]),
        (b"a\n" + b"a" * 572 + b"  \r" + b"b" * 1047999 + b"\n\n\n", [b"a", b"a" * 572, b"b" * 1047999]),
        (xs + b"z" + b" " * 31 + b"\r" + b"y" * 100, [b"x"] * 600016 + [b"z", b"y" * 100]),
    ]
    for before, lines in cases:
        out, after, path = run(ctx, "cr.txt", before)
        assert ctx.progress(path, "OK.") in out, (before[-12:], out[-300:])
        assert after == eol.join(lines) + eol, before[-12:]
