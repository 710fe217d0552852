"""POSIX arguments: each is a name as delivered, blanks and control characters included, and
several file arguments are each an input of its own, in order, with its own settings echo and
scan; one report for the whole run. A shell glob and xargs -0 hand them over."""
import os
import shutil
import subprocess

from files import read, write

DIRTY = b"  eins    zwei  \n\n\ndrei\n"
CLEANED = b"eins   zwei\n\ndrei\n"
NEAT = b"schon sauber\n"


def posix_only(ctx):
    return "skip: Windows takes exactly one file argument" if ctx.windows else None


def several_output(ctx, blocks, found, changed):
    """The whole output of a run over several inputs. A block is ("refused", message) or
    (mask, subfolders, [(path, outcome), ...]); an empty line stands between two blocks."""
    out = ctx.banner()
    search_open = False
    for i, block in enumerate(blocks):
        if i > 0:
            out += (ctx.nl if search_open else b"") + ctx.nl
            search_open = False
        if block[0] == "refused":
            out += ctx.text(block[1] + "\r\n")
            continue
        mask, sub, lines = block
        out += ctx.settings(mask, sub) + b"Suche Dateien..."
        if lines:
            out += ctx.nl + b"".join(ctx.progress(p, r) for p, r in lines)
        search_open = not lines
    if search_open and changed:
        out += ctx.nl
    return out + ctx.report(found, changed)


def test_each_argument_is_an_input_and_a_refused_one_does_not_stop_the_others(ctx):
    if posix_only(ctx):
        return posix_only(ctx)
    t = ctx.tmp
    write(os.path.join(t, "x.txt"), DIRTY)
    write(os.path.join(t, "z.txt"), NEAT)
    os.mkdir(os.path.join(t, "leer"))
    out, rc = ctx.run(["x.txt", "fehlt/y.txt", "leer/*.txt", "z.txt"])
    assert rc == ctx.status_of(out)
    want = ctx.banner() + (
        f'Indatei: "{t}/x.txt"\n'
        "Unterverzeichnisse: Nein\n"
        "\n"
        "Suche Dateien...\n"
        f'Bearbeite: "{t}/x.txt"...OK.\n'
        "\n"
        f'Der Ordner "{t}/fehlt/" existiert nicht!\n'
        "\n"
        f'Indatei: "{t}/leer/*.txt"\n'
        "Unterverzeichnisse: Nein\n"
        "\n"
        "Suche Dateien...\n"
        "\n"
        f'Indatei: "{t}/z.txt"\n'
        "Unterverzeichnisse: Nein\n"
        "\n"
        "Suche Dateien...\n"
        f'Bearbeite: "{t}/z.txt"...Belassen.\n'
        "\n"
        "Es wurde 1 Datei ge\u00e4ndert.\n").encode()
    assert out == want, out
    assert read(os.path.join(t, "x.txt")) == CLEANED
    assert read(os.path.join(t, "z.txt")) == NEAT


def test_endings_of_a_run_over_several_inputs(ctx):
    if posix_only(ctx):
        return posix_only(ctx)
    t = ctx.tmp
    write(os.path.join(t, "dirty.txt"), DIRTY)
    write(os.path.join(t, "neat.txt"), NEAT)
    dirty, neat, none, missing = (os.path.join(t, n) for n in ("dirty.txt", "neat.txt", "nichts.txt", "fehlt/a.txt"))
    refused = ("refused", f'Der Ordner "{t}/fehlt/" existiert nicht!')
    cases = [
        # arguments, blocks, found, changed
        ([dirty, none], [(dirty, False, [(dirty, "OK.")]), (none, False, [])], 1, 1),
        ([neat, none], [(neat, False, [(neat, "Belassen.")]), (none, False, [])], 1, 0),
        ([none, none], [(none, False, []), (none, False, [])], 0, 0),
        ([none, missing], [(none, False, []), refused], 0, 0),
        ([missing, neat], [refused, (neat, False, [(neat, "Belassen.")])], 1, 0),
        # The same file twice is two inputs: cleaned the first time, tidy the second.
        ([dirty, dirty], [(dirty, False, [(dirty, "OK.")]), (dirty, False, [(dirty, "Belassen.")])], 2, 1),
    ]
    for args, blocks, found, changed in cases:
        write(dirty, DIRTY)
        out, rc = ctx.run(args)
        assert rc == ctx.status_of(out), args
        assert out == several_output(ctx, blocks, found, changed), (args, out)
    # Every input refused: no report, as for one refused argument.
    out, rc = ctx.run([missing, missing])
    assert rc == ctx.status(failed=True)
    message = f'Der Ordner "{t}/fehlt/" existiert nicht!\r\n'
    assert out == ctx.banner() + ctx.text(message + "\r\n" + message), out


def test_an_unquoted_glob_expanded_by_the_shell(ctx):
    if posix_only(ctx):
        return posix_only(ctx)
    t = ctx.tmp
    for n in ("a.txt", "b.txt", "c.txt"):
        write(os.path.join(t, n), DIRTY if n != "b.txt" else NEAT)
    os.mkdir(os.path.join(t, "unten"))
    write(os.path.join(t, "unten", "u.txt"), DIRTY)
    # The switch may stand among the files; it holds for all of them.
    proc = subprocess.run(["sh", "-c", '"$0" *.txt -V unten', ctx.exe], cwd=t, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120,
                          env=dict(os.environ, LANG="C.UTF-8"))
    assert (proc.returncode, proc.stderr) == (0, b""), proc
    p = {n: os.path.join(t, n) for n in ("a.txt", "b.txt", "c.txt")}
    u = os.path.join(t, "unten", "u.txt")
    blocks = [(p["a.txt"], True, [(p["a.txt"], "OK.")]), (p["b.txt"], True, [(p["b.txt"], "Belassen.")]),
              (p["c.txt"], True, [(p["c.txt"], "OK.")]), (os.path.join(t, "unten", "*.*"), True, [(u, "OK.")])]
    assert proc.stdout == several_output(ctx, blocks, 4, 3), proc.stdout
    for n in ("a.txt", "c.txt"):
        assert read(p[n]) == CLEANED
    assert read(p["b.txt"]) == NEAT and read(u) == CLEANED


