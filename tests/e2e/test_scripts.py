"""The switches for scripts (POSIX): the check and diff modes, the exit status of every mode,
quiet output, exclusion, and the filter. The diff is applied with patch and compared with what
a run writes."""
import os
import random
import re
import shutil
import stat
import subprocess
import sys

from files import read, snapshot, write

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
import gen  # noqa: E402  the benchmark's generator of untidy and tidy text

DIRTY = b"  eins    zwei  \n\n\n\ndrei\t\n"
CLEAN = b"eins   zwei\n\ndrei\n"
BAD_UTF8 = b"\xef\xbb\xbf  kaputt \xc3\x28  \n"
BINARY = b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR  \x01\x02"
WOULD = "W\u00fcrde ge\u00e4ndert."
NOT_TEXT = "Belassen (keine Textdatei)."


def posix_only(ctx):
    return "skip: switches for scripts are the POSIX build's" if ctx.windows else None


def tree_state(root):
    """Every entry below root with what a write would change: kind, bytes or link target, mode,
    inode and modification time."""
    state = {}
    for dirpath, dirs, names in os.walk(root):
        for n in dirs + names:
            p = os.path.join(dirpath, n)
            st = os.lstat(p)
            if stat.S_ISLNK(st.st_mode):
                what = ("link", os.readlink(p))
            elif stat.S_ISREG(st.st_mode):
                what = ("file", read(p))
            else:
                what = ("other", None)
            state[os.path.relpath(p, root)] = (what, st.st_mode, st.st_ino, st.st_mtime_ns)
    return state


def big_untidy(eol=b"\n"):
    """More than the size from which files are cleaned as they are read."""
    return b"".join(b"  Zeile %d    mit   Leerzeichen  " % i + eol for i in range(60000))


def mixed_tree(root):
    """A tree with every kind of file the tests know; returns the names a clean run changes."""
    os.makedirs(os.path.join(root, "sub", "tief"))
    files = {
        "dirty.txt": DIRTY,
        "crlf.txt": b" a \r\nb\r\n\r\n\r\n",
        "cr.txt": b"a  \rb\r",
        "tidy.txt": b"schon sauber\n",
        "tidy_breaks.txt": b"a\r\nb\nc",
        "utf8.txt": b"\xef\xbb\xbf  Gr\xc3\xbc\xc3\x9fe  \n",
        "utf16le.txt": b"\xff\xfe" + "  x  \r\n\r\n\r\ny".encode("utf-16-le"),
        "sub/utf16be.txt": b"\xfe\xff" + " z \n".encode("utf-16-be"),
        "sub/bild.png": BINARY,
        "sub/kaputt.txt": BAD_UTF8,
        "sub/gross.txt": big_untidy(),
        "sub/gross_binaer.txt": big_untidy() + b"\x01\n",
        "sub/tief/latin1.txt": b"  Gr\xfc\xdfe    \n",
        "sub/tief/nur_leer.txt": b" \n\t\n",
    }
    for name, data in files.items():
        write(os.path.join(root, name), data)
    os.chmod(os.path.join(root, "sub", "tief", "latin1.txt"), 0o444)
    os.link(os.path.join(root, "dirty.txt"), os.path.join(root, "sub", "hardlink.txt"))
    # A link inside the tree (its target is met under its own name), one out of it, one to nothing.
    os.symlink("../crlf.txt", os.path.join(root, "sub", "link.txt"))
    outside = os.path.join(os.path.dirname(root), "draussen.txt")
    write(outside, DIRTY)
    os.symlink(outside, os.path.join(root, "sub", "raus.txt"))
    os.symlink("nirgends.txt", os.path.join(root, "sub", "tot.txt"))
    changed = {"dirty.txt", "crlf.txt", "cr.txt", "utf8.txt", "utf16le.txt", "sub/utf16be.txt", "sub/gross.txt",
               "sub/tief/latin1.txt", "sub/tief/nur_leer.txt", "sub/hardlink.txt"}
    return changed


