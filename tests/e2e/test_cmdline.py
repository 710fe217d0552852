"""The command line: help screen, switches, refusals and the resolved input mask."""
import os
import subprocess

NOTHING_FOUND = "Suche Dateien...\r\n\r\nEs wurden keine entsprechenden Dateien gefunden!\r\n"
NO_FILE = "Es muss eine Indatei oder Wildcards angegeben werden!\r\n"
DIRTY = b"  x    y  \r\n\r\n\r\nz \r\n\r\n"


def setup(ctx):
    """tmp/Daten (the current folder) with the folder Unter; a dirty file in tmp/Andere."""
    root = os.path.realpath(ctx.tmp)
    daten = os.path.join(root, "Daten")
    os.makedirs(os.path.join(daten, "Unter"))
    os.makedirs(os.path.join(root, "Andere"))
    with open(os.path.join(root, "Andere", "dirty.txt"), "wb") as f:
        f.write(DIRTY)
    return root, daten


def sep(ctx):
    return "\\" if ctx.windows else "/"


def dirty_arg(ctx):
    """The dirty file, relative to the current folder, in the platform's spelling."""
    return "..\\Andere\\dirty.txt" if ctx.windows else "../Andere/dirty.txt"


def check_dirty_untouched(root):
    with open(os.path.join(root, "Andere", "dirty.txt"), "rb") as f:
        assert f.read() == DIRTY


def test_help_switches_show_help_without_anything_else(ctx):
    root, daten = setup(ctx)
    if ctx.windows:
        lines = [["/?"], ["/h"], ["/H", "a.txt", "b.txt"], [dirty_arg(ctx), "/?"], ["/?", "/X"]]
    else:
        lines = [["-?"], ["-h"], ["--help"], ["--help", "a.txt", "b.txt"], [dirty_arg(ctx), "-?"], ["-?", "-X"]]
    for args in lines:
        out, rc = ctx.run(args, cwd=daten)
        assert rc == 0, args
        # Redirected output never pauses.
        assert out == ctx.banner() + ctx.help_screen(), (args, out)
    check_dirty_untouched(root)


def test_refused_command_lines_with_help(ctx):
    root, daten = setup(ctx)
    s = ctx.sw
    cases = [
        ([], NO_FILE),
        ([dirty_arg(ctx), s("x")], f'Der Parameter "{s("X")}" existiert nicht!\r\n'),
        ([s("V"), s("x"), s("?")], f'Der Parameter "{s("X")}" existiert nicht!\r\n'),
        ([dirty_arg(ctx), s("verbose")], f'Der Parameter "{s("Verbose")}" existiert nicht!\r\n'),
        ([s("vv")], f'Der Parameter "{s("Vv")}" existiert nicht!\r\n'),
    ]
    if ctx.windows:
        cases += [
            (["a.txt", "b.txt"], NO_FILE),  # POSIX takes several
            (["C:/Daten/a.txt"], 'Der Parameter "/Daten" existiert nicht!\r\n'),
            # One argument: what follows the slash belongs to the switch, blank included.
            (["/v " + dirty_arg(ctx)], 'Der Parameter "/V ' + dirty_arg(ctx) + '" existiert nicht!\r\n'),
        ]
    else:
        cases += [
            (["--"], NO_FILE),
            (["--Diff"], 'Der Parameter "--Diff" existiert nicht!\r\n'),
            (["--HELP"], 'Der Parameter "--HELP" existiert nicht!\r\n'),
        ]
    for args, message in cases:
        out, rc = ctx.run(args, cwd=daten)
        assert rc == ctx.status_of(out), args
        assert out == ctx.banner() + ctx.help_screen() + ctx.text(message), (args, out)
    check_dirty_untouched(root)


