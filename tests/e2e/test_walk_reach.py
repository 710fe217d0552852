"""What the walk reaches, and what it tells when it cannot: folders past PATH_MAX are walked,
and a folder that cannot be opened or read (no rights, no descriptor left) gets a failure line
of its own, after which the walk goes on; nothing of such a folder counts as found.

Every run's whole standard output is compared, and every file's bytes afterwards.
"""
import os
import shutil
import subprocess

from files import read, snapshot
import files

DIRTY = b"  eins    zwei  \n\n\n\tdrei\n  \n"
CLEANED = b"eins   zwei\n\ndrei\n"
def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    files.write(path, data)


NOBODY = 65534
AS_NOBODY = "setpriv --reuid=%d --regid=%d --clear-groups --" % (NOBODY, NOBODY)


def folder_failure(ctx, folder):
    """The lines of a folder that could not be read; folder is a Linux path ending in '/'."""
    shown = ctx.win(folder)
    return (ctx.text('Durchsuche: "%s"...Fehler!\r\n' % shown)
            + ctx.text('Der Ordner "%s" konnte nicht gelesen werden, (Taste)...\r\n' % shown))


def run_through(ctx, setup, prefix, args):
    """Runs the program from a copy of it in the test folder, after a shell line (a limit) and
    through a command (a change of user), so that the banner still names it as usual."""
    bindir = os.path.join(ctx.tmp, "bin")
    os.makedirs(bindir, exist_ok=True)
    exe = os.path.join(bindir, "randglatt")
    # Renamed into place: the kernel may still hold the copy the last run executed for a moment
    # after that run has ended, and refuses to open it for writing then.
    shutil.copy(ctx.exe, exe + ".new")
    os.replace(exe + ".new", exe)
    os.chmod(bindir, 0o755)
    script = os.path.join(bindir, "start.sh")
    with open(script, "w") as f:
        f.write("#!/bin/sh\n%s\nexec %s %s \"$@\"\n" % (setup, prefix, exe))
    os.chmod(script, 0o755)
    real = ctx.exe
    ctx.exe = script
    try:
        return ctx.run(args)
    finally:
        ctx.exe = real


