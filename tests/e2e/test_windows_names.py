"""Windows names as the walk finds them: each name names its own file.

Trailing dots and blanks, device names such as AUX or CON.TXT, a folder "sub.", folders and
start folders past MAX_PATH, and the \\\\?\\ forms a user may type. Every run's whole standard
output and every file's bytes are compared. The listing order under Wine is taken from the
output after it has been checked to be the expected set of lines.
"""
import contextlib
import os
import secrets
import subprocess

from files import read, snapshot, write

DIRTY = b"  eins    zwei  \r\n\r\n\r\n\tdrei\r\n  \r\n"
CLEANED = b"eins   zwei\r\n\r\ndrei\r\n"
NEAT = b"schon sauber\r\n"

# Names that GetFullPathNameW would turn into another file's name or into a device.
ODD_NAMES = ["x.txt.", "y.txt ", "aux", "con.txt", "nul.txt", "com1.log"]


WINDOWS_ONLY = "skip: names and path forms of Windows"


def expect_run(ctx, out, shown_mask, subfolders, outcomes):
    """Compares a whole run's output; outcomes: path as shown -> "OK." or "Belassen."."""
    starts = {}
    for shown in outcomes:
        starts[shown] = out.find(ctx.text('Bearbeite: "%s"...' % shown))
        assert starts[shown] >= 0, (shown, out)
    assert out.count(ctx.text("Bearbeite: ")) == len(outcomes), out
    order = sorted(outcomes, key=starts.get)
    lines = [ctx.text('Bearbeite: "%s"...%s\r\n' % (shown, outcomes[shown])) for shown in order]
    changed = sum(1 for r in outcomes.values() if r == "OK.")
    want = (ctx.banner() + ctx.text('Indatei: "%s"\r\n' % shown_mask)
            + ctx.text("Unterverzeichnisse: %s\r\n\r\n" % ("Ja" if subfolders else "Nein"))
            + b"Suche Dateien..." + (ctx.nl if outcomes else b"") + b"".join(lines)
            + ctx.report(len(outcomes), changed))
    assert out == want, "\n%r\n%r" % (out, want)


def odd_tree(root):
    """The odd names, each untidy, beside tidy files of the names they would be taken for."""
    os.makedirs(root)
    for name in ODD_NAMES:
        write(os.path.join(root, name), DIRTY)
    write(os.path.join(root, "x.txt"), NEAT)
    write(os.path.join(root, "y.txt"), NEAT)
    os.makedirs(os.path.join(root, "sub."))
    os.makedirs(os.path.join(root, "sub"))
    write(os.path.join(root, "sub.", "a.txt"), DIRTY)
    write(os.path.join(root, "sub", "a.txt"), NEAT)


def expect_odd_tree_cleaned(root):
    files = snapshot(root)
    want = {name: CLEANED for name in ODD_NAMES}
    want.update({"x.txt": NEAT, "y.txt": NEAT, os.path.join("sub.", "a.txt"): CLEANED,
                 os.path.join("sub", "a.txt"): NEAT})
    assert files == want, files


def test_walk_found_names_are_cleaned_as_the_files_they_are(ctx):
    if not ctx.windows:
        return WINDOWS_ONLY
    root = os.path.join(ctx.tmp, "d")
    odd_tree(root)
    out, rc = ctx.run(["d", "/V"])
    assert rc == 0, rc
    shown = ctx.win(root) + "\\"
    outcomes = {shown + name: "OK." for name in ODD_NAMES}
    outcomes.update({shown + "x.txt": "Belassen.", shown + "y.txt": "Belassen.",
                     shown + "sub.\\a.txt": "OK.", shown + "sub\\a.txt": "Belassen."})
    expect_run(ctx, out, shown + "*.*", True, outcomes)
    expect_odd_tree_cleaned(root)


def test_typed_long_form_keeps_its_names_as_typed(ctx):
    """\\\\?\\Z:\\... is echoed as typed, and a name with a trailing dot typed that way is that file."""
    if not ctx.windows:
        return WINDOWS_ONLY
    root = os.path.join(ctx.tmp, "d")
    odd_tree(root)
    typed = "\\\\?\\" + ctx.win(root)
    out, rc = ctx.run([typed, "/V"])
    assert rc == 0, rc
    outcomes = {typed + "\\" + name: "OK." for name in ODD_NAMES}
    outcomes.update({typed + "\\x.txt": "Belassen.", typed + "\\y.txt": "Belassen.",
                     typed + "\\sub.\\a.txt": "OK.", typed + "\\sub\\a.txt": "Belassen."})
    expect_run(ctx, out, typed + "\\*.*", True, outcomes)
    expect_odd_tree_cleaned(root)

    # One file named with its trailing dot: that file, not x.txt beside it.
    write(os.path.join(root, "x.txt."), DIRTY)
    out, rc = ctx.run([typed + "\\x.txt."])
    assert rc == 0, rc
    expect_run(ctx, out, typed + "\\x.txt.", False, {typed + "\\x.txt.": "OK."})
    assert read(os.path.join(root, "x.txt.")) == CLEANED
    assert read(os.path.join(root, "x.txt")) == NEAT


