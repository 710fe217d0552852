"""The Windows save as Windows has it, under Wine: a link keeps being a link and its target gets
the text, an outward link found by a walk is left alone, a rewritten file keeps its rights, a
folder that allows no new file gets its file rewritten in place; files of 1 MiB and more are
cleaned as they are read, in every encoding and line-break kind; Ctrl+C, a full disk and a writer
in the middle of such saves leave old or new text and no work file (Windows only)."""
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


def ctrl_c_rounds(ctx, linked):
    """Ctrl+C at a random moment while files of 24 MiB (streamed: read while the new text is
    written) are saved; with linked, each has a second name in a folder beside, which makes the
    save a rewrite in place from a backup. Every name holds the old or the new text, no work file
    or backup stays, and some runs end before the last file."""
    if not ctx.windows:
        return "skip: the Windows console"
    if shutil.which("tmux") is None:
        return "skip: no tmux"
    rng = random.Random(20261220 + linked)
    src = os.path.join(ctx.tmp, "src")
    os.mkdir(src)
    for i in range(COUNT):
        make_untidy(os.path.join(src, "f%d.txt" % i), rng)
    old = {n: read(os.path.join(src, n)) for n in os.listdir(src)}
    work = os.path.join(ctx.tmp, "work")

    def fresh():
        if os.path.exists(work):
            shutil.rmtree(work)
        shutil.copytree(src, work)
        if linked:
            os.mkdir(os.path.join(work, "other"))
            for n in old:
                os.link(os.path.join(work, n), os.path.join(work, "other", n))

    # The cleaned bytes of an undisturbed run.
    fresh()
    out, rc = ctx.run([ctx.win(os.path.join(work, "*.txt"))], timeout=600)
    assert rc == 0 and out.count(b"...OK.") == COUNT, out
    new = {n: read(os.path.join(work, n)) for n in old}
    assert all(new[n] != old[n] for n in old)
    if linked:
        assert all(read(os.path.join(work, "other", n)) == new[n] for n in old)

    ended_early = 0
    for round_ in range(5):
        fresh()
        tmux = Tmux(ctx, "%d-%d" % (linked, round_))
        try:
            rc_file = tmux.start([ctx.wine, ctx.exe, ctx.win(os.path.join(work, "*.txt"))], work)
            # Ctrl+C while a file is being saved: its work file (or backup) is there.
            assert wait_for(lambda: work_files(work), 120), "no save began"
            time.sleep(rng.uniform(0, 0.3))
            tmux("send-keys", "C-c")
            assert wait_for(lambda: os.path.exists(rc_file), 120), "the program did not end"
        finally:
            tmux.kill()
        names = sorted(os.listdir(work))
        assert work_files(work) == [], names
        assert names == sorted(list(old) + (["other"] if linked else [])), names
        for n in old:
            got = read(os.path.join(work, n))
            assert got in (old[n], new[n]), "round %d: %s holds neither text" % (round_, n)
            if linked:
                assert read(os.path.join(work, "other", n)) == got, "round %d: %s's names differ" % (round_, n)
                assert os.stat(os.path.join(work, n)).st_nlink == 2, n
        ended_early += read(os.path.join(work, max(old))) == old[max(old)]
    # The break did end the runs, not only wait for their end.
    assert ended_early > 0


def test_ctrl_c_during_saves_leaves_old_or_new_text_and_no_work_file(ctx):
    return ctrl_c_rounds(ctx, linked=False)


def test_ctrl_c_during_streamed_rewrites_in_place_leaves_old_or_new_text_and_no_backup(ctx):
    return ctrl_c_rounds(ctx, linked=True)


# ---- files cleaned as they are read -------------------------------------------------------------

# The characters a line is made of; the letters beyond ASCII are in the ANSI code page too.
PIECES = ["Gr\u00fc\u00dfe", "aus", "Wien", "\u00e4\u00f6\u00fc", "x", "    ", "\t", "  ", " ", "         "]
WHITE = "".join(chr(c) for c in range(33))


def streamed_lines(rng, size):
    """Lines of text, white space and runs of blanks switching inside them, of about size characters."""
    lines, total = [], 0
    while total < size:
        kind = rng.random()
        if kind < 0.15:
            line = rng.choice(["", "", " ", "\t", "   \t "])
        else:
            line = "".join(rng.choice(PIECES) for _ in range(rng.randint(1, 12)))
            if kind < 0.5:
                line = line.strip(WHITE)  # a tidy line
        lines.append(line)
        total += len(line) + 2
    return lines


