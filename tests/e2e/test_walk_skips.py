"""What a scan leaves alone: version-control metadata, links out of the start folder, its own
work files; and what it follows: file links inside the start folder, each file once.

Every run's whole standard output is compared, and every file below the test folder (and
outside the start folder) is compared byte for byte afterwards. The listing order of the Windows
build under Wine is taken from the output after it has been checked to be the expected set.

Under Wine a POSIX link to a folder shows as a reparse point, so the folder link cases run on
both builds; a link to a file shows as a plain file there, so the file link cases are POSIX only.
"""
import os
import subprocess

from files import read, snapshot

DIRTY = b"  eins    zwei  \r\n\r\n\r\n\tdrei\r\n  \r\n"
CLEANED = b"eins   zwei\r\n\r\ndrei\r\n"
NEAT = b"schon sauber\r\n"
OUTSIDE = "Belassen (Verweis nach au\u00dferhalb)."
TWICE = "Belassen (schon bearbeitet)."
DIRECT = "Belassen (Verweis, Ziel wird direkt bearbeitet)."


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def run_walk(ctx, args, mask, subfolders, outcomes, same_file=()):
    """Runs the program and compares its whole output.

    outcomes: path below ctx.tmp as the walk spells it -> "OK.", "Belassen." or another ending.
    same_file: sets of those paths that name one file: the first one met is worked on, the
    others end in TWICE. Returns the paths in the order worked.
    """
    out, rc = ctx.run(args)
    assert rc == 0, rc
    starts = {}
    for rel in outcomes:
        starts[rel] = out.find(ctx.progress(os.path.join(ctx.tmp, rel), "")[:-2])
        assert starts[rel] >= 0, (rel, out)
    assert out.count(ctx.text("Bearbeite: ")) == len(outcomes), out
    order = sorted(outcomes, key=starts.get)
    ending = dict(outcomes)
    for group in same_file:
        first = min(group, key=order.index)
        for rel in group:
            if rel != first:
                ending[rel] = TWICE
    lines = [ctx.progress(os.path.join(ctx.tmp, rel), ending[rel]) for rel in order]
    changed = sum(1 for rel in order if ending[rel] == "OK.")
    want = ctx.scan_output(mask, subfolders, lines, len(order), changed)
    assert out == want, "\n%r\n%r" % (out, want)
    return order


