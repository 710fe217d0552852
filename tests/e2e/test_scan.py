"""The folder scan: which files a mask selects, in one folder or a whole tree, and in which order.

The file system's listing order is not fixed, so the expected output is built from the order
the program reports after that order has been checked against the walk's rules: every file of
the set exactly once, a folder's own files first, each subfolder complete before the next. On
POSIX the listing order is known (readdir, as os.listdir gives it) and is compared too.
"""
import fnmatch
import os
import stat
import subprocess

from files import snapshot

DIRTY = b"  eins    zwei  \r\n\r\n\r\n\tdrei\r\n  \r\n"
CLEANED = b"eins   zwei\r\n\r\ndrei\r\n"
NEAT = b"schon sauber\r\n"

# The worked example: listings b.txt, Alt, a.txt, Neu, c.doc; Alt: x.txt, Tief; Alt/Tief: y.txt;
# Neu: z.txt. Created in that order, so that a file system that lists in creation order
# delivers it as shown.
EXAMPLE = [
    ("b.txt", DIRTY), ("Alt/", None), ("a.txt", NEAT), ("Neu/", None), ("c.doc", DIRTY),
    ("Alt/x.txt", DIRTY), ("Alt/Tief/", None), ("Alt/Tief/y.txt", NEAT), ("Neu/z.txt", DIRTY),
]


def make_tree(root, entries):
    for rel, data in entries:
        path = os.path.join(root, rel)
        if data is None:
            os.makedirs(path, exist_ok=True)
        else:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)


def result_of(data):
    return "Belassen." if data == NEAT else "OK."


def check_walk_order(order):
    """Depth first, pre-order: for every folder, the files below it form one block in which the
    folder's own files come first."""
    folders = {""} if order else set()
    for rel in order:
        parts = rel.split("/")[:-1]
        for i in range(1, len(parts) + 1):
            folders.add("/".join(parts[:i]))
    for folder in folders:
        prefix = folder + "/" if folder else ""
        below = [i for i, rel in enumerate(order) if rel.startswith(prefix)]
        assert below == list(range(below[0], below[-1] + 1)), (
            "the files below %r are not one block: %r" % (folder, order))
        own = [i for i in below if "/" not in order[i][len(prefix):]]
        assert own == below[:len(own)], "%r: own files after a subfolder's: %r" % (folder, order)


def listing_order(root, mask, subfolders):
    """The order of work as the POSIX build's readdir listings give it: a folder's matching
    regular files (links followed), then its subfolders (never a link to one); every folder once."""
    order, seen = [], set()

    def walk(folder):
        st = os.stat(folder)
        if (st.st_dev, st.st_ino) in seen:
            return
        seen.add((st.st_dev, st.st_ino))
        names = os.listdir(folder)
        for n in names:
            if ((mask == "*.*" or fnmatch.fnmatchcase(n, mask))
                    and os.path.isfile(os.path.join(folder, n))):
                order.append(os.path.relpath(os.path.join(folder, n), root))
        if subfolders:
            for n in names:
                p = os.path.join(folder, n)
                if os.path.isdir(p) and not os.path.islink(p):
                    walk(p)

    walk(root)
    return order


def run_scan(ctx, args, mask, subfolders, expected, cwd=None, exact_order_mask=None):
    """Runs the program and checks the whole output and every file.

    expected: relative path -> original bytes of each file that must be worked on; every other
    file below ctx.tmp must stay as it was. mask: the input mask as shown in the settings echo.
    """
    before = snapshot(ctx.tmp)
    if exact_order_mask and not ctx.windows:
        model = listing_order(ctx.tmp, exact_order_mask, subfolders)
    else:
        model = None
    out, rc = ctx.run(args, cwd=cwd)
    assert rc == 0, rc

    worked = ctx.worked_files(out)
    # The path as the walk went (through links) and the file it names.
    order = [os.path.relpath(p, ctx.tmp) for p, _ in worked]
    real = [os.path.relpath(os.path.realpath(p), os.path.realpath(ctx.tmp)) for p, _ in worked]
    assert sorted(real) == sorted(expected), (sorted(real), sorted(expected), out)
    check_walk_order(order)
    if model is not None:
        assert order == model, (order, model)

    lines = [ctx.progress(os.path.join(ctx.tmp, rel), result_of(expected[r]))
             for rel, r in zip(order, real)]
    changed = sum(1 for r in real if expected[r] != NEAT)
    want = ctx.scan_output(mask, subfolders, lines, len(order), changed)
    assert out == want, "\n%r\n%r" % (out, want)

    after = snapshot(ctx.tmp)
    assert sorted(after) == sorted(before), (sorted(after), sorted(before))
    for rel, data in before.items():
        if rel in expected and data == DIRTY:
            assert after[rel] == CLEANED, (rel, after[rel])
        else:
            assert after[rel] == data, (rel, after[rel])
    return out


