"""Files that are not text are left alone with a line of their own, byte for byte as they were
and with no failure; text with the controls that text may hold is cleaned as ever.

The binary fixtures are made here: compressed data as git and zlib write it, gzip, ZIP, a PNG,
a JPEG and a PDF. Where the format allows, a fixture holds a refused control but no NUL byte,
since a NUL alone was refused before.
"""
import gzip
import io
import os
import re
import shlex
import shutil
import struct
import zipfile
import zlib

from files import read, write
from test_console import Tmux, read_file, wait_for

LOAD_FAIL = 'Die Datei "%s" konnte nicht geladen werden, (Taste)...\r\n'
NOT_TEXT = "Belassen (keine Textdatei)."


REFUSED = set(range(0x00, 0x07)) | set(range(0x0E, 0x1A)) | set(range(0x1C, 0x20))


def without_nul(make):
    """The first of make(0), make(1), ... that holds no NUL byte but a refused control."""
    for i in range(100000):
        data = make(i)
        if 0 not in data and REFUSED & set(data):
            return data
    raise AssertionError("no fixture without NUL found")


def git_loose_object():
    # A loose object is the deflated "blob <size>\0<content>"; untidy text inside.
    def make(i):
        content = b"".join(b"  Zeile %d    mit Leerzeichen  \n" % k for k in range(i % 40 + 1))
        return zlib.compress(b"blob %d\0" % len(content) + content)
    return without_nul(make)


def png():
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    ihdr = struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(b"\0\xff\x80\x40"))
            + chunk(b"IEND", b""))


def jpeg():
    # Start of image, an APP1 segment of 0x0104 bytes (its length bytes are controls), end of image.
    return b"\xff\xd8\xff\xe1\x01\x04" + b"Exif  " + b"x" * 252 + b"\xff\xd9"


def pdf():
    stream = without_nul(lambda i: zlib.compress(b"".join(b"BT /F1 12 Tf 72 %d Td (Zeile %d) Tj ET\n" % (k, k)
                                                            for k in range(i + 10))))
    return (b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<< /Length " + str(len(stream)).encode()
            + b" /Filter /FlateDecode >>\nstream\n" + stream + b"\nendstream\nendobj\n"
            b"trailer\n<< /Root 1 0 R >>\n%%EOF\n")


def zip_archive():
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("a.txt", "  eins    zwei  \r\n" * 20)
    return buf.getvalue()


def binary_fixtures():
    return {
        "loose_object": git_loose_object(),
        "deflate.z": without_nul(lambda i: zlib.compress(b"".join(b"%d    " % k for k in range(i + 20)))),
        "archiv.gz": gzip.compress(b"  eins    zwei  \r\n" * 20, mtime=1234567890),
        "archiv.zip": zip_archive(),
        "bild.png": png(),
        "foto.jpg": jpeg(),
        "dokument.pdf": pdf(),
        "utf16_control.txt": b"\xff\xfe" + "  a\x01b  \r\n".encode("utf-16-le"),
        "utf8_control.txt": b"\xef\xbb\xbf  a\x1cb  \r\n",
    }


# Text that holds the controls text may hold: (before, after).
TEXT_FIXTURES = {
    "tabs.txt": (b"\tein\tzwei  \r\n\t\r\n\r\n\tdrei\r\n", b"ein\tzwei\r\n\r\ndrei\r\n"),
    "seiten.txt": (b"Seite 1\x0b  \r\n\x0cSeite 2    Ende\r\n", b"Seite 1\r\nSeite 2   Ende\r\n"),
    # Colour sequences stay whole, also at a line's start or end: ESC is content.
    "farbe.log": (b"Status: \x1b[32mOK\x1b[0m    fertig  \r\n\x1b[1mfett\r\n",
                  b"Status: \x1b[32mOK\x1b[0m   fertig\r\n\x1b[1mfett\r\n"),
    "dos.txt": (b"Zeile 1  \r\nZeile 2\r\n\x1a", b"Zeile 1\r\nZeile 2\r\n"),
    "klingel.txt": (b"  a\x07b\x08c  \r\n", b"a\x07b\x08c\r\n"),
    "utf16.txt": (b"\xff\xfe" + " \x1b[31mrot\x1b[0m\t    x \r\n\x1a".encode("utf-16-le"),
                  b"\xff\xfe" + "\x1b[31mrot\x1b[0m\t   x\r\n".encode("utf-16-le")),
}


# Not loadable, though no unit outside the text set: these stay failures.
UNLOADABLE = {
    "utf16_odd.txt": b"\xff\xfe" + "  a  \r\n".encode("utf-16-le") + b"\x41",
    "utf8_invalid.txt": b"\xef\xbb\xbf  a \xc3\x28  \r\n",
}