def test_git_repository_is_left_intact_and_its_tracked_files_cleaned(ctx):
    repo = os.path.join(ctx.tmp, "repo")
    os.mkdir(repo)
    env = dict(os.environ, GIT_AUTHOR_NAME="Test", GIT_AUTHOR_EMAIL="t@example.org",
               GIT_COMMITTER_NAME="Test", GIT_COMMITTER_EMAIL="t@example.org",
               GIT_CONFIG_NOSYSTEM="1", HOME=ctx.tmp)

    def git(*args):
        return subprocess.run(["git", "-C", repo] + list(args), env=env, check=True,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE).stdout

    git("init", "-q")
    # Untidy files are committed as they are: the repository holds them, the walk cleans them.
    for i in range(12):
        write(os.path.join(repo, "doc", "kapitel%d.txt" % i), DIRTY + b"Kapitel %d\r\n" % i)
        git("add", ".")
        git("commit", "-q", "-m", "Kapitel %d" % i)
    write(os.path.join(repo, "liesmich.txt"), DIRTY)
    git("add", ".")
    git("commit", "-q", "-m", "Liesmich")
    git("gc", "-q")  # packed objects
    write(os.path.join(repo, "neu.txt"), NEAT)
    write(os.path.join(repo, "doc", "kapitel3.txt"), DIRTY + b"neu\r\n")
    git("add", ".")
    git("commit", "-q", "-m", "Loose objects after the pack")
    # A hook of one's own besides git's samples.
    write(os.path.join(repo, ".git", "hooks", "pre-commit"), b"#!/bin/sh\n  exit 0   \n")
    metadata = snapshot(os.path.join(repo, ".git"))
    assert any(p.startswith(os.path.join("objects", "pack")) for p in metadata), sorted(metadata)
    loose = [p for p in metadata if len(os.path.dirname(p)) == len("objects/ab")]
    assert loose, sorted(metadata)
    assert any(p.startswith("hooks" + os.sep) and p.endswith(".sample") for p in metadata)

    tracked = git("ls-files").decode().split()
    outcomes = {os.path.join("repo", t): ("Belassen." if t == "neu.txt" else "OK.") for t in tracked}
    run_walk(ctx, [ctx.win(repo), ctx.sw("V")], os.path.join(repo, "*.*"), True, outcomes)

    assert snapshot(os.path.join(repo, ".git")) == metadata
    fsck = subprocess.run(["git", "-C", repo, "fsck", "--full", "--strict"], env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    assert fsck.returncode == 0 and fsck.stdout == b"", fsck.stdout
    for t in tracked:
        data = read(os.path.join(repo, t))
        if t == "neu.txt":
            assert data == NEAT
        elif t == "doc/kapitel3.txt":
            assert data == CLEANED + b"\r\nneu\r\n", (t, data)
        elif t.startswith("doc/"):
            assert data == CLEANED + b"\r\nKapitel %s\r\n" % t[len("doc/kapitel"):-4].encode(), (t, data)
        else:
            assert data == CLEANED, (t, data)
    assert git("status", "--porcelain").decode().split("\n")[0].startswith(" M "), "the working tree changed"


def test_metadata_folders_are_skipped_and_a_plain_cvs_folder_is_walked(ctx):
    start = os.path.join(ctx.tmp, "start")
    files = {
        "a.txt": DIRTY,
        ".hg/store/data.txt": DIRTY, ".svn/entries": DIRTY, ".bzr/branch-format": DIRTY,
        "_darcs/format": DIRTY, ".git/config": DIRTY,
        "CVS/Root": DIRTY, "CVS/Entries": DIRTY, "CVS/Repository": DIRTY,  # CVS's own
        "alt/CVS/Root": DIRTY, "alt/CVS/notiz.txt": DIRTY,                 # a folder of the name
        "alt/b.txt": NEAT,
    }
    for rel, data in files.items():
        write(os.path.join(start, rel), data)
    before = snapshot(ctx.tmp)
    outcomes = {"start/a.txt": "OK.", "start/alt/b.txt": "Belassen.",
                "start/alt/CVS/Root": "OK.", "start/alt/CVS/notiz.txt": "OK."}
    run_walk(ctx, [ctx.win(start), ctx.sw("V")], os.path.join(start, "*.*"), True, outcomes)
    after = snapshot(ctx.tmp)
    for rel, data in before.items():
        assert after[rel] == (CLEANED if rel in outcomes and data == DIRTY else data), rel
    # Named as the start folder, a metadata folder is the user's choice and is cleaned.
    git_folder = os.path.join(start, ".git")
    run_walk(ctx, [ctx.win(git_folder)], os.path.join(git_folder, "*.*"), False,
             {"start/.git/config": "OK."})


def test_links_to_folders_are_never_entered(ctx):
    # tree/sub/up leads back above the start folder, tree/sub/out to a folder elsewhere; the
    # start folder itself is reached through a link, which the user named.
    elsewhere = os.path.join(ctx.tmp, "elsewhere")
    write(os.path.join(elsewhere, "fremd.txt"), DIRTY)
    write(os.path.join(ctx.tmp, "tree", "oben.txt"), DIRTY)
    write(os.path.join(ctx.tmp, "tree", "sub", "innen.txt"), DIRTY)
    write(os.path.join(ctx.tmp, "tree", "sub", "tief", "ganz.txt"), DIRTY)
    os.symlink("..", os.path.join(ctx.tmp, "tree", "sub", "up"))
    os.symlink(elsewhere, os.path.join(ctx.tmp, "tree", "sub", "out"))
    os.symlink("tief", os.path.join(ctx.tmp, "tree", "sub", "quer"))  # inward, still a link
    os.symlink(os.path.join("tree", "sub"), os.path.join(ctx.tmp, "named"))
    before = snapshot(ctx.tmp)
    sub = os.path.join(ctx.tmp, "tree", "sub")
    run_walk(ctx, [ctx.win(sub), ctx.sw("V")], os.path.join(sub, "*.*"), True,
             {"tree/sub/innen.txt": "OK.", "tree/sub/tief/ganz.txt": "OK."})
    after = snapshot(ctx.tmp)
    assert after["elsewhere/fremd.txt"] == DIRTY and after["tree/oben.txt"] == DIRTY
    assert after["tree/sub/innen.txt"] == CLEANED
    assert sorted(after) == sorted(before)

    for rel in ["tree/sub/innen.txt", "tree/sub/tief/ganz.txt"]:
        write(os.path.join(ctx.tmp, rel), DIRTY)
    named = os.path.join(ctx.tmp, "named")
    run_walk(ctx, [ctx.win(named), ctx.sw("V")], os.path.join(named, "*.*"), True,
             {"named/innen.txt": "OK.", "named/tief/ganz.txt": "OK."})
    assert read(os.path.join(elsewhere, "fremd.txt")) == DIRTY
    assert read(os.path.join(ctx.tmp, "tree", "oben.txt")) == DIRTY
    assert os.path.islink(named)


def test_posix_file_links_out_of_the_tree_are_left_alone(ctx):
    if ctx.windows:
        return "skip: Wine shows a link to a file as a plain file"
    shared = os.path.join(ctx.tmp, "shared")
    home = os.path.join(ctx.tmp, "home")
    write(os.path.join(home, ".profile"), DIRTY)
    write(os.path.join(ctx.tmp, "neben.txt"), DIRTY)
    write(os.path.join(shared, "eigen.txt"), DIRTY)
    os.makedirs(os.path.join(shared, "unten"))
    os.symlink(os.path.join(home, ".profile"), os.path.join(shared, "notes.txt"))
    os.symlink(os.path.join("..", "..", "neben.txt"), os.path.join(shared, "unten", "neben.txt"))
    # A link whose path passes through the tree but whose target lies outside it.
    os.symlink(os.path.join("..", "shared", "..", "neben.txt"), os.path.join(shared, "umweg.txt"))
    before = snapshot(ctx.tmp)
    run_walk(ctx, [os.path.join(shared, "*.txt"), ctx.sw("V")],
             os.path.join(shared, "*.txt"), True,
             {"shared/eigen.txt": "OK.", "shared/notes.txt": OUTSIDE, "shared/umweg.txt": OUTSIDE,
              "shared/unten/neben.txt": OUTSIDE})
    after = snapshot(ctx.tmp)
    assert after["home/.profile"] == DIRTY and after["neben.txt"] == DIRTY
    assert after["shared/eigen.txt"] == CLEANED
    assert sorted(after) == sorted(before)
    # Named on the command line, a link is followed wherever it leads.
    notes = os.path.join(shared, "notes.txt")
    run_walk(ctx, [notes], notes, False, {"shared/notes.txt": "OK."})
    assert read(os.path.join(home, ".profile")) == CLEANED and os.path.islink(notes)


def test_posix_inward_file_links_clean_their_target_once(ctx):
    if ctx.windows:
        return "skip: Wine shows a link to a file as a plain file"
    root = os.path.join(ctx.tmp, "root")
    write(os.path.join(root, "ziel", "echt.txt"), DIRTY)
    write(os.path.join(root, "ziel", "nicht.doc"), DIRTY)
    write(os.path.join(root, "sauber.txt"), NEAT)
    write(os.path.join(root, ".git", "config"), DIRTY)
    os.symlink(os.path.join("ziel", "echt.txt"), os.path.join(root, "a.txt"))
    os.symlink(os.path.join(root, "ziel", "echt.txt"), os.path.join(root, "ziel", "b.txt"))
    os.symlink("a.txt", os.path.join(root, "kette.txt"))                         # a link to a link
    os.symlink(os.path.join("ziel", "nicht.doc"), os.path.join(root, "doc.txt"))  # the mask skips the target
    os.symlink(os.path.join("..", "ziel", "nicht.doc"), os.path.join(root, "ziel", "doc2.txt"))
    os.symlink("sauber.txt", os.path.join(root, "s.txt"))
    os.symlink(os.path.join(".git", "config"), os.path.join(root, "cfg.txt"))    # into metadata
    before = snapshot(ctx.tmp)
    # With -V the walk meets echt.txt and sauber.txt itself: the links to them are left, and the
    # links to nicht.doc clean it once.
    run_walk(ctx, [os.path.join(root, "*.txt"), ctx.sw("V")], os.path.join(root, "*.txt"), True,
             {"root/a.txt": DIRECT, "root/ziel/b.txt": DIRECT, "root/kette.txt": DIRECT,
              "root/ziel/echt.txt": "OK.", "root/doc.txt": "OK.", "root/ziel/doc2.txt": "OK.",
              "root/sauber.txt": "Belassen.", "root/s.txt": DIRECT, "root/cfg.txt": OUTSIDE},
             same_file=[{"root/doc.txt", "root/ziel/doc2.txt"}])
    after = snapshot(ctx.tmp)
    assert sorted(after) == sorted(before)
    assert after["root/ziel/echt.txt"] == CLEANED and after["root/ziel/nicht.doc"] == CLEANED
    assert after["root/.git/config"] == DIRTY
    for link in ["a.txt", "ziel/b.txt", "kette.txt", "doc.txt", "ziel/doc2.txt", "s.txt", "cfg.txt"]:
        assert os.path.islink(os.path.join(root, link)), link

    # Without -V the walk does not meet ziel/echt.txt: the first link to it cleans it.
    write(os.path.join(root, "ziel", "echt.txt"), DIRTY)
    run_walk(ctx, [os.path.join(root, "*.txt")], os.path.join(root, "*.txt"), False,
             {"root/a.txt": "OK.", "root/kette.txt": "OK.", "root/doc.txt": "Belassen.",
              "root/sauber.txt": "Belassen.", "root/s.txt": DIRECT, "root/cfg.txt": OUTSIDE},
             same_file=[{"root/a.txt", "root/kette.txt"}])
    assert read(os.path.join(root, "ziel", "echt.txt")) == CLEANED
    assert read(os.path.join(root, ".git", "config")) == DIRTY


def test_posix_dot_dot_behind_a_link_names_what_the_kernel_opens(ctx):
    if ctx.windows:
        return "skip: Windows resolves '..' in the path's text"
    write(os.path.join(ctx.tmp, "x.txt"), DIRTY)
    write(os.path.join(ctx.tmp, "real", "x.txt"), DIRTY)
    os.makedirs(os.path.join(ctx.tmp, "real", "sub"))
    os.symlink(os.path.join("real", "sub"), os.path.join(ctx.tmp, "link"))
    run_walk(ctx, ["link/../x.txt"], os.path.join(ctx.tmp, "real", "x.txt"), False,
             {"real/x.txt": "OK."})
    assert read(os.path.join(ctx.tmp, "real", "x.txt")) == CLEANED
    assert read(os.path.join(ctx.tmp, "x.txt")) == DIRTY
    # The folder form: the mask is shown as the folder really worked on.
    write(os.path.join(ctx.tmp, "real", "y.txt"), DIRTY)
    run_walk(ctx, ["link/.."], os.path.join(ctx.tmp, "real", "*.*"), False,
             {"real/x.txt": "Belassen.", "real/y.txt": "OK."})
    assert read(os.path.join(ctx.tmp, "x.txt")) == DIRTY


def test_work_files_of_other_runs_are_never_delivered(ctx):
    names = {".a.txt.rg-4aibzdiw": DIRTY, ".f198.txt.rg-0a1b2c3d": DIRTY, "unten/.b.txt.rg-zzzzzzzz": DIRTY}
    # Near misses are ordinary files.
    near = {".a.txt.rg-4AIBZDIW": DIRTY, "a.txt.rg-4aibzdiw": DIRTY, ".a.txt.rg-4aibzdi": DIRTY}
    for rel, data in list(names.items()) + list(near.items()):
        write(os.path.join(ctx.tmp, rel), data)
    write(os.path.join(ctx.tmp, "a.txt"), DIRTY)
    outcomes = {rel: "OK." for rel in near}
    outcomes["a.txt"] = "OK."
    run_walk(ctx, ["*.*", ctx.sw("V")], os.path.join(ctx.tmp, "*.*"), True, outcomes)
    for rel, data in names.items():
        assert read(os.path.join(ctx.tmp, rel)) == data, rel


def test_posix_walk_does_not_go_into_a_kernel_file_system_mounted_below(ctx):
    """A proc and a sysfs mount below the start folder: their entries are no one's text files
    (sysfs ones are kernel settings that root may write), so the walk passes them by.

    proc holds links to every process's root folder: a program that went in and followed them
    would walk the whole machine. So the program runs as nobody, in a mount namespace of its
    own, under a short timeout: should it ever go in again, it can touch nothing but
    world-writable files, and not for long."""
    if ctx.windows:
        return "skip: no such mounts on Windows"
    if os.geteuid() != 0 or subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode:
        return "skip: mounting needs root and a mount namespace"
    os.chmod(ctx.tmp, 0o755)
    tree = os.path.join(ctx.tmp, "tree")
    write(os.path.join(tree, "a.txt"), DIRTY)
    write(os.path.join(tree, "sub", "b.txt"), NEAT)
    os.makedirs(os.path.join(tree, "sub", "p"))
    os.makedirs(os.path.join(tree, "s"))
    subprocess.run(["chown", "-R", "65534:65534", tree], check=True)
    script = ('mount -t proc proc "$1/sub/p" && mount -t sysfs sysfs "$1/s" && shift && '
              'exec setpriv --reuid=65534 --regid=65534 --clear-groups "$@"')
    cmd = ["unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh", tree,
           ctx.exe, tree + "/", ctx.sw("V")]
    proc = subprocess.Popen(cmd, cwd=ctx.tmp, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            stdin=subprocess.DEVNULL, env=dict(os.environ, LANG="C.UTF-8"),
                            start_new_session=True)
    try:
        out, err = proc.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, 9)
        proc.communicate()
        raise AssertionError("the walk did not end: it went into the kernel's file systems")
    assert proc.returncode == 0, err
    worked = ctx.worked_files(out)
    want = {os.path.join(tree, "a.txt"): "OK.", os.path.join(tree, "sub", "b.txt"): "Belassen."}
    assert sorted(worked) == sorted(want.items()), out[:2000]
    lines = [ctx.progress(path, result) for path, result in worked]
    assert out == ctx.scan_output(tree + "/*.*", True, lines, 2, 1), out
    assert read(os.path.join(tree, "a.txt")) == CLEANED
    assert os.listdir(os.path.join(tree, "sub", "p")) == [] and os.listdir(os.path.join(tree, "s")) == []


