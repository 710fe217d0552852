"""The POSIX terminal around a run, in a tmux pane: the mode is never touched under a pager
behind a pipe, a run into a log never waits for a key, `fg` after a background start turns
the keyboard on, and keys typed behind the one that ends a wait reach the shell.

Every test uses a tmux server of its own and polls for what it waits for, with generous
timeouts, so that a loaded machine only makes it slower."""
import os
import shlex
import shutil
import subprocess
import time
import uuid

from files import read, write

DIRTY = b"  eins    zwei  \n\n\ndrei\n"
# A UTF-8 mark and then bytes that are no UTF-8: the load fails and the program may wait.
BROKEN = b"\xef\xbb\xbf  kaputt \xff\xfe\n"


def read_line_file(path):
    """The file's text once it holds a whole line, else None."""
    try:
        with open(path) as f:
            text = f.read()
        return text.strip() if text.endswith("\n") else None
    except FileNotFoundError:
        return None


def wait_for(what, condition, seconds=180, describe=lambda: ""):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        result = condition()
        if result:
            return result
        time.sleep(0.05)
    raise AssertionError(f"gave up waiting for {what}\n{describe()}")


def stty_state(tty):
    return subprocess.run(["stty", "-g", "-F", tty], stdout=subprocess.PIPE, text=True,
                          check=True, timeout=30).stdout.strip()


class Pane:
    """One tmux server with one pane of 120x50 running the given command."""

    def __init__(self, command, cwd):
        self.socket = f"rg-term-{os.getpid()}-{uuid.uuid4().hex[:8]}"
        self.tmux("new-session", "-d", "-x", "120", "-y", "50", "-s", "rg", "-c", cwd,
                  "env", "LANG=C.UTF-8", "TERM=screen", "PS1=$ ", *command)

    def tmux(self, *args, check=True):
        return subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null"] + list(args),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              check=check, timeout=60)

    def screen(self):
        return self.tmux("capture-pane", "-p", "-J", "-t", "rg", check=False).stdout

    def keys(self, *keys):
        self.tmux("send-keys", "-t", "rg", *keys)

    def tty(self):
        return self.tmux("display-message", "-p", "-t", "rg", "#{pane_tty}").stdout.strip()

    def wait_screen(self, text, seconds=180):
        wait_for(repr(text), lambda: text in self.screen(), seconds, self.screen)

    def kill(self):
        self.tmux("kill-server", check=False)


def usable(ctx, *programs):
    if ctx.windows:
        return "skip: the POSIX terminal only"
    for p in ("tmux", "stty") + programs:
        if shutil.which(p) is None:
            return f"skip: no {p}"
    return None


def interactive_shell(ctx, cwd):
    """An interactive bash with job control, no start-up files, the program on its PATH."""
    bin_dir = os.path.join(ctx.tmp, "bin")
    os.makedirs(bin_dir, exist_ok=True)
    link = os.path.join(bin_dir, "randglatt")
    if not os.path.exists(link):
        os.symlink(ctx.exe, link)
    # Its history stays in the test's folder.
    return Pane(["env", f"PATH={bin_dir}:{os.environ.get('PATH', '/usr/bin:/bin')}",
                 f"HISTFILE={os.path.join(ctx.tmp, 'history')}",
                 "bash", "--norc", "--noprofile", "-i"], cwd)


def test_mode_untouched_while_a_reader_behind_a_pipe_runs(ctx):
    skip = usable(ctx)
    if skip:
        return skip
    data = os.path.join(ctx.tmp, "data")
    os.mkdir(data)
    # Far more output than a pipe holds: the program cannot end while the reader waits.
    for i in range(2000):
        write(os.path.join(data, "eine-datei-mit-einem-recht-langen-namen-%04d.txt" % i), DIRTY)
    f = {n: os.path.join(ctx.tmp, n) for n in ("before", "after", "first", "go", "status")}
    reader = (f'head -c 1 > {shlex.quote(f["first"])}; '
              f'while [ ! -e {shlex.quote(f["go"])} ]; do sleep 0.05; done; cat > /dev/null')
    script = (f'stty -g > {shlex.quote(f["before"])}; '
              f'{shlex.quote(ctx.exe)} "*.txt" | sh -c {shlex.quote(reader)}; '
              f'echo $? > {shlex.quote(f["status"])}; stty -g > {shlex.quote(f["after"])}; sleep 600')
    pane = Pane(["sh", "-c", script], data)
    try:
        before = wait_for("the mode before", lambda: read_line_file(f["before"]))
        wait_for("the first byte through the pipe",
                 lambda: os.path.exists(f["first"]) and os.path.getsize(f["first"]) == 1)
        assert read_line_file(f["status"]) is None, "the run ended early"
        # The program runs, blocked on the full pipe; the terminal is as the shell left it.
        assert stty_state(pane.tty()) == before
        write(f["go"], b"")
        assert wait_for("the end of the run", lambda: read_line_file(f["status"])) == "0"
        assert wait_for("the mode after", lambda: read_line_file(f["after"])) == before
    finally:
        pane.kill()


def test_run_into_a_log_ends_without_a_key(ctx):
    skip = usable(ctx)
    if skip:
        return skip
    bad = os.path.join(ctx.tmp, "kaputt.txt")
    write(bad, BROKEN)
    log, status = os.path.join(ctx.tmp, "log"), os.path.join(ctx.tmp, "status")
    script = (f'{shlex.quote(ctx.exe)} {shlex.quote(bad)} > {shlex.quote(log)}; '
              f'echo $? > {shlex.quote(status)}; sleep 600')
    pane = Pane(["sh", "-c", script], ctx.tmp)
    try:
        # No key is ever sent: the run must end by itself.
        assert wait_for("the end of the run", lambda: read_line_file(status)) == str(ctx.status(failed=True))
    finally:
        pane.kill()
    message = ctx.text('Die Datei "%s" konnte nicht geladen werden, (Taste)...' % bad)
    want = ctx.scan_output(bad, False, [ctx.progress(bad, "Fehler!") + message + ctx.nl], 1, 0)
    assert read(log) == want, read(log)
    assert read(bad) == BROKEN


