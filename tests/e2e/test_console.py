"""The console frame: banner, standard output that cannot be written, key waits without a
console, and the terminal's mode after the program (POSIX, in a tmux terminal)."""
import os
import shutil
import signal
import subprocess
import tempfile
import time
import uuid

# UTF-8 mark followed by bytes that are not UTF-8: the load fails and the program waits for a key.
BAD_UTF8 = b"\xef\xbb\xbfab\xff\xfe  \r\n"


def failed_load_run(ctx, path):
    """The whole output of a run over one file that cannot be loaded, without a console."""
    return ctx.scan_output(path, False, [ctx.load_failure(path)], 1, 0)


def write_bad_file(ctx):
    path = os.path.join(ctx.tmp, "kaputt.txt")
    with open(path, "wb") as f:
        f.write(BAD_UTF8)
    return path


def test_no_arguments_banner_first_then_help(ctx):
    out, rc = ctx.run([])
    assert rc == ctx.status(failed=True)  # no file argument
    banner = ctx.banner()
    assert out[:len(banner)] == banner, out
    assert out == (banner + ctx.help_screen()
                   + ctx.text("Es muss eine Indatei oder Wildcards angegeben werden!\r\n")), out


def test_key_wait_never_blocks_without_a_console(ctx):
    path = write_bad_file(ctx)
    want = failed_load_run(ctx, path)

    out, rc = ctx.run([ctx.win(path)], stdin=subprocess.DEVNULL, timeout=60)
    assert (out, rc) == (want, ctx.status(failed=True)), ("stdin /dev/null", out, rc)

    # A pipe that stays open and never delivers anything.
    read_end, write_end = os.pipe()
    try:
        env = dict(os.environ, LANG=os.environ.get("LANG", "C.UTF-8"))
        proc = subprocess.Popen(ctx.command([ctx.win(path)]), cwd=ctx.tmp, stdin=read_end,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                                executable=None if ctx.windows else ctx.exe)
        os.close(read_end)
        read_end = -1
        try:
            out, _ = proc.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.communicate()
            raise AssertionError("the key wait blocked on a pipe")
        assert (out, proc.returncode) == (want, ctx.status(failed=True)), ("stdin pipe", out, proc.returncode)
    finally:
        if read_end >= 0:
            os.close(read_end)
        os.close(write_end)
    with open(path, "rb") as f:
        assert f.read() == BAD_UTF8


def test_unwritable_standard_output_fails(ctx):
    path = os.path.join(ctx.tmp, "a.txt")
    with open(path, "wb") as f:
        f.write(b"ok\r\n")
    with open("/dev/full", "wb") as full:
        proc = subprocess.run(ctx.command([ctx.win(path)]), cwd=ctx.tmp, stdin=subprocess.DEVNULL,
                              stdout=full, stderr=subprocess.PIPE, timeout=60,
                              executable=None if ctx.windows else ctx.exe)
    assert proc.returncode != 0, proc.stderr
    # Nothing of the program's output goes to the standard error but the runtime's last report.
    assert b"Bearbeite" not in proc.stderr and b"Randglatt" not in proc.stderr, proc.stderr


# ---- The terminal's mode after the program (POSIX)

class Tmux:
    """A private tmux server with one window of 80x25."""

    def __init__(self):
        self.socket = f"rg-h3-{os.getpid()}-{uuid.uuid4().hex[:8]}"

    def __call__(self, *args, check=True):
        return subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null"] + list(args),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              check=check, timeout=30)

    def kill(self):
        self("kill-server", check=False)


def wait_for(what, condition, seconds=60):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        result = condition()
        if result:
            return result
        time.sleep(0.05)
    raise AssertionError(f"gave up waiting for {what}")


def read_file(path):
    try:
        with open(path) as f:
            text = f.read()
        return text if text.endswith("\n") else None
    except FileNotFoundError:
        return None


def stty_state(tty):
    return subprocess.run(["stty", "-g", "-F", tty], stdout=subprocess.PIPE, text=True,
                          check=True).stdout.strip()


def stty_flags(tty):
    return subprocess.run(["stty", "-a", "-F", tty], stdout=subprocess.PIPE, text=True,
                          check=True).stdout.split()