def lines_of(ctx, out):
    """(relative path, outcome) of every progress line, in order."""
    pat = re.escape(ctx.text('Bearbeite: "')) + rb'(.*?)"\.\.\.(.*?)\n'
    return [(m.group(1).decode("utf-8", "surrogateescape"), m.group(2).decode("utf-8"))
            for m in re.finditer(pat, out)]


def test_check_and_diff_leave_every_file_as_it_was(ctx):
    if posix_only(ctx):
        return posix_only(ctx)
    root = os.path.join(ctx.tmp, "baum")
    os.mkdir(root)
    changed = mixed_tree(root)
    before = tree_state(ctx.tmp)
    for mode in (["-n"], ["--check"], ["--diff"], ["--diff", "-q"]):
        out, err, rc = ctx.run_full(mode + [root, "-V"], cwd=root)
        messages = err if "--diff" in mode else out
        assert rc == 2, (mode, rc)  # the file that cannot be loaded
        assert tree_state(ctx.tmp) == before, mode
        lines = lines_of(ctx, messages)
        got = {}
        for path, outcome in lines:
            got[os.path.relpath(path, root)] = outcome
        if "-q" in mode:
            want = {n: WOULD for n in changed}
            want["sub/kaputt.txt"] = "Fehler!"
        else:
            want = {n: WOULD for n in changed}
            want.update({"tidy.txt": "Belassen.", "tidy_breaks.txt": "Belassen.", "sub/bild.png": NOT_TEXT,
                         "sub/gross_binaer.txt": NOT_TEXT, "sub/kaputt.txt": "Fehler!",
                         "sub/link.txt": "Belassen (Verweis, Ziel wird direkt bearbeitet).",
                         "sub/raus.txt": "Belassen (Verweis nach au\u00dferhalb)."})
        assert got == want, (mode, got)
        assert messages.endswith(ctx.text("Es w\u00fcrden %d Dateien ge\u00e4ndert.\r\n" % len(changed))), messages
        if "--diff" in mode:
            # Nothing but the diff on the standard output; the UTF-16 texts named in one line each.
            assert b"Bearbeite" not in out and b"Es w" not in out
            for name in ("utf16le.txt", "sub/utf16be.txt"):
                assert out.count(b"UTF-16-Text, ohne Diff: " + name.encode() + b"\n") == 1, out[:500]
            headers = re.findall(rb"^\+\+\+ (.*)\t$", out, re.M)
            assert sorted(h.decode() for h in headers) == sorted(changed - {"utf16le.txt", "sub/utf16be.txt"})
        else:
            assert err == b""


def run_tree(ctx, root, args):
    out, err, rc = ctx.run_full(args + [root, "-V"], cwd=root)
    return out, err, rc


def test_exit_status_of_every_mode(ctx):
    if posix_only(ctx):
        return posix_only(ctx)
    # Each situation as a tree; the status for a run, -q, -n and --diff.
    situations = {
        "nothing to do": ({"a.txt": CLEAN, "b.png": BINARY}, (0, 0, 0, 0)),
        "something to do": ({"a.txt": DIRTY, "b.txt": CLEAN}, (0, 0, 1, 1)),
        "a failure": ({"a.txt": BAD_UTF8, "b.txt": CLEAN}, (2, 2, 2, 2)),
        "both": ({"a.txt": BAD_UTF8, "b.txt": DIRTY}, (2, 2, 2, 2)),
        "nothing found": ({}, (0, 0, 0, 0)),
    }
    modes = ([], ["-q"], ["-n"], ["--diff"])
    for what, (files, statuses) in situations.items():
        for mode, want in zip(modes, statuses):
            root = os.path.join(ctx.tmp, "s-" + what.replace(" ", "_") + "".join(mode))
            os.mkdir(root)
            for name, data in files.items():
                write(os.path.join(root, name), data)
            out, err, rc = run_tree(ctx, root, mode)
            assert rc == want, (what, mode, rc, out, err)
    # A refused argument fails the run, also beside one that is done; the help is no failure.
    x = os.path.join(ctx.tmp, "x.txt")
    for args, want, after in [(["-x", "x.txt"], 2, DIRTY), (["fehlt/x.txt"], 2, DIRTY),
                              (["x.txt", "fehlt/x.txt"], 2, CLEAN), (["-n", "x.txt", "fehlt/x.txt"], 2, DIRTY),
                              ([], 2, DIRTY), (["--exclude"], 2, DIRTY), (["-H"], 0, DIRTY),
                              (["--help", "-n"], 0, DIRTY), (["-n", "x.txt"], 1, DIRTY), (["x.txt"], 0, CLEAN)]:
        write(x, DIRTY)
        out, err, rc = ctx.run_full(args)
        assert rc == want, (args, rc, out, err)
        assert read(x) == after, args