def test_worked_example_with_and_without_subfolders(ctx):
    for subfolders, selected in [
        (True, ["b.txt", "a.txt", "Alt/x.txt", "Alt/Tief/y.txt", "Neu/z.txt"]),
        (False, ["b.txt", "a.txt"]),
    ]:
        for name in os.listdir(ctx.tmp):
            subprocess.run(["rm", "-rf", os.path.join(ctx.tmp, name)], check=True)
        make_tree(ctx.tmp, EXAMPLE)
        originals = dict((rel, data) for rel, data in EXAMPLE if data is not None)
        args = ["*.txt"] + ([ctx.sw("V")] if subfolders else [])
        run_scan(ctx, args, os.path.join(ctx.tmp, "*.txt"), subfolders,
                 {rel: originals[rel] for rel in selected}, exact_order_mask="*.txt")


def test_wide_tree_walk_order(ctx):
    # Files and folders mixed in every listing, folders without a match and empty folders on
    # the way, so that a walk that interleaves folders or lists a subfolder early is caught.
    entries = []
    for top in ["m", "d", "u"]:
        entries.append((top + "/", None))
        entries.append(("%s.txt" % top, DIRTY))
        for sub in ["k", "e", "leer"]:
            entries.append(("%s/%s/" % (top, sub), None))
            if sub != "leer":
                entries.append(("%s/%s.txt" % (top, sub), NEAT))
                for f in ["p", "b", "q"]:
                    entries.append(("%s/%s/%s.txt" % (top, sub, f), DIRTY))
                entries.append(("%s/%s/tief/ohne/" % (top, sub), None))
                entries.append(("%s/%s/tief/ohne/w.txt" % (top, sub), DIRTY))
                entries.append(("%s/%s/tief/n.doc" % (top, sub), DIRTY))
    make_tree(ctx.tmp, entries)
    expected = {rel: data for rel, data in entries if data is not None and rel.endswith(".txt")}
    run_scan(ctx, ["*.txt", ctx.sw("V")], os.path.join(ctx.tmp, "*.txt"), True, expected,
             exact_order_mask="*.txt")


def wine_cmd(ctx, args):
    """Runs a command of Wine's cmd; a start of cmd that fails under load is tried again."""
    for attempt in range(3):
        proc = subprocess.run([ctx.wine, "cmd", "/c"] + args, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, timeout=120)
        if proc.returncode == 0:
            return proc.stdout
    raise AssertionError("cmd /c %s failed %d times" % (" ".join(args), attempt + 1))


def wine_attrib(ctx, flag, path):
    # Wine's attrib takes one flag per call.
    wine_cmd(ctx, ["attrib", flag, ctx.win(path)])


def wine_attributes(ctx, path):
    return wine_cmd(ctx, ["attrib", ctx.win(path)]).split(b"Z:")[0].decode()


def test_hidden_system_and_read_only_files_are_cleaned(ctx):
    if ctx.windows:
        names = {"versteckt.txt": "+h", "system.txt": "+s", "beides.txt": "+s +h",
                 "schreibschutz.txt": "+r"}
        folder = "VersteckterOrdner"
    else:
        names = {".versteckt.txt": None, "schreibschutz.txt": "0444"}
        folder = ".VersteckterOrdner"
    entries = [(n, DIRTY) for n in names] + [("normal.txt", NEAT), (folder + "/", None),
                                             (folder + "/innen.txt", DIRTY)]
    make_tree(ctx.tmp, entries)
    if ctx.windows:
        for n, flags in names.items():
            for flag in flags.split():
                wine_attrib(ctx, flag, os.path.join(ctx.tmp, n))
            assert all(f[1].upper() in wine_attributes(ctx, os.path.join(ctx.tmp, n))
                       for f in flags.split()), (n, wine_attributes(ctx, os.path.join(ctx.tmp, n)))
        for flag in ["+h", "+s"]:
            wine_attrib(ctx, flag, os.path.join(ctx.tmp, folder))
        attrs = wine_attributes(ctx, os.path.join(ctx.tmp, folder))
        assert "H" in attrs and "S" in attrs, attrs
    else:
        os.chmod(os.path.join(ctx.tmp, "schreibschutz.txt"), 0o444)
    expected = {rel: data for rel, data in entries if data is not None}
    run_scan(ctx, ["*.txt", ctx.sw("V")], os.path.join(ctx.tmp, "*.txt"), True, expected,
             exact_order_mask="*.txt")