@contextlib.contextmanager
def wine_share(ctx, folder):
    """folder as the share \\\\SERVER\\daten: Wine finds shares in its prefix's dosdevices/unc.
    Yields the server's name, one of this run's own."""
    prefix = os.environ.get("RANDGLATT_WINEPREFIX") or os.path.join(
        os.path.dirname(os.path.dirname(os.path.abspath(ctx.wine))), "build", "wineprefix")
    server = "rg-" + secrets.token_hex(4)
    shares = os.path.join(prefix, "dosdevices", "unc", server)
    os.makedirs(shares)
    os.symlink(folder, os.path.join(shares, "daten"))
    try:
        yield server
    finally:
        os.unlink(os.path.join(shares, "daten"))
        os.rmdir(shares)


def test_names_on_a_share_in_both_forms(ctx):
    if not ctx.windows:
        return WINDOWS_ONLY
    root = os.path.join(ctx.tmp, "d")
    with wine_share(ctx, root) as server:
        for typed in ["\\\\%s\\daten" % server, "\\\\?\\UNC\\%s\\daten" % server]:
            odd_tree(root)
            out, rc = ctx.run([typed + "\\*.*", "/V"])
            assert rc == 0, rc
            outcomes = {typed + "\\" + name: "OK." for name in ODD_NAMES}
            outcomes.update({typed + "\\x.txt": "Belassen.", typed + "\\y.txt": "Belassen.",
                             typed + "\\sub.\\a.txt": "OK.", typed + "\\sub\\a.txt": "Belassen."})
            expect_run(ctx, out, typed + "\\*.*", True, outcomes)
            expect_odd_tree_cleaned(root)
            subprocess.run(["rm", "-rf", root], check=True)


def test_typed_long_forms_probe_their_drive(ctx):
    """The drive of \\\\?\\UNC\\server\\share\\... is the share, not \\\\?\\UNC; of \\\\?\\q:\\... the letter."""
    if not ctx.windows:
        return WINDOWS_ONLY
    cases = [
        ("\\\\?\\UNC\\rg-kein-server.invalid\\Freigabe\\Daten\\*.txt",
         "\\\\?\\UNC\\RG-KEIN-SERVER.INVALID\\FREIGABE"),
        ("\\\\?\\q:\\Daten\\a.txt", "\\\\?\\Q:"),
    ]
    for typed, drive in cases:
        out, rc = ctx.run([typed])
        assert rc == 0, rc
        want = ctx.banner() + ctx.text("Das Laufwerk %s ist nicht betriebsbereit!\r\n" % drive)
        assert out == want, "\n%r\n%r" % (out, want)


def deep_folder(base, total):
    """A chain of folders below base whose path is longer than total characters."""
    path = base
    i = 0
    while len(path) <= total:
        path = os.path.join(path, "%02d-" % i + "o" * 60)
        i += 1
    os.makedirs(path)
    return path


def test_folders_past_max_path_are_walked(ctx):
    if not ctx.windows:
        return WINDOWS_ONLY
    deep = deep_folder(os.path.join(ctx.tmp, "d"), 300)
    write(os.path.join(deep, "tief.txt"), DIRTY)
    write(os.path.join(deep, "x.txt."), DIRTY)
    write(os.path.join(ctx.tmp, "d", "oben.txt"), DIRTY)
    out, rc = ctx.run(["d", "/V"])
    assert rc == 0, rc
    shown = ctx.win(os.path.join(ctx.tmp, "d")) + "\\"
    expect_run(ctx, out, shown + "*.*", True,
               {shown + "oben.txt": "OK.", ctx.win(deep) + "\\tief.txt": "OK.",
                ctx.win(deep) + "\\x.txt.": "OK."})
    assert read(os.path.join(deep, "tief.txt")) == CLEANED
    assert read(os.path.join(deep, "x.txt.")) == CLEANED


def test_start_folder_past_max_path_is_accepted_and_walked(ctx):
    if not ctx.windows:
        return WINDOWS_ONLY
    deep = deep_folder(os.path.join(ctx.tmp, "d"), 300)
    write(os.path.join(deep, "a.txt"), DIRTY)
    write(os.path.join(deep, "b.txt"), NEAT)
    os.makedirs(os.path.join(deep, "unter"))
    write(os.path.join(deep, "unter", "c.txt"), DIRTY)
    for typed in [ctx.win(deep), ctx.win(deep) + "\\", "\\\\?\\" + ctx.win(deep)]:
        write(os.path.join(deep, "a.txt"), DIRTY)
        write(os.path.join(deep, "unter", "c.txt"), DIRTY)
        out, rc = ctx.run([typed, "/V"])
        assert rc == 0, rc
        shown = typed.rstrip("\\") + "\\"
        expect_run(ctx, out, shown + "*.*", True,
                   {shown + "a.txt": "OK.", shown + "b.txt": "Belassen.", shown + "unter\\c.txt": "OK."})
        assert read(os.path.join(deep, "a.txt")) == CLEANED
        assert read(os.path.join(deep, "unter", "c.txt")) == CLEANED
        assert read(os.path.join(deep, "b.txt")) == NEAT

    # A mask in a long folder that does not exist is refused by the folder test, as a short one.
    missing = ctx.win(deep) + "\\fehlt\\*.txt"
    out, rc = ctx.run([missing])
    assert rc == 0, rc
    want = ctx.banner() + ctx.text('Der Ordner "%s" existiert nicht!\r\n' % (ctx.win(deep) + "\\fehlt\\"))
    assert out == want, "\n%r\n%r" % (out, want)
