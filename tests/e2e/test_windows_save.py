"""The Windows save as Windows has it, under Wine: a link keeps being a link and its target gets
the text, an outward link found by a walk is left alone, a rewritten file keeps its rights, a
folder that allows no new file gets its file rewritten in place, and Ctrl+C in the middle of
saves leaves old or new text and no work file (Windows only)."""
import os
import random
import re
import shlex
import shutil
import subprocess
import time

from files import read, write

DIRTY = b"  eins    zwei  \r\n\r\n\r\n drei \r\n"
CLEAN = b"eins   zwei\r\n\r\ndrei\r\n"
OUTSIDE = "Belassen (Verweis nach au\u00dferhalb)."
WORK_FILE = re.compile(r"^\..+\.rg-[a-z0-9]{8}$")


def work_files(root):
    found = []
    for dirpath, dirs, names in os.walk(root):
        found += [os.path.join(dirpath, n) for n in names + dirs if WORK_FILE.match(n)]
    return found


def run_expect(ctx, args, mask, subfolders, lines, found, changed):
    out, rc = ctx.run(args)
    assert rc == 0, rc
    want = ctx.scan_output(mask, subfolders, lines, found, changed)
    assert out == want, "\n%r\n%r" % (out, want)


def test_named_link_keeps_being_a_link_and_its_target_is_cleaned(ctx):
    if not ctx.windows:
        return "skip: the Windows save"
    # Wine shows these links as plain files: the save must still go to the target.
    for rel, target in (("near.txt", "sub/t.txt"), ("far.txt", "../away/t.txt")):
        folder = os.path.join(ctx.tmp, "work")
        real = os.path.normpath(os.path.join(folder, target))
        os.makedirs(os.path.dirname(real), exist_ok=True)
        write(real, DIRTY)
        link = os.path.join(folder, rel)
        os.symlink(target, link)
        inode = os.stat(real).st_ino
        run_expect(ctx, [ctx.win(link)], link, False, [ctx.progress(link, "OK.")], 1, 1)
        assert os.path.islink(link) and os.readlink(link) == target, rel
        assert read(real) == CLEAN, rel
        # A new file took the target's place (ReplaceFileW), not a rewrite in place.
        assert os.stat(real).st_ino != inode, rel
    assert work_files(ctx.tmp) == []


def test_walk_leaves_an_outward_link_alone_and_cleans_an_inward_target_once(ctx):
    if not ctx.windows:
        return "skip: the Windows save"
    tree = os.path.join(ctx.tmp, "tree")
    os.makedirs(os.path.join(tree, "sub"))
    os.makedirs(os.path.join(ctx.tmp, "away"))
    write(os.path.join(ctx.tmp, "away", "t.txt"), DIRTY)
    write(os.path.join(tree, "sub", "t.txt"), DIRTY)
    os.symlink("../away/t.txt", os.path.join(tree, "out.txt"))
    os.symlink("sub/t.txt", os.path.join(tree, "in.txt"))
    out, rc = ctx.run([ctx.win(tree), ctx.sw("V")])
    assert rc == 0, rc
    # The start folder's files come before its subfolder's, in the order the system lists them.
    order = sorted(["in.txt", "out.txt"], key=lambda n: out.find(ctx.win(os.path.join(tree, n)).encode("cp1252")))
    ending = {"in.txt": "OK.", "out.txt": OUTSIDE}
    lines = [ctx.progress(os.path.join(tree, n), ending[n]) for n in order]
    lines.append(ctx.progress(os.path.join(tree, "sub", "t.txt"), "Belassen."))
    assert out == ctx.scan_output(os.path.join(tree, "*.*"), True, lines, 3, 1), out
    assert read(os.path.join(ctx.tmp, "away", "t.txt")) == DIRTY
    assert read(os.path.join(tree, "sub", "t.txt")) == CLEAN
    assert os.path.islink(os.path.join(tree, "in.txt")) and os.path.islink(os.path.join(tree, "out.txt"))


def test_rewritten_files_keep_their_rights(ctx):
    """A file saved through a new file keeps its own rights: the new file is made with the file's
    protection, which Wine shows as the mode (a file without write permission has the read-only
    attribute, which the save clears and, after a save, leaves cleared)."""
    if not ctx.windows:
        return "skip: the Windows save (POSIX: test_save.py: test_rights_table)"
    folder = os.path.join(ctx.tmp, "modes")
    os.mkdir(folder)
    cases = [  # name, mode, text, mode afterwards
        ("readable.txt", 0o644, DIRTY, 0o644),
        ("read-only.txt", 0o444, DIRTY, 0o644),
        ("read-only-tidy.txt", 0o444, CLEAN, 0o444),
    ]
    inodes = {}
    for name, mode, text, _ in cases:
        path = os.path.join(folder, name)
        write(path, text)
        os.chmod(path, mode)
        inodes[name] = os.stat(path).st_ino
    out, rc = ctx.run([ctx.win(os.path.join(folder, "*.txt"))])
    assert rc == 0, rc
    for name, _, text, after in cases:
        path = os.path.join(folder, name)
        st = os.stat(path)
        got = (read(path), oct(st.st_mode & 0o7777))
        assert got == (CLEAN, oct(after)), (name, got)
        # Saved through a new file, not rewritten in place (which keeps the mode by itself).
        assert (st.st_ino != inodes[name]) == (text != CLEAN), name
    assert sorted(os.listdir(folder)) == sorted(name for name, _, _, _ in cases)