def test_fg_after_a_background_start_turns_the_keyboard_on(ctx):
    skip = usable(ctx, "bash")
    if skip:
        return skip
    data = os.path.join(ctx.tmp, "data")
    os.mkdir(data)
    write(os.path.join(data, "kaputt.dat"), BROKEN)
    for i in range(5):
        write(os.path.join(data, "f%d.txt" % i), DIRTY)
    f = {n: os.path.join(ctx.tmp, n) for n in ("before", "after", "pid")}
    pane = interactive_shell(ctx, data)
    try:
        pane.wait_screen("$ ")
        # tostop: the program, started in the background, stops at its first output, having
        # set itself up there.
        pane.keys(f'stty tostop; stty -g > {f["before"]}', "Enter")
        before = wait_for("the mode before", lambda: read_line_file(f["before"]))
        pane.keys(f"randglatt kaputt.dat 'f*.txt' & echo $! > {f['pid']}", "Enter")
        pid = int(wait_for("the background job", lambda: read_line_file(f["pid"])))

        def stopped():
            with open(f"/proc/{pid}/stat") as st:
                return st.read().rsplit(")", 1)[1].split()[0] == "T"
        wait_for("the job to stop at its first output", stopped, describe=pane.screen)
        pane.keys("fg", "Enter")
        # In the foreground the first input fails and the program waits for a key; the key
        # that ends the wait and the Escape behind it come in one piece.
        pane.wait_screen("(Taste)...")
        pane.keys("x", "Escape")
        pane.wait_screen("Es wurde durch den Benutzer abgebrochen!")
        pane.keys(f'stty -g > {f["after"]}', "Enter")
        after = wait_for("the mode after", lambda: read_line_file(f["after"]))
        screen = pane.screen()
    finally:
        pane.kill()
    assert after == before
    assert "Es wurden 0 Dateien ge\u00e4ndert." in screen, screen
    # Escape came before the second input's first file.
    for i in range(5):
        assert read(os.path.join(data, "f%d.txt" % i)) == DIRTY


def test_keys_typed_behind_the_key_that_ends_a_wait_reach_the_shell(ctx):
    skip = usable(ctx, "bash")
    if skip:
        return skip
    write(os.path.join(ctx.tmp, "kaputt.txt"), BROKEN)
    pane = interactive_shell(ctx, ctx.tmp)
    try:
        pane.wait_screen("$ ")
        pane.keys("randglatt kaputt.txt", "Enter")
        pane.wait_screen("(Taste)...")
        # One piece of input: the key for the wait, then a command for the shell.
        pane.keys("x", "echo MARK$((6*7))", "Enter")
        pane.wait_screen("MARK42")
        screen = pane.screen()
    finally:
        pane.kill()
    assert "Es wurden 0 Dateien ge\u00e4ndert." in screen, screen


# A program that first reads the terminal when Escape and the next key both wait there sees what
# no terminal can tell from Alt and that key; on a loaded machine that can happen by chance, so a
# round that ends so is tried again. A program that swallows what follows Escape fails every round.
ESCAPE_ROUNDS = 3


def escape_then_command(ctx, folder, command, shown, prepare=lambda: None):
    """Starts command in a shell in folder, waits for shown, then types Escape and, a moment
    later, a command for the shell; returns the screen of the first round the shell answered."""
    for attempt in range(ESCAPE_ROUNDS):
        prepare()
        pane = interactive_shell(ctx, folder)
        try:
            pane.wait_screen("$ ")
            pane.keys(command, "Enter")
            pane.wait_screen(shown)
            pane.tmux("send-keys", "-t", "rg", "Escape", ";", "run-shell", "sleep 0.005", ";",
                      "send-keys", "-t", "rg", "echo MARK$((6*7))", "Enter")
            wait_for("the shell's answer", lambda: "MARK42" in pane.screen() or "not found" in pane.screen(),
                     describe=pane.screen)
            screen = pane.screen()
        finally:
            pane.kill()
        if "MARK42" in screen:
            break
    return screen


def test_a_key_typed_just_after_escape_ends_a_wait_reaches_the_shell(ctx):
    skip = usable(ctx, "bash")
    if skip:
        return skip
    write(os.path.join(ctx.tmp, "kaputt.txt"), BROKEN)
    # Escape ends the wait; the command follows a moment later, sooner than the bytes of a
    # cursor key could be told apart from a key of their own by their timing.
    screen = escape_then_command(ctx, ctx.tmp, "randglatt kaputt.txt", "(Taste)...")
    assert "MARK42" in screen, screen
    assert "Es wurden 0 Dateien ge\u00e4ndert." in screen, screen


def test_keys_typed_behind_a_cancelling_escape_reach_the_shell(ctx):
    skip = usable(ctx, "bash")
    if skip:
        return skip
    data = os.path.join(ctx.tmp, "data")
    os.mkdir(data)
    for i in range(2000):
        write(os.path.join(data, "f%04d.txt" % i), DIRTY)
    def dirty():
        for name in os.listdir(data):
            write(os.path.join(data, name), DIRTY)
    screen = escape_then_command(ctx, data, "randglatt '*.txt'", "...OK.", dirty)
    assert "Es wurde durch den Benutzer abgebrochen!" in screen, screen
    assert "MARK42" in screen, screen