def joined(rng, lines, kind):
    """The lines with their line breaks: every one CR LF, every one LF, or a mix with lone CRs."""
    if kind == "crlf":
        return "".join(l + "\r\n" for l in lines)
    if kind == "lf":
        return "".join(l + "\n" for l in lines)
    return "".join(l + rng.choice(["\n", "\r\n", "\r"]) for l in lines)


def cleaned(text):
    """The four rules on a text, as the Windows build writes it (CR LF behind every line), and
    whether the cleaned text differs from the text as loaded."""
    def cut(t):
        # A break at the very end ends the last line and starts no other.
        lines = re.split(r"\r\n|\r|\n", t)
        return lines[:-1] if lines[-1] == "" else lines
    loaded = cut(text)
    lines = []
    for line in cut(text.strip(WHITE)):
        line = re.sub(" {4,}", "   ", line.strip(WHITE))
        if not (line == "" and lines and lines[-1] == ""):
            lines.append(line)
    return "".join(l + "\r\n" for l in lines), lines != loaded


ENCODINGS = [
    # name, mark, codec
    ("ansi", b"", "cp1252"),
    ("utf8", b"\xef\xbb\xbf", "utf-8"),
    ("utf16le", b"\xff\xfe", "utf-16-le"),
    ("utf16be", b"\xfe\xff", "utf-16-be"),
]


def test_streamed_files_in_each_encoding_and_line_break_kind(ctx):
    """Files above the size from which a file is cleaned as it is read (1 MiB), in each encoding
    and with CR LF, LF or mixed line breaks: the bytes the four rules give, with CR LF behind every
    line, and nothing else left in the folder."""
    if not ctx.windows:
        return "skip: the Windows save (the POSIX build keeps a file's own line break)"
    rng = random.Random(20270101)
    lines = streamed_lines(rng, (1 << 20) + (300 << 10))
    folder = os.path.join(ctx.tmp, "large")
    os.mkdir(folder)
    for kind in ("crlf", "lf", "mixed"):
        text = joined(rng, lines, kind)
        want, changed = cleaned(text)
        assert changed
        for name, mark, codec in ENCODINGS:
            path = os.path.join(folder, "%s-%s.txt" % (kind, name))
            before = mark + text.encode(codec)
            assert len(before) > (1 << 20)
            write(path, before)
            run_expect(ctx, [ctx.win(path)], path, False, [ctx.progress(path, "OK.")], 1, 1)
            after = read(path)
            assert after == mark + want.encode(codec), "%s %s: %d bytes, %d wanted" % (
                kind, name, len(after), len(mark + want.encode(codec)))
            # Cleaned once, the file is tidy: left as it is.
            run_expect(ctx, [ctx.win(path)], path, False, [ctx.progress(path, "Belassen.")], 1, 0)
            assert read(path) == after
            os.remove(path)
            assert os.listdir(folder) == [], os.listdir(folder)


def test_large_file_streams_in_bounded_memory(ctx):
    """256 MiB cleaned as it is read: the Wine process stays under 96 MiB (Wine alone takes about
    25), where a text held whole would take the file's size and more."""
    if not ctx.windows:
        return "skip: test_save.py has the POSIX case"
    if not os.path.exists("/usr/bin/time"):
        return "skip: no /usr/bin/time"
    folder = os.path.join(ctx.tmp, "big")
    os.mkdir(folder)
    path = os.path.join(folder, "big.txt")
    block = b"".join(b"  Zeile %06d    mit   Raum  \n" % i for i in range(30000))
    want_block = b"".join(b"Zeile %06d   mit   Raum\r\n" % i for i in range(30000))
    count = (256 << 20) // len(block) + 1
    with open(path, "wb") as f:
        for _ in range(count):
            f.write(block)
    report = os.path.join(ctx.tmp, "time.txt")
    proc = subprocess.run(["/usr/bin/time", "-v", "-o", report, ctx.wine, ctx.exe, ctx.win(path)],
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=600)
    assert proc.returncode == 0, proc.returncode
    assert proc.stdout == ctx.scan_output(path, False, [ctx.progress(path, "OK.")], 1, 1), proc.stdout
    peak = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", open(report).read()).group(1))
    assert 0 < peak * 1024 <= 96 << 20, peak
    with open(path, "rb") as f:
        for i in range(count):
            assert f.read(len(want_block)) == want_block, i
        assert f.read() == b""
    assert os.listdir(folder) == ["big.txt"]