def wine_drive_c(ctx):
    prefix = os.environ.get("RANDGLATT_WINEPREFIX") or os.path.join(
        os.path.dirname(os.path.dirname(os.path.abspath(ctx.wine))), "build", "wineprefix")
    return os.path.join(prefix, "drive_c")


def test_folder_that_allows_no_new_file_gets_its_file_rewritten_in_place(ctx):
    if not ctx.windows:
        return "skip: the Windows save"
    if os.geteuid() != 0 or not shutil.which("chattr"):
        return "skip: needs root and chattr for a folder that takes no new name"
    folder = os.path.join(ctx.tmp, "fixed")
    os.mkdir(folder)
    path = os.path.join(folder, "a.txt")
    write(path, DIRTY)
    inode = os.stat(path).st_ino
    # An immutable folder: its files may be written, no name may be added (not even by root).
    if subprocess.run(["chattr", "+i", folder], stderr=subprocess.DEVNULL).returncode != 0:
        return "skip: this file system has no immutable folders"
    temp_before = set(work_files(wine_drive_c(ctx)))
    try:
        run_expect(ctx, [ctx.win(path)], path, False, [ctx.progress(path, "OK.")], 1, 1)
    finally:
        subprocess.run(["chattr", "-i", folder])
    assert read(path) == CLEAN
    assert os.stat(path).st_ino == inode
    assert os.listdir(folder) == ["a.txt"]
    # The backup went to a folder of the user's own under %TEMP%, and is gone with it.
    assert set(work_files(wine_drive_c(ctx))) == temp_before


# ---- Ctrl+C in a real console ------------------------------------------------------------------

SIZE = 24 << 20
COUNT = 6


def make_untidy(path, rng):
    words = [b"alpha", b"beta", b"  ", b"\t", b"gamma    delta", b"", b"      "]
    lines = []
    size = 0
    while size < (256 << 10):
        line = b" ".join(rng.choice(words) for _ in range(rng.randint(0, 8)))
        lines.append(line)
        size += len(line) + 2
    block = b"\r\n".join(lines) + b"\r\n"
    write(path, block * (SIZE // len(block) + 1))


class Tmux:
    def __init__(self, ctx, tag):
        self.socket = "rg-e2e-winsave-%d-%s" % (os.getpid(), tag)
        self.ctl = os.path.join(ctx.tmp, "ctl-" + tag)
        os.mkdir(self.ctl)

    def __call__(self, *args):
        return subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null"] + list(args),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)

    def start(self, command, cwd):
        """Runs command in a new session; returns the file its exit status goes to."""
        script = os.path.join(self.ctl, "run.sh")
        rc = os.path.join(self.ctl, "rc")
        with open(script, "w") as f:
            # The shell outlives the interrupt it shares with the program, to note its status.
            f.write("trap : INT\n")
            f.write("cd %s || exit 1\n" % shlex.quote(cwd))
            f.write("%s > %s 2>&1\n" % (" ".join(shlex.quote(a) for a in command),
                                         shlex.quote(os.path.join(self.ctl, "out"))))
            f.write("echo $? > %s.tmp && mv %s.tmp %s\nsleep 600\n" % ((shlex.quote(rc),) * 3))
        self("new-session", "-d", "-x", "100", "-y", "30", "sh " + shlex.quote(script))
        return rc

    def kill(self):
        self("kill-server")


def wait_for(cond, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if cond():
            return True
        time.sleep(0.005)
    return False


def test_ctrl_c_during_saves_leaves_old_or_new_text_and_no_work_file(ctx):
    if not ctx.windows:
        return "skip: the Windows console"
    if shutil.which("tmux") is None:
        return "skip: no tmux"
    rng = random.Random(20261220)
    src = os.path.join(ctx.tmp, "src")
    os.mkdir(src)
    for i in range(COUNT):
        make_untidy(os.path.join(src, "f%d.txt" % i), rng)
    old = {n: read(os.path.join(src, n)) for n in os.listdir(src)}
    # The cleaned bytes of an undisturbed run.
    work = os.path.join(ctx.tmp, "work")
    shutil.copytree(src, work)
    out, rc = ctx.run([ctx.win(os.path.join(work, "*.txt"))], timeout=600)
    assert rc == 0 and out.count(b"...OK.") == COUNT, out
    new = {n: read(os.path.join(work, n)) for n in old}
    assert all(new[n] != old[n] for n in old)

    ended_early = 0
    for round_ in range(5):
        shutil.rmtree(work)
        shutil.copytree(src, work)
        tmux = Tmux(ctx, str(round_))
        try:
            rc_file = tmux.start([ctx.wine, ctx.exe, ctx.win(os.path.join(work, "*.txt"))], work)
            # Ctrl+C while a file is being saved: its work file is there.
            assert wait_for(lambda: work_files(work), 120), "no save began"
            time.sleep(rng.uniform(0, 0.3))
            tmux("send-keys", "C-c")
            assert wait_for(lambda: os.path.exists(rc_file), 120), "the program did not end"
        finally:
            tmux.kill()
        names = sorted(os.listdir(work))
        assert work_files(work) == [], names
        assert names == sorted(old), names
        for n in old:
            assert read(os.path.join(work, n)) in (old[n], new[n]), "round %d: %s holds neither text" % (round_, n)
        ended_early += read(os.path.join(work, max(old))) == old[max(old)]
    # The break did end the runs, not only wait for their end.
    assert ended_early > 0
