"""The record of a run cut off by Ctrl+C in a real console, its output redirected to a log: every
file that was changed has its line in the log (Windows only)."""
import os
import random
import shlex
import shutil

from files import read, write
from test_windows_save import Tmux, make_untidy, wait_for, work_files

SMALL = 40
DIRTY = b"  eins    zwei  \r\n\r\n\r\n drei \r\n"
CLEAN = b"eins   zwei\r\n\r\ndrei\r\n"


def start_logged(tmux, command, cwd, log):
    """Runs command in a new tmux session, its standard output (only) into log; returns the file
    its exit status goes to."""
    script = os.path.join(tmux.ctl, "run.sh")
    rc = os.path.join(tmux.ctl, "rc")
    with open(script, "w") as f:
        # The shell outlives the interrupt it shares with the program, to note its status.
        f.write("trap : INT\n")
        f.write("cd %s || exit 1\n" % shlex.quote(cwd))
        f.write("%s > %s 2>/dev/null\n" % (" ".join(shlex.quote(a) for a in command), shlex.quote(log)))
        f.write("echo $? > %s.tmp && mv %s.tmp %s\nsleep 600\n" % ((shlex.quote(rc),) * 3))
    tmux("new-session", "-d", "-x", "100", "-y", "30", "sh " + shlex.quote(script))
    return rc


def test_ctrl_c_during_a_large_save_leaves_every_changed_files_line_in_the_log(ctx):
    if not ctx.windows:
        return "skip: the Windows console"
    if shutil.which("tmux") is None:
        return "skip: no tmux"
    rng = random.Random(20270101)
    # The start folder's files come before its subfolder's: the small ones are done, each with its
    # line, by the time the large one's save begins.
    tree = os.path.join(ctx.tmp, "tree")
    os.makedirs(os.path.join(tree, "sub"))
    small = [os.path.join(tree, "s%02d.txt" % i) for i in range(SMALL)]
    big = os.path.join(tree, "sub", "big.txt")
    make_untidy(big, rng)
    big_old = read(big)
    for rounds in range(3):
        for path in small:
            write(path, DIRTY)
        write(big, big_old)
        log = os.path.join(ctx.tmp, "log-%d.txt" % rounds)
        tmux = Tmux(ctx, str(rounds))
        try:
            rc_file = start_logged(tmux, [ctx.wine, ctx.exe, ctx.win(os.path.join(tree, "*.txt")), "/V"], tree, log)
            # Ctrl+C while the large file is being saved: its work file is there.
            assert wait_for(lambda: work_files(os.path.join(tree, "sub")), 120), "the large file's save never began"
            tmux("send-keys", "C-c")
            assert wait_for(lambda: os.path.exists(rc_file), 120), "the program did not end"
        finally:
            tmux.kill()
        out = read(log)
        reported = dict(ctx.worked_files(out))
        # Every small file was changed before the break, and the large one too: the break waited
        # for its save. Each of them has its line.
        for path in small:
            assert read(path) == CLEAN and reported.get(path) == "OK.", (rounds, path, out[-300:])
        assert read(big) != big_old and reported.get(big) == "OK.", (rounds, out[-300:])
        assert work_files(tree) == []
        # The break ended the run: no report.
        assert ctx.text("Dateien ge\u00e4ndert.") not in out, out[-300:]
