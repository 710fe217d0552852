"""Escape cancels a scan between two files; Escape that answers a failure's key wait does not.

The program runs inside tmux, so that its standard input is a real terminal (under Wine: a real
console with key records), while its standard output goes to a file for an exact comparison.
Every test uses a tmux server of its own and stops it at the end.
"""
import os
import shlex
import subprocess
import time

from files import read

DIRTY = b"  wort    wort  \r\n" * 400
CLEANED = b"wort   wort\r\n" * 400
# A UTF-8 mark followed by bytes that are no UTF-8: the file fails to load and the program
# waits for a key.
BROKEN = b"\xef\xbb\xbf  kaputt \xff\xfe\r\n"


class Tmux:
    _count = 0

    def __init__(self, ctx):
        Tmux._count += 1
        self.ctx = ctx
        self.socket = "rg-e2e-esc-%d-%d" % (os.getpid(), Tmux._count)
        self.ctl = os.path.join(ctx.tmp, "ctl")
        os.makedirs(self.ctl, exist_ok=True)
        self.started = False

    def tmux(self, *args, check=True):
        return subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null"] + list(args),
                              check=check, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=60)

    def start(self, args, cwd, hold=False, on_screen=False):
        """Starts the program in a new tmux session; with hold, only once release() is called,
        so that keys typed before wait in the terminal. With on_screen its standard output is
        the terminal, else a file."""
        prog = self.ctx.command(args)
        if not self.ctx.windows:
            prog[0] = self.ctx.exe
        go = os.path.join(self.ctl, "go")
        if not hold:
            open(go, "w").close()
        script = os.path.join(self.ctl, "run.sh")
        with open(script, "w") as f:
            f.write("cd %s || exit 1\n" % shlex.quote(cwd))
            f.write("while [ ! -e %s ]; do sleep 0.02; done\n" % shlex.quote(go))
            f.write("LANG=C.UTF-8 %s %s 2> %s\n" % (
                " ".join(shlex.quote(a) for a in prog),
                "" if on_screen else "> " + shlex.quote(os.path.join(self.ctl, "out.bin")),
                shlex.quote(os.path.join(self.ctl, "err.bin"))))
            f.write("echo $? > %s.tmp && mv %s.tmp %s\n" % ((shlex.quote(os.path.join(self.ctl, "rc")),) * 3))
            # Keep the pane until the test has looked at everything.
            f.write("sleep 600\n")
        self.tmux("new-session", "-d", "-x", "100", "-y", "40", "sh " + shlex.quote(script))
        self.started = True

    def release(self):
        open(os.path.join(self.ctl, "go"), "w").close()

    def key(self, *keys):
        self.tmux("send-keys", *keys)

    def screen(self):
        return self.tmux("capture-pane", "-p", "-J", check=False).stdout.decode(errors="replace")

    def output(self):
        try:
            with open(os.path.join(self.ctl, "out.bin"), "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""

    def wait_until(self, cond, what, timeout=180):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if cond():
                return
            time.sleep(0.02)
        raise AssertionError("timed out waiting for %s; pane:\n%s\noutput:\n%r" % (
            what, self.tmux("capture-pane", "-p", check=False).stdout.decode(errors="replace"),
            self.output()[-2000:]))

    def finished(self):
        return os.path.exists(os.path.join(self.ctl, "rc"))

    def wait_end(self):
        self.wait_until(self.finished, "the end of the run")
        with open(os.path.join(self.ctl, "rc")) as f:
            rc = int(f.read())
        with open(os.path.join(self.ctl, "err.bin"), "rb") as f:
            err = f.read()
        return self.output(), rc, err

    def kill(self):
        if self.started:
            self.tmux("kill-server", check=False)
            path = os.path.join(os.environ.get("TMUX_TMPDIR", "/tmp"), "tmux-%d" % os.getuid(), self.socket)
            if os.path.exists(path):
                os.remove(path)


def make_files(folder, count, data=DIRTY):
    os.makedirs(folder, exist_ok=True)
    for i in range(count):
        with open(os.path.join(folder, "f%04d.txt" % i), "wb") as f:
            f.write(data)


def test_escape_during_a_run_finishes_the_file_and_starts_no_other(ctx):
    data = os.path.join(ctx.tmp, "data")
    count = 2000
    make_files(data, count)
    before = os.stat(data).st_mtime_ns
    t = Tmux(ctx)
    try:
        t.start(["*.txt"], data)
        # The first rewritten file is renamed into place, which changes the folder.
        t.wait_until(lambda: os.stat(data).st_mtime_ns != before or t.finished(), "the first file")
        t.key("Escape")
        out, rc, err = t.wait_end()
    finally:
        t.kill()
    assert rc == 0 and err == b"", (rc, err)
    worked = ctx.worked_files(out)
    assert all(r == "OK." for _, r in worked), worked
    k = len(worked)
    assert 0 < k < count, "%d of %d files worked on" % (k, count)
    lines = [ctx.progress(p, "OK.") for p, _ in worked]
    want = ctx.scan_output(os.path.join(data, "*.txt"), False, lines, k, k, cancelled=True)
    assert out == want, (out[-1500:], want[-1500:])
    # The file in hand when Escape came was finished; no other was touched.
    done = {os.path.basename(p) for p, _ in worked}
    assert len(done) == k
    for name in os.listdir(data):
        assert read(os.path.join(data, name)) == (CLEANED if name in done else DIRTY), name


def test_escape_waiting_before_the_scan(ctx):
    # Escape typed before the program starts waits in the terminal; the first entry of the
    # scan finds it. With no matching file and no subfolder listing, no entry is delivered,
    # the keyboard is never asked and the run is not cancelled.
    data = os.path.join(ctx.tmp, "data")
    make_files(data, 5)
    os.makedirs(os.path.join(data, "unten"))
    with open(os.path.join(data, "unten", "u.txt"), "wb") as f:
        f.write(DIRTY)
    cases = [
        (["*.txt"], "*.txt", False, True),
        (["*.txt", ctx.sw("V")], "*.txt", True, True),
        (["*.nix", ctx.sw("V")], "*.nix", True, True),   # cancelled at "." of the listing
        (["*.nix"], "*.nix", False, False),
    ]
    runs = 0
    for args, mask, sub, cancelled in cases:
        want = (ctx.banner() + ctx.settings(os.path.join(data, mask), sub) + ctx.text("Suche Dateien...\r\n\r\n"
                + ("Es wurde durch den Benutzer abgebrochen!\r\n" if cancelled else "")
                + "Es wurden keine entsprechenden Dateien gefunden!\r\n"))
        # Under Wine the key reaches the program's console only once Wine's console host has read
        # it from the terminal; on a loaded machine that can come after the first look. Such a
        # run is tried again, with its files as they were; every run's output is compared whole.
        tries = 6 if ctx.windows else 1
        for attempt in range(tries):
            t = Tmux(ctx)
            t.ctl = os.path.join(ctx.tmp, "ctl%d" % runs)
            runs += 1
            os.makedirs(t.ctl)
            try:
                t.start(args, data, hold=True)
                t.key("Escape")
                # The terminal echoes what it holds; once the echo is there, the key is queued.
                t.wait_until(lambda: "^[" in t.tmux("capture-pane", "-p", check=False).stdout.decode(
                    errors="replace"), "the typed key")
                t.release()
                out, rc, err = t.wait_end()
            finally:
                t.kill()
            assert rc == 0 and err == b"", (rc, err)
            late = out != want and out.startswith(want[:want.index(b"Suche Dateien...")]) and \
                ctx.text("Es wurde durch den Benutzer abgebrochen!\r\n") in out
            if not (ctx.windows and late and attempt < tries - 1):
                break
            make_files(data, 5)
            with open(os.path.join(data, "unten", "u.txt"), "wb") as f:
                f.write(DIRTY)
        assert out == want, (args, out, want)
        for name in os.listdir(data):
            if name.endswith(".txt"):
                assert read(os.path.join(data, name)) == DIRTY, name
        assert read(os.path.join(data, "unten", "u.txt")) == DIRTY


def test_escape_answering_a_failure_does_not_cancel(ctx):
    if not ctx.windows:
        return escape_answering_a_failure_on_screen(ctx)
    data = os.path.join(ctx.tmp, "data")
    make_files(data, 4)
    with open(os.path.join(data, "kaputt.txt"), "wb") as f:
        f.write(BROKEN)
    prompt = ctx.text('Die Datei "%s" konnte nicht geladen werden, (Taste)...'
                      % ctx.win(os.path.join(data, "kaputt.txt")))
    t = Tmux(ctx)
    try:
        t.start(["*.txt"], data)
        t.wait_until(lambda: prompt in t.output() or t.finished(), "the key wait")
        t.key("Escape")
        if ctx.windows:
            # Wine's terminal console gives Escape no character, and the wait is for a key that
            # yields one: a second key ends it. The Escape is read and dropped by the wait, so
            # it must not cancel either.
            t.key("x")
        out, rc, err = t.wait_end()
    finally:
        t.kill()
    assert rc == 0 and err == b"", (rc, err)
    worked = ctx.worked_files(out)
    names = sorted(os.path.basename(p) for p, _ in worked)
    assert names == sorted(["f%04d.txt" % i for i in range(4)] + ["kaputt.txt"]), worked
    lines = []
    for p, r in worked:
        if p.endswith("kaputt.txt"):
            assert r == "Fehler!"
            lines.append(ctx.progress(p, r) + prompt + ctx.nl)
        else:
            lines.append(ctx.progress(p, "OK."))
    want = ctx.scan_output(os.path.join(data, "*.txt"), False, lines, 5, 4, cancelled=False)
    assert out == want, (out, want)
    assert read(os.path.join(data, "kaputt.txt")) == BROKEN
    for i in range(4):
        assert read(os.path.join(data, "f%04d.txt" % i)) == CLEANED


def escape_answering_a_failure_on_screen(ctx):
    # On POSIX a key wait happens only while the output is the terminal: the run is read from
    # the screen. Among many files the failing one is seldom the last, so files are left for a
    # cancel to skip.
    data = os.path.join(ctx.tmp, "data")
    make_files(data, 20)
    with open(os.path.join(data, "a-kaputt.txt"), "wb") as f:
        f.write(BROKEN)
    t = Tmux(ctx)
    try:
        t.start(["*.txt"], data, on_screen=True)
        t.wait_until(lambda: "(Taste)..." in t.screen(), "the key wait")
        t.key("Escape")
        t.wait_until(t.finished, "the end of the run")
        screen = t.screen()
    finally:
        t.kill()
    assert "abgebrochen" not in screen, screen
    assert "Es wurden 20 Dateien ge\u00e4ndert." in screen, screen
    assert read(os.path.join(data, "a-kaputt.txt")) == BROKEN
    for i in range(20):
        assert read(os.path.join(data, "f%04d.txt" % i)) == CLEANED