def test_full_disk_during_streamed_saves(ctx):
    """A file cleaned as it is read on a file system that fills up: the new file, the backup of
    a rewrite in place, or the rewrite's growth finds no room. The save fails, the file and its
    other name keep their bytes, and nothing stays behind."""
    if not ctx.windows:
        return "skip: the Windows save (test_clean.py has the POSIX cases)"
    from test_clean import leave_free, save_failure, small_fs
    same = b"wort    wort\n" * 120000  # 1.56 MB; cleaned with CR LF it keeps its size
    growing = b"w \n" + b"w\n" * 600000  # 1.2 MB; cleaned with CR LF, 1.8 MB
    cases = [
        # name, bytes, hard-linked (rewritten in place), free bytes left
        ("no room for the new file", same, False, 0),
        ("disk full while writing the new file", same, False, 512 << 10),
        ("hard links, no room for the backup", same, True, 512 << 10),
        # Room for the backup copy, not for the text to grow.
        ("hard links, disk full while rewriting in place", growing, True, 1400 << 10),
    ]
    for name, before, linked, room in cases:
        with small_fs(ctx, "size=8m") as mnt:
            if mnt is None:
                return "skip: mount -t tmpfs not allowed"
            path = os.path.join(mnt, "a.txt")
            write(path, before)
            if linked:
                os.mkdir(os.path.join(mnt, "other"))
                os.link(path, os.path.join(mnt, "other", "a.txt"))
            leave_free(mnt, room)
            names = sorted(os.listdir(mnt))
            out, rc = ctx.run([ctx.win(path)])
            assert rc == 0, rc
            want = ctx.scan_output(path, False, [ctx.text(save_failure(ctx, path))], 1, 0)
            assert out == want, (name, out)
            assert read(path) == before, name
            assert sorted(os.listdir(mnt)) == names, (name, os.listdir(mnt))
            if linked:
                assert read(os.path.join(mnt, "other", "a.txt")) == before, name
                assert os.listdir(os.path.join(mnt, "other")) == ["a.txt"], name
                assert os.stat(path).st_nlink == 2, name
        os.rmdir(os.path.join(ctx.tmp, "mnt"))


def lines_of(data):
    return [l.strip() for l in re.split(rb"\r\n|\r|\n", data) if l.strip()]


# A writer as a log's is: it opens the existing file anew for every line, appends it and closes
# it, and says which lines it could not append. Built for the test with the cross compiler.
WRITER = r"""
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
int main(int argc, char** argv) {
  int count = atoi(argv[2]);
  for (int i = 1; i <= count; ++i) {
    HANDLE h = CreateFileA(argv[1], FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, NULL);
    BOOL ok = h != INVALID_HANDLE_VALUE;
    if (ok) {
      char line[32];
      DWORD n = (DWORD)sprintf(line, "line %d\r\n", i), done = 0;
      ok = WriteFile(h, line, n, &done, NULL) && done == n;
      CloseHandle(h);
    }
    if (!ok) printf("lost %d\n", i);
    Sleep(2);
  }
  return 0;
}
"""