def random_text(rng):
    """An untidy or tidy text from the benchmark's lines, with line breaks of every kind, perhaps
    no break at the end, perhaps a UTF-8 mark or Latin-1 bytes."""
    eol = rng.choice([b"\n", b"\r\n", b"\r", None])
    lines = []
    for _ in range(rng.randint(0, 40)):
        line = gen.untidy_line(rng) if rng.random() < 0.5 else (gen.tidy_line(rng) or "")
        if rng.random() < 0.05:
            lines.extend([""] * rng.randint(1, 4))
        lines.append(line)
    data = b""
    for line in lines:
        data += line.encode("utf-8") + (eol or rng.choice([b"\n", b"\r\n", b"\r"]))
    if data and rng.random() < 0.3:
        data = data.rstrip(b"\r\n")
    if rng.random() < 0.1:
        data = b"\xef\xbb\xbf" + data
    elif rng.random() < 0.1:
        data = data.replace(b"e", b"\xe9")
    if rng.random() < 0.05:
        data = b"  \n\t\n" + data + b" \t \n\n\n"
    return data


def test_diff_applied_by_patch_gives_what_a_run_writes(ctx):
    if posix_only(ctx):
        return posix_only(ctx)
    if shutil.which("patch") is None:
        return "skip: no patch"
    rng = random.Random(29)
    a, b = os.path.join(ctx.tmp, "a"), os.path.join(ctx.tmp, "b")
    names = ["datei %04d.txt" % i if i % 7 == 0 else "d%d/f%04d.txt" % (i % 13, i) for i in range(3000)]
    for name in names:
        data = random_text(rng)
        for root in (a, b):
            os.makedirs(os.path.dirname(os.path.join(root, name)), exist_ok=True)
            write(os.path.join(root, name), data)
    # A large file, cleaned as it is read by the run, and in memory for the diff; a link the run
    # follows (its target's name is not in the mask), whose target the diff names.
    big = big_untidy(b"\r\n") + b"Ende   "
    for root in (a, b):
        write(os.path.join(root, "gross.txt"), big)
        os.mkdir(os.path.join(root, "links"))
        write(os.path.join(root, "links", "ziel.dat"), DIRTY)
        os.symlink("ziel.dat", os.path.join(root, "links", "zeiger.txt"))
    before = snapshot(a)

    diff, err, rc = ctx.run_full(["--diff", "-V", "*.txt"], cwd=a)
    assert rc == 1, (rc, err[-500:])
    assert snapshot(a) == before, "the diff mode wrote"
    out, rc = ctx.run(["-V", "*.txt"], cwd=b)
    assert rc == 0
    written = snapshot(b)
    assert written != before
    # Every file the run changed has its diff, and no other.
    changed = sorted(n for n in written if written[n] != before[n])
    headers = sorted(h.decode() for h in re.findall(rb"^\+\+\+ (.*)\t$", diff, re.M))
    assert headers == changed, set(headers) ^ set(changed)

    patch = subprocess.run(["patch", "-p0", "--quiet", "--batch", "--no-backup-if-mismatch"], cwd=a, input=diff,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600)
    assert patch.returncode == 0, patch.stdout[-2000:]
    patched = snapshot(a)
    wrong = [n for n in written if patched.get(n) != written[n]]
    assert not wrong, (wrong[:5], [(patched.get(n), written[n]) for n in wrong[:2]])
    assert set(patched) == set(written), set(patched) ^ set(written)