SWAPPER = r"""
import ctypes, sys, time
libc = ctypes.CDLL(None, use_errno=True)
AT_FDCWD, RENAME_EXCHANGE = -100, 2
a, b, seconds = sys.argv[1].encode(), sys.argv[2].encode(), float(sys.argv[3])
count, end = 0, time.monotonic() + seconds
while time.monotonic() < end:
    if libc.renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE) != 0:
        sys.exit("renameat2: errno %d" % ctypes.get_errno())
    count += 1
print(count)
"""


def test_posix_folder_swapped_for_a_link_during_the_walk(ctx):
    """A subfolder and a link to a folder outside trade places without pause while the program
    walks the tree: whatever the walk finds is either cleaned where it was found or refused as a
    load failure; nothing outside the tree changes and no work file stays."""
    if ctx.windows:
        return "skip: POSIX renameat2"
    import sys
    tree = os.path.join(ctx.tmp, "tree")
    outside = os.path.join(ctx.tmp, "outside")
    names = ["f%03d.txt" % i for i in range(200)]
    for n in names:
        write(os.path.join(tree, "sub", n), DIRTY)
        write(os.path.join(outside, n), DIRTY)
    os.symlink(os.path.join("..", "outside"), os.path.join(tree, "away"))
    swapper = subprocess.Popen([sys.executable, "-c", SWAPPER, os.path.join(tree, "sub"),
                                os.path.join(tree, "away"), "600"], stdout=subprocess.PIPE)
    cleaned = set()
    try:
        for _ in range(20):
            out, rc = ctx.run([tree, ctx.sw("V")])
            assert rc == ctx.status_of(out), rc
            for line in out.split(ctx.nl):
                if line.startswith(b"Bearbeite: ") and line.endswith(b"OK."):
                    cleaned.add(line.split(b'"')[1].rsplit(b"/", 1)[1].decode())
                else:
                    assert not line.startswith(b"Bearbeite: ") or line.endswith((b"Fehler!", b"Belassen.")), line
            assert snapshot(outside) == {n: DIRTY for n in names}
    finally:
        swapper.terminate()
        swapper.wait()
    assert swapper.returncode in (0, -15), swapper.returncode
    # Where the folder ends up, its files are cleaned or as they were, and only they are there.
    real_sub = os.path.join(tree, "sub") if not os.path.islink(os.path.join(tree, "sub")) \
        else os.path.join(tree, "away")
    after = snapshot(real_sub)
    assert sorted(after) == names
    assert all(after[n] == (CLEANED if n in cleaned else DIRTY) for n in names), cleaned
    assert snapshot(outside) == {n: DIRTY for n in names}