def test_writer_during_streamed_saves_loses_nothing(ctx):
    """Another Windows program appends to the file line by line, each append an open of its own,
    while the file (24 MiB, cleaned as it is read) is saved again and again. An append turned
    away while the save holds the file is known to its writer as turned away; every other one is
    in the file, once and in order, behind the old or the new text; no work file stays."""
    if not ctx.windows:
        return "skip: the Windows sharing rules (test_save.py and test_writers.py have the POSIX cases)"
    compiler = shutil.which("x86_64-w64-mingw32-gcc-posix") or shutil.which("x86_64-w64-mingw32-gcc")
    if compiler is None:
        return "skip: no MinGW compiler for the writer"
    source, writer_exe = os.path.join(ctx.tmp, "writer.c"), os.path.join(ctx.tmp, "writer.exe")
    write(source, WRITER.encode())
    subprocess.run([compiler, "-O2", "-o", writer_exe, source], check=True)
    rng = random.Random(20270102)
    folder = os.path.join(ctx.tmp, "logs")
    os.mkdir(folder)
    path = os.path.join(folder, "log.txt")
    make_untidy(path, rng)
    old = lines_of(read(path))
    text = [re.sub(rb" {4,}", b"   ", l) for l in old]
    count = 3000
    writer = subprocess.Popen([ctx.wine, writer_exe, ctx.win(path), str(count)], stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    outcomes = []
    while writer.poll() is None:
        out, rc = ctx.run([ctx.win(path)], timeout=600)
        assert rc == 0, rc
        outcomes += [r for _, r in ctx.worked_files(out)]
        assert work_files(folder) == [], (outcomes, os.listdir(folder))
    lost = {int(m) for m in re.findall(rb"lost (\d+)", writer.stdout.read())}
    assert writer.returncode == 0
    got = lines_of(read(path))
    appended = [b"line %d" % i for i in range(1, count + 1) if i not in lost]
    assert got == text + appended or got == old + appended, (len(got), len(text), len(appended), got[-3:])
    assert os.listdir(folder) == ["log.txt"], os.listdir(folder)
    # Some runs saved the file while the writer was at it, and some of its appends went in.
    print("runs: %s; appends turned away: %d of %d" % (outcomes, len(lost), count))
    assert "OK." in outcomes, outcomes
    assert appended, "no append went in"


# A writer that makes the file anew each time, as many programs write their output: CREATE_ALWAYS
# over it, a new file renamed over it, or a delete and a create. It tries again at once while the
# save's open keeps it out, and so comes in when the replace's first rename leaves the name free.
CREATOR = r"""
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
int main(int argc, char** argv) {
  int count = atoi(argv[3]);
  char mode = argv[2][0], spare[1024];
  snprintf(spare, sizeof spare, "%s.writer", argv[1]);
  for (int i = 1; i <= count; ++i) {
    char text[64];
    DWORD n = (DWORD)sprintf(text, "  writer %d  \r\n", i), done = 0;
    if (mode == 'd') DeleteFileA(argv[1]);
    HANDLE h = CreateFileA(mode == 'r' ? spare : argv[1], GENERIC_WRITE, FILE_SHARE_READ, NULL,
                           mode == 'd' ? CREATE_NEW : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE) continue;
    BOOL ok = WriteFile(h, text, n, &done, NULL) && done == n;
    CloseHandle(h);
    if (ok && mode == 'r') MoveFileExA(spare, argv[1], MOVEFILE_REPLACE_EXISTING);
  }
  /* Its last text, written once nothing keeps it out. */
  for (;;) {
    HANDLE h = CreateFileA(argv[1], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE) { Sleep(1); continue; }
    DWORD done = 0;
    WriteFile(h, "  writer last  \r\n", 17, &done, NULL);
    CloseHandle(h);
    return 0;
  }
}
"""


def test_writer_that_makes_the_file_anew_during_saves(ctx):
    """Another program makes the file anew again and again (CREATE_ALWAYS, a rename over it, a
    delete and a create) while it is saved again and again. Its file is the file: it keeps the
    name with the writer's text, the save's new text goes, and the text the writer's file took the
    place of stays beside it only as that old text (never a cleaned one), so that nothing a
    writer may have meant to keep is lost. A save that the writer keeps getting in the way of fails (a file
    it holds fails to load); once it is gone, the file is cleaned."""
    if not ctx.windows:
        return "skip: the Windows replace (a rename on POSIX is one step)"
    compiler = shutil.which("x86_64-w64-mingw32-gcc-posix") or shutil.which("x86_64-w64-mingw32-gcc")
    if compiler is None:
        return "skip: no MinGW compiler for the writer"
    source, creator = os.path.join(ctx.tmp, "creator.c"), os.path.join(ctx.tmp, "creator.exe")
    write(source, CREATOR.encode())
    subprocess.run([compiler, "-O2", "-o", creator, source], check=True)
    # Between the writer's create and its write the file is empty.
    writer_text = re.compile(rb"^(|  writer (\d+|last)  \r\n|writer (\d+|last)\r\n)$")
    old_text = re.compile(rb"^  writer (\d+|last)  \r\n$")  # a text as the writer wrote it, never cleaned
    for mode in ("create", "rename", "delete"):
        folder = os.path.join(ctx.tmp, mode)
        os.mkdir(folder)
        path = os.path.join(folder, "f.txt")
        write(path, DIRTY)
        writer = subprocess.Popen([ctx.wine, creator, ctx.win(path), mode, "20000"], stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        outcomes = []
        try:
            while writer.poll() is None:
                out, rc = ctx.run([ctx.win(path)], timeout=600)
                assert rc == 0, rc
                outcomes += [r for _, r in ctx.worked_files(out)]
                left = {n: read(os.path.join(folder, n)) for n in os.listdir(folder)
                        if n not in ("f.txt", "f.txt.writer")}
                assert all(t == DIRTY or old_text.match(t) for t in left.values()), (mode, outcomes, left)
                try:
                    now = read(path)
                except FileNotFoundError:
                    continue  # between the writer's delete and its create
                assert writer_text.match(now), (mode, now)
        finally:
            writer.kill()
            writer.wait()
        print("%s: %s" % (mode, outcomes))
        last = read(path)
        assert writer_text.match(last) and last, (mode, last)
        tidy = last.strip(b" \r\n") + b"\r\n"
        changed = last != tidy
        run_expect(ctx, [ctx.win(path)], path, False, [ctx.progress(path, "OK." if changed else "Belassen.")], 1,
                   int(changed))
        assert read(path) == tidy, mode
        kept = [n for n in os.listdir(folder) if n not in ("f.txt", "f.txt.writer")]
        assert all(n.startswith(".f.txt.rg-") for n in kept), kept