def test_quiet_output(ctx):
    if posix_only(ctx):
        return posix_only(ctx)
    d = ctx.tmp
    write(os.path.join(d, "a.txt"), DIRTY)
    write(os.path.join(d, "b.txt"), CLEAN)
    write(os.path.join(d, "c.png"), BINARY)
    write(os.path.join(d, "d.txt"), BAD_UTF8)
    out, err, rc = ctx.run_full(["-q", os.path.join(d, "a.txt"), os.path.join(d, "b.txt"), os.path.join(d, "c.png"),
                                 os.path.join(d, "d.txt")])
    assert rc == 2
    want = ctx.progress(os.path.join(d, "a.txt"), "OK.") + ctx.progress(os.path.join(d, "d.txt"), "Fehler!") \
        + ctx.text('Die Datei "%s" konnte nicht geladen werden, (Taste)...\r\n' % os.path.join(d, "d.txt")) \
        + ctx.text("Es wurde 1 Datei ge\u00e4ndert.\r\n")
    assert out == want, out
    assert err == b""
    assert read(os.path.join(d, "a.txt")) == CLEAN
    # Nothing to do: the report alone; with the check, the lines of what would change.
    out, err, rc = ctx.run_full(["--quiet", os.path.join(d, "a.txt"), os.path.join(d, "b.txt")])
    assert (out, rc) == (ctx.text("Es wurden 0 Dateien ge\u00e4ndert.\r\n"), 0), out
    write(os.path.join(d, "a.txt"), DIRTY)
    out, err, rc = ctx.run_full(["-q", "-n", "a.txt", "b.txt", "d.txt"])
    assert (out, rc) == (ctx.progress(os.path.join(d, "a.txt"), WOULD)
                         + ctx.progress(os.path.join(d, "d.txt"), "Fehler!")
                         + ctx.text('Die Datei "%s" konnte nicht geladen werden, (Taste)...\r\n'
                                    % os.path.join(d, "d.txt"))
                         + ctx.text("Es w\u00fcrde 1 Datei ge\u00e4ndert.\r\n"), 2), out
    # Nothing found.
    out, err, rc = ctx.run_full(["-q", "*.nix"])
    assert (out, rc) == (ctx.text("Es wurden keine entsprechenden Dateien gefunden!\r\n"), 0), out


def test_filter_on_every_encoding_and_on_what_is_not_text(ctx):
    if posix_only(ctx):
        return posix_only(ctx)
    le = lambda s: s.encode("utf-16-le")  # noqa: E731
    be = lambda s: s.encode("utf-16-be")  # noqa: E731
    # input, output, exit status, message on the error output
    cases = [
        (DIRTY, CLEAN, 0, b""),
        (b" a \r\n\r\n\r\nb", b"a\r\n\r\nb\r\n", 0, b""),
        (b"a  \rb", b"a\rb\r", 0, b""),
        (b"\xef\xbb\xbf \xc3\xa4  \n", b"\xef\xbb\xbf\xc3\xa4\n", 0, b""),
        (b"\xff\xfe" + le("  x    y \r\n\r\n\r\nz"), b"\xff\xfe" + le("x   y\r\n\r\nz\r\n"), 0, b""),
        (b"\xfe\xff" + be(" x\n"), b"\xfe\xff" + be("x\n"), 0, b""),
        (b"  Gr\xfc\xdfe \n", b"Gr\xfc\xdfe\n", 0, b""),
        (b"schon\nsauber", b"schon\nsauber", 0, b""),
        (b"", b"", 0, b""),
        (b" \n\t\n", b"", 0, b""),
        # Passed through byte for byte, with status 2.
        (BINARY, BINARY, 2, ctx.text("Standardeingabe: Belassen (keine Textdatei).\r\n")),
        (b"  a\x00b  \n", b"  a\x00b  \n", 2, ctx.text("Standardeingabe: Belassen (keine Textdatei).\r\n")),
        (BAD_UTF8, BAD_UTF8, 2, ctx.text("Die Standardeingabe konnte nicht geladen werden!\r\n")),
        (b"\xff\xfe" + le(" a ") + b"Q", b"\xff\xfe" + le(" a ") + b"Q", 2,
         ctx.text("Die Standardeingabe konnte nicht geladen werden!\r\n")),
    ]
    for data, want, status, message in cases:
        out, err, rc = ctx.run_full(["-"], input=data)
        assert (out, rc, err) == (want, status, message), (data, out, rc, err)
        # The same as a run writes into a file of those bytes.
        path = os.path.join(ctx.tmp, "f.txt")
        write(path, data)
        ctx.run([path])
        assert read(path) == want, data
    # A large text, and the switches that go with the filter.
    big = big_untidy()
    out, err, rc = ctx.run_full(["-q", "-"], input=big)
    write(os.path.join(ctx.tmp, "g.txt"), big)
    ctx.run([os.path.join(ctx.tmp, "g.txt")])
    assert (out, err, rc) == (read(os.path.join(ctx.tmp, "g.txt")), b"", 0)
    # "--" makes "-" a file name; the filter takes no file.
    out, err, rc = ctx.run_full(["-", "a.txt"], input=DIRTY)
    assert rc == 2 and out == b"" and b"Der Filter" in err, (out, err)
    write(os.path.join(ctx.tmp, "-"), DIRTY)
    out, err, rc = ctx.run_full(["--", "-"], input=b"")
    assert rc == 0 and read(os.path.join(ctx.tmp, "-")) == CLEAN, out