def test_folder_whose_name_matches_is_never_a_file(ctx):
    make_tree(ctx.tmp, [("Alt.txt/", None), ("Alt.txt/innen.txt", DIRTY), ("Alt.txt/Neu.txt/", None)])
    # Only folders match in the start folder: nothing to work on there.
    run_scan(ctx, ["*.txt"], os.path.join(ctx.tmp, "*.txt"), False, {})
    run_scan(ctx, ["Alt.txt/Neu.txt" if not ctx.windows else "Alt.txt\\Neu.txt"],
             os.path.join(ctx.tmp, "Alt.txt/Neu.txt/*.*"), False, {})
    make_tree(ctx.tmp, [("echt.txt", DIRTY)])
    run_scan(ctx, ["*.txt"], os.path.join(ctx.tmp, "*.txt"), False, {"echt.txt": DIRTY})
    make_tree(ctx.tmp, [("echt.txt", DIRTY), ("Alt.txt/innen.txt", DIRTY)])
    run_scan(ctx, ["*.txt", ctx.sw("V")], os.path.join(ctx.tmp, "*.txt"), True,
             {"echt.txt": DIRTY, "Alt.txt/innen.txt": DIRTY}, exact_order_mask="*.txt")


def test_masks_select_names(ctx):
    files = ["LIESMICH", "a.txt", "ab.txt", "b.c.d", "x.TXT", ".txt"]
    if ctx.windows:
        files.remove(".txt")  # not a name Windows programs make
    make_tree(ctx.tmp, [(f, DIRTY) for f in files] + [("Ordner/", None), ("Ordner/innen", DIRTY)])
    everything = set(files)
    case_sensitive = not ctx.windows
    cases = [
        # (argument, mask shown, selected names)
        (["*.*"], "*.*", everything),
        ([ctx.win(ctx.tmp)], "*.*", everything),           # a bare folder is folder + *.*
        ([ctx.win(ctx.tmp) + ("\\" if ctx.windows else "/")], "*.*", everything),
        (["*"], "*", everything),
        (["?.txt"], "?.txt", {"a.txt"} | (set() if case_sensitive else {"x.TXT"})),
        (["*.txt"], "*.txt", {"a.txt", "ab.txt", ".txt"} & everything
         | (set() if case_sensitive else {"x.TXT"})),
        (["LIESMICH"], "LIESMICH", {"LIESMICH"}),
        (["*.c.?"], "*.c.?", {"b.c.d"}),
    ]
    for args, shown, selected in cases:
        make_tree(ctx.tmp, [(f, DIRTY) for f in files] + [("Ordner/innen", DIRTY)])
        run_scan(ctx, args, os.path.join(ctx.tmp, shown), False, {f: DIRTY for f in selected},
                 exact_order_mask=shown)


def test_no_matching_file_anywhere(ctx):
    make_tree(ctx.tmp, [("c.doc", DIRTY), ("Unten/", None), ("Unten/d.doc", DIRTY),
                        ("Unten/Tiefer/", None), ("Leer/", None)])
    for extra in [[], [ctx.sw("V")]]:
        before = snapshot(ctx.tmp)
        out, rc = ctx.run(["*.txt"] + extra)
        assert rc == 0
        want = (ctx.banner() + ctx.settings(os.path.join(ctx.tmp, "*.txt"), bool(extra))
                + ctx.text("Suche Dateien...\r\n\r\nEs wurden keine entsprechenden Dateien gefunden!\r\n"))
        assert out == want, (out, want)
        assert snapshot(ctx.tmp) == before


def test_posix_link_cycle_ends_and_each_file_once(ctx):
    if ctx.windows:
        return "skip: symbolic links of the POSIX build"
    make_tree(ctx.tmp, [("oben.txt", DIRTY), ("sub/", None), ("sub/unten.txt", DIRTY),
                        ("sub/tief/", None), ("sub/tief/ganz.txt", NEAT)])
    os.symlink("..", os.path.join(ctx.tmp, "sub", "hoch"))          # back to the start folder
    os.symlink("../..", os.path.join(ctx.tmp, "sub", "tief", "zurueck"))
    os.symlink("sub/tief", os.path.join(ctx.tmp, "quer"))           # a second way into tief
    os.symlink("oben.txt", os.path.join(ctx.tmp, "sub", "verweis.doc"))
    expected = {"oben.txt": DIRTY, "sub/unten.txt": DIRTY, "sub/tief/ganz.txt": NEAT}
    # No link to a folder is entered: each file once, through its own folder.
    run_scan(ctx, ["*.txt", ctx.sw("V")], os.path.join(ctx.tmp, "*.txt"), True, expected,
             exact_order_mask="*.txt")