def test_names_from_xargs_minus_0(ctx):
    if posix_only(ctx):
        return posix_only(ctx)
    if shutil.which("xargs") is None:
        return "skip: no xargs"
    t = ctx.tmp
    names = ["mit blank.txt", "zwei\nzeilen.txt", "-strich.txt", "*.txt"]
    for n in names:
        write(os.path.join(t, n), DIRTY)
    listing = b"".join(os.path.join(t, n).encode() + b"\0" for n in names)
    proc = subprocess.run(["xargs", "-0", ctx.exe], cwd=t, input=listing, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=120, env=dict(os.environ, LANG="C.UTF-8"))
    assert (proc.returncode, proc.stderr) == (0, b""), proc
    shown = {n: os.path.join(t, n.replace("\n", "?")) for n in names}
    # "*.txt" is a pattern again: it finds all four files, now tidy but itself.
    star_lines = sorted(os.listdir(t))
    out = proc.stdout
    head = several_output(ctx, [(shown[n], False, [(shown[n], "OK.")]) for n in names[:3]], 3, 3)
    head = head[:head.rindex(ctx.report(3, 3))]
    assert out.startswith(head), out
    rest = out[len(head):]
    star = ctx.nl + ctx.settings(shown["*.txt"], False) + b"Suche Dateien..." + ctx.nl
    assert rest.startswith(star), rest
    worked = sorted(ctx.worked_files(rest))
    assert worked == sorted((os.path.join(t, n.replace("\n", "?")), "OK." if n == "*.txt" else "Belassen.")
                            for n in star_lines), worked
    assert rest.endswith(ctx.report(7, 4)), rest
    for n in names:
        assert read(os.path.join(t, n)) == CLEANED, n


# Names that differ from another only in a blank or tab at one end; ShownName shows a tab as '?'.
LOOKALIKES = ["x.txt", "x.txt ", " x.txt", "t.txt", "\tt.txt", "-v", "-v ", "Unter/a.txt", "Unter /a.txt"]


def shown(path):
    return path.replace("\t", "?")


def test_an_argument_names_the_file_as_delivered(ctx):
    # No blank or tab at an argument's ends is dropped, in the folder or in the name, after
    # "--" too: the file named is the one rewritten, and its lookalikes stay as they were.
    if posix_only(ctx):
        return "skip: the Windows command line trims its arguments"
    t = ctx.tmp
    os.mkdir(os.path.join(t, "Unter"))
    os.mkdir(os.path.join(t, "Unter "))
    cases = [
        # arguments, the mask shown, the files cleaned
        (["x.txt "], "x.txt ", ["x.txt "]),
        ([" x.txt"], " x.txt", [" x.txt"]),
        (["\tt.txt"], "\tt.txt", ["\tt.txt"]),
        (["--", "-v "], "-v ", ["-v "]),
        (["--", " x.txt"], " x.txt", [" x.txt"]),
        # The mask keeps its blank: only names that end in ".txt " match.
        (["*.txt "], "*.txt ", ["x.txt "]),
        (["Unter /a.txt"], "Unter /a.txt", ["Unter /a.txt"]),
        (["Unter ", "-V"], "Unter /*.*", ["Unter /a.txt"]),
    ]
    for args, mask, cleaned in cases:
        for n in LOOKALIKES:
            write(os.path.join(t, n), DIRTY)
        out, rc = ctx.run(args)
        assert rc == 0, args
        lines = [ctx.progress(shown(os.path.join(t, n)), "OK.") for n in cleaned]
        want = ctx.scan_output(shown(os.path.join(t, mask)), "-V" in args, lines, len(cleaned), len(cleaned))
        assert out == want, (args, out)
        for n in LOOKALIKES:
            assert read(os.path.join(t, n)) == (CLEANED if n in cleaned else DIRTY), (args, n)


def test_several_arguments_each_name_the_file_as_delivered(ctx):
    if posix_only(ctx):
        return posix_only(ctx)
    t = ctx.tmp
    os.mkdir(os.path.join(t, "Unter"))
    os.mkdir(os.path.join(t, "Unter "))
    for n in LOOKALIKES:
        write(os.path.join(t, n), DIRTY)
    args = ["x.txt ", "\tt.txt", "-V", "Unter /a.txt", "--", "-v ", " x.txt"]
    out, rc = ctx.run(args)
    assert rc == 0
    cleaned = ["x.txt ", "\tt.txt", "Unter /a.txt", "-v ", " x.txt"]
    blocks = [(shown(os.path.join(t, n)), True, [(shown(os.path.join(t, n)), "OK.")]) for n in cleaned]
    assert out == several_output(ctx, blocks, 5, 5), out
    for n in LOOKALIKES:
        assert read(os.path.join(t, n)) == (CLEANED if n in cleaned else DIRTY), n