def test_exclusion_of_files_and_folders(ctx):
    if posix_only(ctx):
        return posix_only(ctx)
    root = os.path.join(ctx.tmp, "projekt")
    names = ["a.txt", "lib.min.js", "node_modules/x.txt", "node_modules/tief/y.txt", "src/b.txt",
             "src/node_modules/z.txt", "src/vendor/c.txt", "vendor/d.txt", "docs/vendor.txt", "src/x.min.js"]
    for n in names:
        os.makedirs(os.path.dirname(os.path.join(root, n)), exist_ok=True)
        write(os.path.join(root, n), DIRTY)
    before = snapshot(root)
    cases = [
        (["--exclude", "node_modules"], {"node_modules/x.txt", "node_modules/tief/y.txt", "src/node_modules/z.txt"}),
        (["--exclude=*.min.js", "--exclude", "vendor*"],
         {"lib.min.js", "src/x.min.js", "src/vendor/c.txt", "vendor/d.txt", "docs/vendor.txt"}),
        # With a '/', a path below the start folder: only that one.
        (["--exclude", "src/vendor"], {"src/vendor/c.txt"}),
        (["--exclude", "./vendor/"], {"vendor/d.txt"}),
        (["--exclude", "node_modules/"], {"node_modules/x.txt", "node_modules/tief/y.txt"}),
        (["--exclude", "src/*"], {"src/b.txt", "src/node_modules/z.txt", "src/vendor/c.txt", "src/x.min.js"}),
        (["--exclude", "?.txt"],
         {"a.txt", "src/b.txt", "node_modules/x.txt", "node_modules/tief/y.txt", "src/node_modules/z.txt",
          "src/vendor/c.txt", "vendor/d.txt"}),
    ]
    for args, excluded in cases:
        for n, data in before.items():
            write(os.path.join(root, n), data)
        out, rc = ctx.run(["-q", "-V", "."] + args, cwd=root)
        assert rc == 0, (args, out)
        worked = {os.path.relpath(p, root) for p, _ in lines_of(ctx, out)}
        assert worked == set(names) - excluded, (args, worked)
        for n in names:
            assert read(os.path.join(root, n)) == (DIRTY if n in excluded else CLEAN), (args, n)
    # A named file is excluded too (a hook hands over every staged file).
    write(os.path.join(root, "lib.min.js"), DIRTY)
    write(os.path.join(root, "a.txt"), DIRTY)
    out, rc = ctx.run(["-q", "--exclude", "*.js", "lib.min.js", "a.txt"], cwd=root)
    assert lines_of(ctx, out) == [(os.path.join(root, "a.txt"), "OK.")] and rc == 0, out
    assert read(os.path.join(root, "lib.min.js")) == DIRTY