def worked_names(ctx, out):
    """The file names of the progress lines in the order written."""
    pat = re.escape(ctx.text('Bearbeite: "')) + rb'(.*?)"\.\.\.'
    return [os.path.basename(m.group(1).decode("cp1252" if ctx.windows else "utf-8", "surrogateescape")
                             .replace("\\", "/")) for m in re.finditer(pat, out)]


def test_binary_files_are_left_alone_and_text_with_controls_is_cleaned(ctx):
    binaries = binary_fixtures()
    for name, data in list(binaries.items()) + list(UNLOADABLE.items()):
        write(os.path.join(ctx.tmp, name), data)
    for name, (before, _) in TEXT_FIXTURES.items():
        write(os.path.join(ctx.tmp, name), before)
    # Fixtures without a NUL byte are among them, so the refusal is not only the old one.
    assert sum(1 for d in binaries.values() if 0 not in d) >= 4

    # No key waits: standard input is a terminal-less /dev/null here; the terminal test below
    # shows it on a real one.
    out, rc = ctx.run(["*.*"])
    assert rc == (0 if ctx.windows else 2)  # the unloadable files fail
    worked = worked_names(ctx, out)
    assert sorted(worked) == sorted(list(binaries) + list(UNLOADABLE) + list(TEXT_FIXTURES)), worked
    lines = []
    for name in worked:
        path = os.path.join(ctx.tmp, name)
        if name in binaries:
            lines.append(ctx.progress(path, NOT_TEXT))
        elif name in UNLOADABLE:
            lines.append(ctx.progress(path, "Fehler!") + ctx.text(LOAD_FAIL % ctx.win(path)))
        else:
            lines.append(ctx.progress(path, "OK."))
    want = ctx.scan_output(os.path.join(ctx.tmp, "*.*"), False, lines, len(worked), len(TEXT_FIXTURES))
    assert out == want, "\n%r\n%r" % (out, want)
    for name, data in UNLOADABLE.items():
        assert read(os.path.join(ctx.tmp, name)) == data, name
    for name, data in binaries.items():
        assert read(os.path.join(ctx.tmp, name)) == data, name
    for name, (_, after) in TEXT_FIXTURES.items():
        assert read(os.path.join(ctx.tmp, name)) == after, (name, read(os.path.join(ctx.tmp, name)))


def test_large_file_refused_by_its_first_bytes(ctx):
    # Large enough to be looked at in pieces before a load; the refused byte comes early and
    # the rest is untidy text that a rewrite would change.
    path = os.path.join(ctx.tmp, "gross.txt")
    data = b"abcdefgh\x02" + b"  Zeile    mit Leerzeichen  \r\n" * 80000
    assert len(data) > 2 << 20
    write(path, data)
    out, rc = ctx.run([ctx.win(path)])
    assert rc == 0
    want = ctx.scan_output(path, False, [ctx.progress(path, NOT_TEXT)], 1, 0)
    assert out == want, out
    assert read(path) == data


def test_binaries_on_a_terminal_get_their_lines_and_no_key_wait(ctx):
    """On a real terminal (tmux; under Wine its console), where a failure would wait for a key:
    one line per binary file, and the run ends by itself."""
    if shutil.which("tmux") is None:
        return "skip: no tmux"
    folder = os.path.join(ctx.tmp, "mappe")
    os.mkdir(folder)
    binaries = binary_fixtures()
    for name, data in binaries.items():
        write(os.path.join(folder, name), data)
    for name, (before, _) in TEXT_FIXTURES.items():
        write(os.path.join(folder, name), before)
    status_file = os.path.join(ctx.tmp, "status")
    command = " ".join(shlex.quote(part) for part in ctx.command([ctx.win(os.path.join(folder, "*.*"))]))
    if not ctx.windows:
        command = "%s %s" % (shlex.quote(ctx.exe), shlex.quote(os.path.join(folder, "*.*")))
    script = '%s; echo $? > %s; sleep 600' % (command, shlex.quote(status_file))
    tmux = Tmux()
    try:
        tmux("new-session", "-d", "-x", "200", "-y", "60", "-s", "rg", "env", "LANG=C.UTF-8", "sh", "-c", script)
        # No key is ever sent.
        status = int(wait_for("the end of the run", lambda: read_file(status_file), seconds=300))
        screen = tmux("capture-pane", "-p", "-J", "-S", "-", "-t", "rg").stdout
    finally:
        tmux.kill()
    assert status == 0, (status, screen)
    assert "(Taste)" not in screen, screen
    shown = [line for line in screen.splitlines() if line.endswith("..." + NOT_TEXT)]
    assert len(shown) == len(binaries), screen
    for name in binaries:
        assert sum(1 for line in shown if ('%s"...' % name) in line.replace("\\", "/")) == 1, (name, screen)
    assert "Es wurden %d Dateien ge\u00e4ndert." % len(TEXT_FIXTURES) in screen, screen
    for name, data in binaries.items():
        assert read(os.path.join(folder, name)) == data, name