def test_terminal_mode_restored_after_every_end(ctx):
    if ctx.windows:
        return "skip: the POSIX terminal only"
    if shutil.which("tmux") is None:
        return "skip: no tmux"
    bad = write_bad_file(ctx)
    cases = [
        # how the wait ends, the shell's $? afterwards
        ("key", 2),  # after the load failure
        ("ctrl-c", 128 + signal.SIGINT),
        ("sigterm", 128 + signal.SIGTERM),
        # Signals nobody thinks of when leaving a terminal; their default action ends the
        # process all the same. SIGSEGV is handled on a stack of its own.
        ("sigusr1", 128 + signal.SIGUSR1),
        ("sigalrm", 128 + signal.SIGALRM),
        ("sigsegv", 128 + signal.SIGSEGV),
    ]
    for how, want_status in cases:
        work = tempfile.mkdtemp(prefix=f"{how}-", dir=ctx.tmp)
        f = {name: os.path.join(work, name) for name in ("before", "after", "pid", "status")}
        # The outer shell outlives the program (a trap, so the program still gets the default
        # action for SIGINT) and reads the mode from the same terminal afterwards.
        inner = f'ulimit -c 0; echo $$ > "{f["pid"]}"; exec "{ctx.exe}" "{bad}"'
        script = (f'trap ":" INT; stty -g > "{f["before"]}"; '
                  f"sh -c '{inner}'; echo $? > \"{f['status']}\"; "
                  f'stty -g > "{f["after"]}"; sleep 600')
        tmux = Tmux()
        try:
            tmux("new-session", "-d", "-x", "80", "-y", "25", "-s", "rg",
                 "env", "LANG=C.UTF-8", "sh", "-c", script)
            wait_for("the key wait",
                     lambda: "(Taste)..." in tmux("capture-pane", "-p", "-J", "-t", "rg").stdout)
            tty = tmux("display-message", "-p", "-t", "rg", "#{pane_tty}").stdout.strip()
            before = read_file(f["before"]).strip()
            # While it waits, the terminal is in the program's mode: the check below means something.
            flags = stty_flags(tty)
            assert "-icanon" in flags and "-echo" in flags, (how, flags)
            assert stty_state(tty) != before, how
            if how == "key":
                tmux("send-keys", "-t", "rg", "x")
            elif how == "ctrl-c":
                tmux("send-keys", "-t", "rg", "C-c")
            else:
                pid = int(read_file(f["pid"]))
                os.kill(pid, getattr(signal, how.upper()))
            status = int(wait_for(f"the end of the program ({how})", lambda: read_file(f["status"])))
            after = wait_for("the mode after", lambda: read_file(f["after"])).strip()
            assert status == want_status, (how, status)
            assert after == before, (how, before, after)
            if how == "key":
                screen = tmux("capture-pane", "-p", "-J", "-t", "rg").stdout
                assert "Es wurden 0 Dateien geändert." in screen, screen
        finally:
            tmux.kill()


def test_key_ends_the_wait_in_a_console(ctx):
    """In a real console (a tmux terminal; Wine's console for the Windows build) the program
    waits after a failed load until a key is pressed, and the run then ends normally."""
    if shutil.which("tmux") is None:
        return "skip: no tmux"
    bad = write_bad_file(ctx)
    status_file = os.path.join(ctx.tmp, "status")
    command = " ".join(f"'{part}'" for part in ctx.command([ctx.win(bad)]))
    if not ctx.windows:
        command = f"'{ctx.exe}' '{bad}'"
    script = f'{command}; echo $? > "{status_file}"; sleep 600'
    tmux = Tmux()
    try:
        tmux("new-session", "-d", "-x", "200", "-y", "40", "-s", "rg",
             "env", "LANG=C.UTF-8", "sh", "-c", script)
        screen = lambda: tmux("capture-pane", "-p", "-J", "-t", "rg").stdout
        wait_for("the key wait", lambda: "(Taste)..." in screen())
        assert "Dateien geändert" not in screen() and read_file(status_file) is None, screen()
        tmux("send-keys", "-t", "rg", "x")
        status = int(wait_for("the end of the program", lambda: read_file(status_file)))
        assert status == ctx.status(failed=True)
        lines = [line for line in screen().splitlines() if line]
        assert lines[-2:] == [
            f'Die Datei "{ctx.win(bad)}" konnte nicht geladen werden, (Taste)...',
            "Es wurden 0 Dateien geändert."], lines
    finally:
        tmux.kill()
    with open(bad, "rb") as f:
        assert f.read() == BAD_UTF8