def test_accepted_arguments_and_their_mask(ctx):
    root, daten = setup(ctx)
    d = ctx.win(daten)
    p = ctx.win(root)
    q = sep(ctx)
    s = ctx.sw
    cases = [
        (["*.txt"], d + q + "*.txt", False),
        (["*.txt", s("v")], d + q + "*.txt", True),
        ([s("V"), "*.txt", s("V")], d + q + "*.txt", True),
        ([d], d + q + "*.*", False),
        ([d + q], d + q + "*.*", False),
        (["."], d + q + "*.*", False),
        (["Unter"], d + q + "Unter" + q + "*.*", False),
        ([".." + q + "Daten" + q + "a.txt"], d + q + "a.txt", False),
        ([d + q + "neu.txt"], d + q + "neu.txt", False),
        ([".."], p + q + "*.*", False),
    ]
    if ctx.windows:
        cases += [
            (["a.txt/v"], d + "\\a.txt", True),
            # Given as one argument; the blank in it does not hide the switch.
            (["a.txt /v"], d + "\\a.txt", True),
            (["-v"], d + "\\-v", False),
        ]
    else:
        cases += [
            (["my-notes.txt"], d + "/my-notes.txt", False),
            (["a.txt-v"], d + "/a.txt-v", False),
            (["--", "-v"], d + "/-v", False),
            (["-v", "--", "-h"], d + "/-h", True),
            (["C:\\Daten\\a.txt"], d + "/C:\\Daten\\a.txt", False),
        ]
    for args, mask, sub in cases:
        out, rc = ctx.run(args, cwd=daten)
        assert rc == 0, args
        expected = ctx.banner() + ctx.text(
            f'Indatei: "{mask}"\r\nUnterverzeichnisse: {"Ja" if sub else "Nein"}\r\n\r\n' + NOTHING_FOUND)
        assert out == expected, (args, out)
    check_dirty_untouched(root)


def test_drive_and_folder_refusals(ctx):
    root, daten = setup(ctx)
    p = ctx.win(root)
    q = sep(ctx)
    cases = [
        ([p + q + "Fehlt" + q + "*.txt"], f'Der Ordner "{p}{q}Fehlt{q}" existiert nicht!'),
        ([".." + q + "fehlt" + q + "x" + q + ".." + q + "*.txt", ctx.sw("v")],
         f'Der Ordner "{p}{q}fehlt{q}" existiert nicht!'),
        # A wildcard in a folder component is no folder, even where it would match one.
        ([p + q + "Da*" + q + "a.txt"], f'Der Ordner "{p}{q}Da*{q}" existiert nicht!'),
        # A file is no folder.
        ([".." + q + "Andere" + q + "dirty.txt" + q + "a.txt"],
         f'Der Ordner "{p}{q}Andere{q}dirty.txt{q}" existiert nicht!'),
    ]
    if not ctx.windows:
        # One argument: on POSIX the slash inside it is a delimiter, not a switch.
        cases += [(["a.txt /v"], f'Der Ordner "{ctx.win(daten)}/a.txt /" existiert nicht!')]
    if ctx.windows:
        cases += [
            (["Q:\\a.txt"], "Das Laufwerk Q: ist nicht betriebsbereit!"),
            (["q:\\Fehlt\\a.txt"], "Das Laufwerk Q: ist nicht betriebsbereit!"),
            (["\\\\server\\share\\*.log"], "Das Laufwerk \\\\SERVER\\SHARE ist nicht betriebsbereit!"),
        ]
    for args, message in cases:
        out, rc = ctx.run(args, cwd=daten)
        assert rc == ctx.status_of(out), args
        assert out == ctx.banner() + ctx.text(message + "\r\n"), (args, out)
    check_dirty_untouched(root)


def test_removed_current_folder_is_refused(ctx):
    if ctx.windows:
        return "skip: a current folder cannot be removed on Windows"
    root, daten = setup(ctx)
    gone = os.path.join(daten, "weg")
    os.mkdir(gone)
    with open(os.path.join(daten, "b.txt"), "wb") as f:
        f.write(DIRTY)
    # Without a current folder the mask has no folder part; it must not become the root.
    proc = subprocess.run(["sh", "-c", 'cd "$1" && rmdir "$1" && exec "$2" "*.txt" -V', "sh", gone, ctx.exe],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, timeout=60)
    assert proc.returncode == ctx.status_of(proc.stdout)
    assert proc.stdout == ctx.banner() + ctx.text('Der Ordner "./" existiert nicht!\r\n'), proc.stdout
    with open(os.path.join(daten, "b.txt"), "rb") as f:
        assert f.read() == DIRTY