def test_posix_tree_of_1500_levels_is_walked_to_the_bottom(ctx):
    # 1,500 nested folders, a file every 100 levels: the lower third lies past PATH_MAX, and
    # every file is cleaned and counted.
    if ctx.windows:
        return "skip: under Wine every path is a Linux path, past PATH_MAX it cannot be listed (test_scan)"
    part = "abc"
    fd = os.open(ctx.tmp, os.O_RDONLY)
    rels, rel = [], ""
    try:
        for level in range(1500):
            if level % 100 == 0:
                wfd = os.open("t%d.txt" % level, os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
                os.write(wfd, DIRTY)
                os.close(wfd)
                rels.append(os.path.join(rel, "t%d.txt" % level))
            os.mkdir(part, dir_fd=fd)
            nfd = os.open(part, os.O_RDONLY, dir_fd=fd)
            os.close(fd)
            fd = nfd
            rel = os.path.join(rel, part)
    finally:
        os.close(fd)
    paths = [os.path.join(ctx.tmp, r) for r in rels]
    assert sum(len(p) > 4096 for p in paths) >= 4, [len(p) for p in paths]

    out, rc = ctx.run([ctx.tmp, ctx.sw("V")])
    assert rc == 0
    lines = [ctx.progress(p, "OK.") for p in paths]
    assert out == ctx.scan_output(os.path.join(ctx.tmp, "*.*"), True, lines, len(paths), len(paths)), \
        out.replace(part.encode() + b"/", b"")[-2000:]

    # Read back through descriptors: os.walk stops at PATH_MAX.
    fd = os.open(ctx.tmp, os.O_RDONLY)
    try:
        for level in range(1500):
            if level % 100 == 0:
                rfd = os.open("t%d.txt" % level, os.O_RDONLY, dir_fd=fd)
                assert os.read(rfd, 1000) == CLEANED, level
                os.close(rfd)
                assert sorted(os.listdir(fd)) == [part, "t%d.txt" % level], level
            nfd = os.open(part, os.O_RDONLY, dir_fd=fd)
            os.close(fd)
            fd = nfd
    finally:
        os.close(fd)


def test_posix_folder_without_rights_is_reported_and_the_walk_goes_on(ctx):
    # Run as a user who may not read one folder (root reads every folder). Its file is not
    # found, its siblings are cleaned.
    if ctx.windows:
        return "skip: Wine runs as the prefix's owner; a folder it may not read is told by the same code"
    tree = os.path.join(ctx.tmp, "tree")
    for rel in ["a.txt", "zu/b.txt", "offen/c.txt", "offen/tief/d.txt"]:
        write(os.path.join(tree, rel), DIRTY)
    os.chmod(ctx.tmp, 0o755)
    for dirpath, dirs, names in os.walk(tree):
        for n in dirs + names + [""]:
            os.chown(os.path.join(dirpath, n), NOBODY, NOBODY)
    os.chmod(os.path.join(tree, "zu"), 0)
    before = snapshot(tree)

    out, rc = run_through(ctx, "", AS_NOBODY, [tree, ctx.sw("V")])
    assert rc == ctx.status_of(out)

    # The listing order of every folder is readdir's, as os.listdir gives it.
    lines = []

    def walk(folder):
        names = os.listdir(folder)
        for n in names:
            if os.path.isfile(os.path.join(folder, n)):
                lines.append(ctx.progress(os.path.join(folder, n), "OK."))
        for n in names:
            sub = os.path.join(folder, n)
            if os.path.isdir(sub):
                if n == "zu":
                    lines.append(folder_failure(ctx, sub + "/"))
                else:
                    walk(sub)

    os.chmod(os.path.join(tree, "zu"), 0o755)
    walk(tree)
    os.chmod(os.path.join(tree, "zu"), 0)
    assert out == ctx.scan_output(os.path.join(tree, "*.*"), True, lines, 3, 3), out
    os.chmod(os.path.join(tree, "zu"), 0o755)
    after = snapshot(tree)
    assert sorted(after) == sorted(before)
    for rel in after:
        assert after[rel] == (DIRTY if rel.startswith("zu/") else CLEANED), rel


def test_posix_only_unreadable_folders_found_nothing(ctx):
    # The only folder with a matching file cannot be read: the report says that nothing was
    # found, after the folder's own line.
    if ctx.windows:
        return "skip: Wine runs as the prefix's owner"
    tree = os.path.join(ctx.tmp, "tree")
    write(os.path.join(tree, "zu", "b.txt"), DIRTY)
    os.chmod(ctx.tmp, 0o755)
    os.chown(tree, NOBODY, NOBODY)
    os.chmod(os.path.join(tree, "zu"), 0)
    out, rc = run_through(ctx, "", AS_NOBODY, [os.path.join(tree, "*.txt"), ctx.sw("V")])
    assert rc == ctx.status_of(out)
    want = (ctx.banner() + ctx.settings(os.path.join(tree, "*.txt"), True) + b"Suche Dateien..." + ctx.nl
            + folder_failure(ctx, os.path.join(tree, "zu") + "/") + ctx.report(0, 0))
    assert out == want, out
    os.chmod(os.path.join(tree, "zu"), 0o755)
    assert read(os.path.join(tree, "zu", "b.txt")) == DIRTY


def test_posix_subfolder_without_a_descriptor_left_is_reported(ctx):
    # Four descriptors: the three standard ones and one more. The file in the subfolder needs
    # its folder and itself open, so its load fails; the folder kept open for the next file of
    # that folder then leaves none for the listing of its subfolders, which is told, not skipped.
    if ctx.windows:
        return "skip: descriptor limits of the POSIX build"
    if ctx.sanitized:
        return "skip: the sanitizers' runtime needs descriptors of its own"
    tree = os.path.join(ctx.tmp, "tree")
    write(os.path.join(tree, "sub", "b.txt"), DIRTY)
    write(os.path.join(tree, "sub", "tief", "c.txt"), DIRTY)
    before = snapshot(tree)
    out, rc = run_through(ctx, "ulimit -n 4", "", [tree, ctx.sw("V")])
    assert rc == ctx.status_of(out)
    lines = [ctx.load_failure(os.path.join(tree, "sub", "b.txt")),
             folder_failure(ctx, os.path.join(tree, "sub") + "/")]
    assert out == ctx.scan_output(os.path.join(tree, "*.*"), True, lines, 1, 0), out
    assert snapshot(tree) == before


def test_posix_an_unreadable_folder_among_several_inputs(ctx):
    # The folder's lines close its block as a file's would: one empty line to the next block,
    # and the report after it as after a file.
    if ctx.windows:
        return "skip: Windows takes exactly one file argument"
    tree = os.path.join(ctx.tmp, "tree")
    a, pattern = os.path.join(tree, "a.txt"), os.path.join(tree, "zu", "*.txt")
    write(os.path.join(tree, "zu", "b.txt"), DIRTY)
    os.chmod(ctx.tmp, 0o755)
    os.chown(tree, NOBODY, NOBODY)
    os.chmod(os.path.join(tree, "zu"), 0)
    failure = folder_failure(ctx, os.path.join(tree, "zu") + "/")
    for args in [[pattern, a], [a, pattern]]:
        write(a, DIRTY)
        os.chown(a, NOBODY, NOBODY)
        out, rc = run_through(ctx, "", AS_NOBODY, args)
        assert rc == ctx.status_of(out)
        blocks = {
            a: ctx.settings(a, False) + b"Suche Dateien..." + ctx.nl + ctx.progress(a, "OK."),
            pattern: ctx.settings(pattern, False) + b"Suche Dateien..." + ctx.nl + failure,
        }
        want = ctx.banner() + blocks[args[0]] + ctx.nl + blocks[args[1]] + ctx.report(1, 1)
        assert out == want, (args, out)
        assert read(a) == CLEANED
    os.chmod(os.path.join(tree, "zu"), 0o755)
    assert read(os.path.join(tree, "zu", "b.txt")) == DIRTY


def deep_chain(base, part, total):
    """Folders named part below base until the path is longer than total; the relative path."""
    fd = os.open(base, os.O_RDONLY)
    rel = ""
    try:
        while len(os.path.join(base, rel)) <= total:
            os.mkdir(part, dir_fd=fd)
            nfd = os.open(part, os.O_RDONLY, dir_fd=fd)
            os.close(fd)
            fd = nfd
            rel = os.path.join(rel, part)
    finally:
        os.close(fd)
    return rel


def open_chain(base, rel):
    """A descriptor of the folder rel below base, opened one name at a time."""
    fd = os.open(base, os.O_RDONLY)
    for part in filter(None, rel.split("/")):
        nfd = os.open(part, os.O_RDONLY, dir_fd=fd)
        os.close(fd)
        fd = nfd
    return fd


def write_deep(base, rel, data):
    folder, name = os.path.split(rel)
    fd = open_chain(base, folder)
    try:
        wfd = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644, dir_fd=fd)
        os.write(wfd, data)
        os.close(wfd)
    finally:
        os.close(fd)