def test_posix_fifo_dangling_link_and_socket_are_skipped(ctx):
    if ctx.windows:
        return "skip: special files of the POSIX build"
    import socket
    make_tree(ctx.tmp, [("echt.txt", DIRTY), ("unten/", None), ("unten/auch.txt", DIRTY)])
    os.mkfifo(os.path.join(ctx.tmp, "x.txt"))
    os.mkfifo(os.path.join(ctx.tmp, "unten", "y.txt"))
    os.symlink("nirgends.txt", os.path.join(ctx.tmp, "haengt.txt"))
    os.symlink("x.txt", os.path.join(ctx.tmp, "zurfifo.txt"))
    s = socket.socket(socket.AF_UNIX)
    try:
        s.bind(os.path.join(ctx.tmp, "sock.txt"))
        # A FIFO handed to the cleaning would block the run: the timeout fails the test.
        run_scan(ctx, ["*.txt", ctx.sw("V")], os.path.join(ctx.tmp, "*.txt"), True,
                 {"echt.txt": DIRTY, "unten/auch.txt": DIRTY}, exact_order_mask="*.txt")
    finally:
        s.close()
    for name in ["x.txt", "unten/y.txt"]:
        assert stat.S_ISFIFO(os.lstat(os.path.join(ctx.tmp, name)).st_mode)


def folder_failure(ctx, folder):
    """The lines of a folder that could not be read; folder is a Linux path ending in '/'."""
    shown = ctx.win(folder)
    return (ctx.text('Durchsuche: "%s"...Fehler!\r\n' % shown)
            + ctx.text('Der Ordner "%s" konnte nicht gelesen werden, (Taste)...\r\n' % shown))


def test_folder_path_past_the_system_limit(ctx):
    # A chain of folders whose path outgrows PATH_MAX. The POSIX build walks it through
    # descriptors and cleans the file at its bottom. Under Wine every path becomes a Linux path,
    # so the first folder past that limit cannot be listed there: it gets a failure line of its
    # own, and nothing below it counts as found.
    component = "o" * 200
    depth = 24
    fd = os.open(ctx.tmp, os.O_RDONLY)
    rel = ""
    try:
        for level in range(depth):
            os.mkdir(component, dir_fd=fd)
            nfd = os.open(component, os.O_RDONLY, dir_fd=fd)
            os.close(fd)
            fd = nfd
            rel = os.path.join(rel, component)
            if level == 0:
                with open(os.path.join(ctx.tmp, rel, "oben.txt"), "wb") as f:
                    f.write(DIRTY)
        wfd = os.open("tief.txt", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
        os.write(wfd, DIRTY)
        os.close(wfd)
    finally:
        os.close(fd)
    deep = os.path.join(ctx.tmp, rel)
    assert len(deep) > 4096, len(deep)
    make_tree(ctx.tmp, [("start.txt", DIRTY)])
    out, rc = ctx.run(["*.txt", ctx.sw("V")])
    assert rc == 0
    lines = [ctx.progress(os.path.join(ctx.tmp, "start.txt"), "OK."),
             ctx.progress(os.path.join(ctx.tmp, component, "oben.txt"), "OK.")]
    if ctx.windows:
        level = 1
        while len(os.path.join(ctx.tmp, *[component] * level)) < 4096 - 8:
            level += 1
        lines.append(folder_failure(ctx, os.path.join(ctx.tmp, *[component] * level) + "/"))
        found = 2
    else:
        lines.append(ctx.progress(os.path.join(deep, "tief.txt"), "OK."))
        found = 3
    assert out == ctx.scan_output(os.path.join(ctx.tmp, "*.txt"), True, lines, found, found), out
    fd = os.open(ctx.tmp, os.O_RDONLY)
    try:
        for part in rel.split("/"):
            nfd = os.open(part, os.O_RDONLY, dir_fd=fd)
            os.close(fd)
            fd = nfd
        rfd = os.open("tief.txt", os.O_RDONLY, dir_fd=fd)
        assert os.read(rfd, 1000) == (DIRTY if ctx.windows else CLEANED)
        os.close(rfd)
    finally:
        os.close(fd)