def test_diff_of_a_file_too_large_to_hold_is_named_in_one_line(ctx):
    if posix_only(ctx):
        return posix_only(ctx)
    # Up to 16 MiB and 1,048,576 lines (as the cleaning cuts them) a diff; beyond, the file is
    # named, its memory never taken (a text of short lines would take many times its size).
    limit, lines = 16 << 20, 1 << 20
    d = os.path.join(ctx.tmp, "d")
    os.mkdir(d)
    # name, text, diffed
    cases = [
        ("genau.txt", (b"x" * 62 + b" \n") * (limit // 64), True),
        ("ueber.txt", (b"x" * 62 + b" \n") * (limit // 64) + b"x", False),
        ("sehr gross.txt", b"x  \n" * (3 * limit // 4), False),
        ("zeilen.txt", b"a \n" * lines, True),
        ("crlf zeilen.txt", b"a \r\n" * lines, True),
        ("mehr zeilen.txt", b"a \r" * (lines + 1), False),
    ]
    for name, data, _ in cases:
        write(os.path.join(d, name), data)
    before = snapshot(d)
    for name, data, diffed in cases:
        out, err, rc = ctx.run_full(["--diff", "-q", name], cwd=d)
        assert rc == 1 and snapshot(d) == before, (name, rc, err)
        assert err == ctx.progress(os.path.join(d, name), WOULD) + ctx.text("Es w\u00fcrde 1 Datei ge\u00e4ndert.\r\n")
        if diffed:
            assert out.startswith(b"--- %s\t\n+++ %s\t\n@@ -1," % (name.encode(), name.encode())), out[:200]
        else:
            assert out == "Zu gro\u00df f\u00fcr einen Diff: ".encode() + name.encode() + b"\n", out[:200]


def test_exclusion_holds_for_links_and_full_paths(ctx):
    if posix_only(ctx):
        return posix_only(ctx)
    root = os.path.join(ctx.tmp, "projekt")
    for n in ("a.txt", "vendor/ziel.dat", "vendor/v.txt", "src/vendor/w.txt"):
        os.makedirs(os.path.dirname(os.path.join(root, n)), exist_ok=True)
        write(os.path.join(root, n), DIRTY)
    # A link the walk follows (its target's name is not in the mask) into an excluded folder.
    os.symlink("vendor/ziel.dat", os.path.join(root, "zeiger.txt"))
    outside = "Belassen (Verweis nach au\u00dferhalb)."
    # pattern, the outcome of every file that gets a line
    cases = [
        ("vendor", {"a.txt": WOULD, "zeiger.txt": outside}),
        ("vendor/ziel.dat", {"a.txt": WOULD, "zeiger.txt": outside, "vendor/v.txt": WOULD,
                             "src/vendor/w.txt": WOULD}),
        # A full path is the path below the start folder written out.
        (os.path.join(root, "vendor"), {"a.txt": WOULD, "zeiger.txt": outside, "src/vendor/w.txt": WOULD}),
        (os.path.join(root, "*", "vendor") + "/", {"a.txt": WOULD, "zeiger.txt": WOULD, "vendor/v.txt": WOULD}),
        (os.path.join(root, "a.txt"), {"zeiger.txt": WOULD, "vendor/v.txt": WOULD, "src/vendor/w.txt": WOULD}),
        # In a path, '*' matches across '/': every vendor below the top level.
        ("*/vendor", {"a.txt": WOULD, "zeiger.txt": WOULD, "vendor/v.txt": WOULD}),
    ]
    before = snapshot(root)
    for pattern, want in cases:
        out, rc = ctx.run(["-n", "-V", "*.txt", "--exclude", pattern], cwd=root)
        got = {os.path.relpath(p, root): outcome for p, outcome in lines_of(ctx, out)}
        assert (got, rc) == (want, 1), (pattern, got, rc)
        assert snapshot(root) == before
    # What the check says, a run does: the excluded target stays as it was.
    out, rc = ctx.run(["-V", "*.txt", "--exclude", "vendor"], cwd=root)
    assert rc == 0 and read(os.path.join(root, "vendor", "ziel.dat")) == DIRTY, out


def test_exclusion_of_named_files_by_their_folders(ctx):
    if posix_only(ctx):
        return posix_only(ctx)
    # As a commit hook hands over the staged files: paths below the current folder, whose folders
    # count as a walk from there would meet them.
    root = os.path.join(ctx.tmp, "repo")
    names = ["a.txt", "vendor/e.txt", "src/vendor/c.txt", "src/b.txt"]
    for n in names:
        os.makedirs(os.path.dirname(os.path.join(root, n)), exist_ok=True)
    cases = [
        ("vendor/*", {"vendor/e.txt"}),
        ("vendor", {"vendor/e.txt", "src/vendor/c.txt"}),
        ("src/vendor/", {"src/vendor/c.txt"}),
        ("./src", {"src/vendor/c.txt", "src/b.txt"}),
        ("s?c", {"src/vendor/c.txt", "src/b.txt"}),
        (os.path.join(root, "src"), {"src/vendor/c.txt", "src/b.txt"}),
        ("src/b.txt", {"src/b.txt"}),
        ("e.txt", {"vendor/e.txt"}),
        ("rep*", set()),  # the current folder's own name is no folder on the way
    ]
    for pattern, excluded in cases:
        for n in names:
            write(os.path.join(root, n), DIRTY)
        out, rc = ctx.run(["-q", "--exclude", pattern, "--"] + names, cwd=root)
        worked = [os.path.relpath(p, root) for p, _ in lines_of(ctx, out)]
        assert (worked, rc) == ([n for n in names if n not in excluded], 0), (pattern, worked, rc)
        for n in names:
            assert read(os.path.join(root, n)) == (DIRTY if n in excluded else CLEAN), (pattern, n)
    # A start folder on an excluded way is excluded as the files named in it are.
    for args, worked_want in [(["vendor/*.txt", "--exclude", "vendor"], []),
                              (["-V", "src", "--exclude", "src"], []),
                              (["-V", "./src/", "--exclude", "./src"], []),
                              (["-V", "src", "--exclude", "vendor"], ["src/b.txt"]),
                              (["src/*.txt", "--exclude", "src/vendor"], ["src/b.txt"]),
                              (["-V", "src/vendor", "--exclude", "src/vendor/"], [])]:
        for n in names:
            write(os.path.join(root, n), DIRTY)
        out, rc = ctx.run(["-q", "-n"] + args, cwd=root)
        worked = [os.path.relpath(p, root) for p, _ in lines_of(ctx, out)]
        assert (worked, rc) == (worked_want, 1 if worked_want else 0), (args, worked, rc, out)


def test_filter_passes_a_long_input_that_is_not_text_through_in_bounded_memory(ctx):
    if posix_only(ctx):
        return posix_only(ctx)
    if ctx.sanitized or shutil.which("prlimit") is None:
        return "skip: an address space limit needs a build without sanitizers, and prlimit"
    # Ten times the address space the program may take: it cannot be held, only passed on.
    limit = 64 << 20
    size = 10 * limit
    # Binary from its start, and a text with a byte that is not text far into it: what came
    # before that byte passes as well.
    cases = {"binaer": BINARY, "spaet": big_untidy() * 4 + b"\x00"}
    out_path = os.path.join(ctx.tmp, "aus")
    for name, start in cases.items():
        source = os.path.join(ctx.tmp, name)
        with open(source, "wb") as f:
            f.write(start)
            f.truncate(size)
        with open(out_path, "wb") as out:
            # Through a pipe, whose length the program cannot know beforehand.
            cmd = ["sh", "-c", 'cat "$0" | prlimit --as=%d "$1" -' % (limit * 4), source, ctx.exe]
            proc = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.PIPE, timeout=600)
        message = "Standardeingabe: Belassen (keine Textdatei).\r\n"
        assert (proc.returncode, proc.stderr) == (2, ctx.text(message)), (name, proc.returncode, proc.stderr)
        assert os.path.getsize(out_path) == size, source
        with open(out_path, "rb") as got, open(source, "rb") as want:
            for _ in range(size // (1 << 20)):
                assert got.read(1 << 20) == want.read(1 << 20), source


def test_diff_of_files_with_names_and_texts_a_diff_finds_hard(ctx):
    if posix_only(ctx):
        return posix_only(ctx)
    tools = [t for t in ("patch", "git") if shutil.which(t)]
    if not tools:
        return "skip: neither patch nor git"
    # name (bytes), text; "lead.txt" and "trail.txt" are tidy decoys a name cut wrong would hit.
    files = [
        (b" lead.txt", b"a  \n"), (b"lead.txt", b"tidy\n"), (b"trail.txt ", b"a  \r\nb"), (b"trail.txt", b"tidy\n"),
        (b"  ", b" \n\t\n"), (b"sub / inner .txt", b"\n\nanfang  \n"), (b"-strich.txt", b"a\rb  \r"),
        (b"a/x.txt", b"x \n"), (b"b/x.txt", b"x\r\ny \n\n\n"), (b"tab\there", b"a \n"), (b"zeile\nneu", b"a \n"),
        (b"back\\slash", b"a \n"), (b'"anf"uehrung', b"a \n"), (b"roh\xff\xfe.txt", b"  Gr\xfc\xdfe  "),
        (b"x 2020-01-01 10:00:00 +0000", b"a \n"), (b"leer.txt", b"   "),
    ]
    trees = {k: os.path.join(ctx.tmp, k) for k in ("diff", "run", "patch", "git")}
    for root in trees.values():
        for name, data in files:
            path = os.path.join(os.fsencode(root), name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
    before = snapshot(trees["diff"])
    diff, err, rc = ctx.run_full(["--diff", "-q", "-V", "*"], cwd=trees["diff"])
    assert rc == 1 and snapshot(trees["diff"]) == before, (rc, err)
    out, rc = ctx.run(["-q", "-V", "*"], cwd=trees["run"])
    assert rc == 0, out
    written = snapshot(trees["run"])
    assert written != before
    commands = {"patch": ["patch", "-p0", "--batch", "--no-backup-if-mismatch"], "git": ["git", "apply", "-p0"]}
    for tool in tools:
        proc = subprocess.run(commands[tool], cwd=trees[tool], input=diff, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=120)
        assert proc.returncode == 0, (tool, proc.stdout)
        got = snapshot(trees[tool])
        assert got == written, (tool, {n: (got.get(n), written.get(n)) for n in set(got) | set(written)
                                       if got.get(n) != written.get(n)})


def test_exit_status_when_the_output_cannot_be_written(ctx):
    if posix_only(ctx):
        return posix_only(ctx)
    # The lines cannot be written, nor the handler's report of that: a failure, never success,
    # and in the check modes never 1, "something would change".
    write(os.path.join(ctx.tmp, "dirty.txt"), DIRTY)
    write(os.path.join(ctx.tmp, "tidy.txt"), CLEAN)
    cases = [(["tidy.txt"], 1), (["-q", "tidy.txt"], 1), (["-H"], 1), (["-n", "tidy.txt"], 2),
             (["-n", "-q", "tidy.txt"], 2), (["--check", "dirty.txt"], 2), (["-q", "-n", "dirty.txt"], 2),
             (["-n", "-H"], 2)]
    for args, status in cases:
        with open("/dev/full", "wb") as full:
            proc = subprocess.run(ctx.command(args), executable=ctx.exe, cwd=ctx.tmp, stdin=subprocess.DEVNULL,
                                  stdout=full, stderr=subprocess.PIPE, timeout=60)
        assert proc.returncode == status, (args, proc.returncode, proc.stderr)
        assert b"EInOutError" in proc.stderr, (args, proc.stderr)
    assert read(os.path.join(ctx.tmp, "dirty.txt")) == DIRTY