def read_deep(base, rel):
    folder, name = os.path.split(rel)
    fd = open_chain(base, folder)
    try:
        rfd = os.open(name, os.O_RDONLY, dir_fd=fd)
        data = os.read(rfd, 10000)
        os.close(rfd)
        return data
    finally:
        os.close(fd)


def test_posix_paths_past_path_max_named_on_the_command_line(ctx):
    # A file, a link, a mask and a start folder named by a path longer than PATH_MAX are taken
    # as a shorter path would be: opened through their folders. So is a name relative to a
    # current folder that deep.
    if ctx.windows:
        return "skip: under Wine every path is a Linux path, past PATH_MAX it cannot be listed (test_scan)"
    t = ctx.tmp
    rel = deep_chain(t, "o" * 200, 4096)
    deep = os.path.join(t, rel)
    fd = open_chain(t, rel)
    try:
        for name in ("start", "start/unten", "andere"):
            os.mkdir(name, dir_fd=fd)
        os.symlink("andere/ziel.txt", "zu.txt", dir_fd=fd)
    finally:
        os.close(fd)
    files = ["tief.txt", "andere/ziel.txt", "start/a.txt", "start/unten/b.txt"]
    at = {n: os.path.join(deep, n) for n in files + ["zu.txt"]}
    cases = [
        # arguments, the current folder below t, the mask shown, subfolders, files shown, files cleaned
        ([at["tief.txt"]], "", at["tief.txt"], False, ["tief.txt"], ["tief.txt"]),
        ([os.path.join(rel, "tief.txt")], "", at["tief.txt"], False, ["tief.txt"], ["tief.txt"]),
        # A link named stays a link; its target gets the text.
        ([at["zu.txt"]], "", at["zu.txt"], False, ["zu.txt"], ["andere/ziel.txt"]),
        ([os.path.join(deep, "t*.txt")], "", os.path.join(deep, "t*.txt"), False, ["tief.txt"], ["tief.txt"]),
        ([os.path.join(deep, "start"), "-V"], "", os.path.join(deep, "start", "*.*"), True,
         ["start/a.txt", "start/unten/b.txt"], ["start/a.txt", "start/unten/b.txt"]),
        (["tief.txt"], rel, at["tief.txt"], False, ["tief.txt"], ["tief.txt"]),
        (["start/", "-V"], rel, os.path.join(deep, "start", "*.*"), True,
         ["start/a.txt", "start/unten/b.txt"], ["start/a.txt", "start/unten/b.txt"]),
        (["andere/../zu.txt"], rel, at["zu.txt"], False, ["zu.txt"], ["andere/ziel.txt"]),
    ]
    for args, cwd, mask, sub, shown, cleaned in cases:
        for n in files:
            write_deep(t, os.path.join(rel, n), DIRTY)
        # The current folder is entered through a descriptor: no path reaches it.
        cwd_fd = open_chain(t, cwd)
        try:
            proc = subprocess.run(["randglatt"] + args, executable=ctx.exe, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120,
                                  preexec_fn=lambda: os.fchdir(cwd_fd), env=dict(os.environ, LANG="C.UTF-8"))
        finally:
            os.close(cwd_fd)
        short = [a.replace("o" * 200 + "/", "") for a in args]
        assert (proc.returncode, proc.stderr) == (0, b""), (short, proc.returncode, proc.stderr)
        lines = [ctx.progress(at[n], "OK.") for n in shown]
        want = ctx.scan_output(mask, sub, lines, len(shown), len(cleaned))
        assert proc.stdout == want, (short, proc.stdout.replace(b"o" * 200 + b"/", b""))
        for n in files:
            assert read_deep(t, os.path.join(rel, n)) == (CLEANED if n in cleaned else DIRTY), (short, n)
    fd = open_chain(t, rel)
    try:
        assert os.readlink("zu.txt", dir_fd=fd) == "andere/ziel.txt"
        assert sorted(os.listdir(fd)) == ["andere", "start", "tief.txt", "zu.txt"]
    finally:
        os.close(fd)

    # A folder that is not there is refused as a short one is.
    out, rc = ctx.run([os.path.join(deep, "fehlt", "*.txt")])
    assert rc == ctx.status_of(out)
    assert out == ctx.banner() + ctx.text('Der Ordner "%s/fehlt/" existiert nicht!\r\n' % deep), out[-300:]
