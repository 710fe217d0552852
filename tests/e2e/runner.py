#!/usr/bin/env python3
"""Runs one end-to-end suite against a built program.

A suite is a Python file with functions named test_*(ctx). Each runs in a sandbox of its own
(scripts/sandbox: a mount namespace in which only a fresh /tmp, holding its folder ctx.tmp, is
writable; a suite may name more in a module-level WRITABLE list, e.g. a /proc/sys file it tunes)
and runs the program through ctx.run(). The Windows program runs under Wine, where
a Linux path /x/y is Z:\\x\\y (ctx.win()). Output is compared as bytes.
"""
import argparse
import importlib.util
import os
import re
import shutil
import subprocess
import sys
import tempfile
import traceback


class Context:
    def __init__(self, exe, platform, wine, tmp):
        self.exe = exe
        self.platform = platform
        self.wine = wine
        self.tmp = tmp

    @property
    def windows(self):
        return self.platform == "windows"

    @property
    def sanitized(self):
        """Whether the program under test was built with AddressSanitizer."""
        with open(self.exe, "rb") as f:
            return b"__asan_init" in f.read()

    @property
    def exe_name(self):
        return "Randglatt.exe" if self.windows else "randglatt"

    def win(self, path):
        """The path as the program sees it: Z:\\... under Wine, unchanged on POSIX."""
        if not self.windows:
            return path
        return "Z:" + path.replace("/", "\\")

    def sw(self, letter):
        """A switch in the platform's form: /V or -V."""
        return ("/" if self.windows else "-") + letter

    def command(self, args):
        if self.windows:
            return [self.wine, self.exe] + list(args)
        # argv[0] as a user types it, so the banner shows the plain name.
        return ["randglatt"] + list(args)

    def run(self, args, cwd=None, stdin=subprocess.DEVNULL, timeout=120, env=None):
        """Runs the program; returns (stdout bytes, exit code)."""
        full_env = dict(os.environ)
        full_env.setdefault("LANG", "C.UTF-8")
        if env:
            full_env.update(env)
        for attempt in range(2):
            proc = subprocess.run(self.command(args), cwd=cwd or self.tmp, stdin=stdin,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout,
                                  env=full_env, executable=None if self.windows else self.exe)
            # The program's first act is its banner: a Windows run that failed without a byte of
            # output never got past Wine's start-up, which a loaded machine now and then fails.
            # It is tried once more; what it says on the standard error goes with a second failure.
            if not (self.windows and proc.returncode != 0 and not proc.stdout):
                break
            sys.stderr.write("wine start-up failed (exit %d): %s\n"
                             % (proc.returncode, proc.stderr.decode(errors="replace")[-500:]))
        return proc.stdout, proc.returncode

    def run_full(self, args, cwd=None, input=b"", timeout=300, env=None):
        """Runs the program with input on its standard input; returns (stdout, stderr, exit code)."""
        full_env = dict(os.environ)
        full_env.setdefault("LANG", "C.UTF-8")
        if env:
            full_env.update(env)
        proc = subprocess.run(self.command(args), cwd=cwd or self.tmp, input=input, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=timeout, env=full_env,
                              executable=None if self.windows else self.exe)
        return proc.stdout, proc.stderr, proc.returncode

    def status(self, failed=False, would_change=False):
        """The exit status of a run: on POSIX 2 when something failed or was refused, else 1 when
        a check or diff found something to change, else 0; always 0 on Windows."""
        if self.windows:
            return 0
        return 2 if failed else 1 if would_change else 0

    REFUSALS = ("Fehler!", "existiert nicht!", "ist nicht betriebsbereit!",
                "Es muss eine Indatei oder Wildcards angegeben werden!", "braucht ein Muster!")

    def status_of(self, out):
        """The exit status that goes with a run's output (check and diff modes aside): on POSIX
        2 when it shows a failure or a refused argument, else 0; always 0 on Windows."""
        failed = any(self.text(r) in out for r in self.REFUSALS)
        return self.status(failed=failed)

    def banner(self):
        """The empty line, the banner and the empty line that open every run."""
        return self.text("\r\n" + self.exe_name + " V1.01 (D10.2)\r\n"
                         "Freie Software der Randglatt-Entwickler, Beispiel-Werkstatt 2012-2019\r\n"
                         "    E-Mail: randglatt@example.org, Internet: https://randglatt.example.org\r\n\r\n")

    @property
    def nl(self):
        """The end of a line the program writes: CR LF on Windows, LF on POSIX."""
        return b"\r\n" if self.windows else b"\n"

    def text(self, s):
        """Program text as the redirected output carries it (CP 1252 under Wine, UTF-8 on POSIX),
        with each CR LF written as the platform's line end."""
        if self.windows:
            return s.encode("cp1252")
        return s.replace("\r\n", "\n").encode("utf-8", "surrogateescape")

    def help_screen(self):
        """The help screen as this build writes it, from the one expected help text."""
        if self.windows:
            fills = {"v": "/V", "q": "/?", "h": "/H", "ex1": "a:\\Testdatei.txt", "ex2": "*.txt",
                     "several": ""}
        else:
            fills = {"v": "-V", "q": "-?", "h": "-H", "ex1": "~/Testdatei.txt", "ex2": '"*.txt"',
                     "several": " [<Indatei> ...]"}
        fills["exe"] = self.exe_name
        with open(HELP, encoding="utf-8") as f:
            # A line that starts with {posix} is the POSIX build's alone.
            text = "".join(line[len("{posix}"):] if line.startswith("{posix}") else line
                           for line in f.read().splitlines(True)
                           if not (self.windows and line.startswith("{posix}")))
        for name, value in fills.items():
            text = text.replace("{%s}" % name, value)
        return self.text(text.replace("\n", "\r\n"))

    # The pieces of a cleaning run's output, for building the whole expected standard output.

    def settings(self, mask, subfolders):
        """The settings echo for the input mask (a Linux path; shown as the program sees it)."""
        return (self.text('Indatei: "%s"\r\n' % self.win(mask))
                + b"Unterverzeichnisse: " + (b"Ja" if subfolders else b"Nein") + self.nl + self.nl)

    def progress(self, path, result):
        """One file's line: result is "OK.", "Belassen." or "Fehler!"."""
        return self.text('Bearbeite: "%s"...%s\r\n' % (self.win(path), result))

    def load_failure(self, path):
        """The progress line of a file that cannot be loaded, with its message."""
        return self.progress(path, "Fehler!") + self.text(
            'Die Datei "%s" konnte nicht geladen werden, (Taste)...\r\n' % self.win(path))

    def save_failure(self, path):
        """The progress line of a file that cannot be saved, with its message."""
        return self.progress(path, "Fehler!") + self.text(
            'Die Datei "%s" konnte nicht gespeichert werden, (Taste)...\r\n' % self.win(path))

    def report(self, found, changed, cancelled=False):
        out = self.nl if changed == 0 else b""
        out += self.nl
        if cancelled:
            out += b"Es wurde durch den Benutzer abgebrochen!" + self.nl
        if found == 0:
            return out + b"Es wurden keine entsprechenden Dateien gefunden!" + self.nl
        count = "{:,}".format(changed).replace(",", ".")
        return out + self.text("Es wurde%s %s Datei%s ge\u00e4ndert.\r\n"
                               % ("" if changed == 1 else "n", count, "" if changed == 1 else "en"))

    def scan_output(self, mask, subfolders, lines, found, changed, cancelled=False):
        """A whole run from the banner to the report; lines are the progress lines' bytes."""
        out = self.banner() + self.settings(mask, subfolders) + b"Suche Dateien..."
        if found:
            out += self.nl
        return out + b"".join(lines) + self.report(found, changed, cancelled)

    def worked_files(self, out):
        """The (Linux path, result) pairs of the progress lines in the order written."""
        pat = re.escape(self.text('Bearbeite: "')) + rb'(.*?)"\.\.\.(OK\.|Belassen\.|Fehler!)' + re.escape(self.nl)
        result = []
        for m in re.finditer(pat, out):
            path = m.group(1).decode("cp1252" if self.windows else "utf-8", "surrogateescape")
            if self.windows:
                assert path.startswith("Z:\\"), path
                path = path[2:].replace("\\", "/")
            result.append((path, m.group(2).decode()))
        return result


HELP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "expected", "help.txt")
SKIPPED = 75  # the exit code of a sandboxed test that skipped itself
NO_SANDBOX = 77  # scripts/sandbox: no mount namespace here
SANDBOX = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "sandbox")


def run_one(fn, name, a):
    """Runs one test in this process, which the outer runner has put into a sandbox."""
    tmp = tempfile.mkdtemp(prefix="rg-e2e-")
    ctx = Context(os.path.abspath(a.exe), a.platform, a.wine, tmp)
    try:
        result = fn(ctx)
    except Exception:
        print(f"FAIL {name}")
        traceback.print_exc(file=sys.stdout)
        return 1
    if isinstance(result, str) and result.startswith("skip"):
        print(f"SKIP {name}: {result}")
        return SKIPPED
    print(f"ok   {name}")
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("suite")
    ap.add_argument("--exe", required=True)
    ap.add_argument("--platform", choices=["posix", "windows"], required=True)
    ap.add_argument("--wine", default="")
    ap.add_argument("-k", default="", help="run only tests whose name holds this text")
    ap.add_argument("--one", default="", help=argparse.SUPPRESS)
    a = ap.parse_args()
    a.exe = os.path.abspath(a.exe)
    a.wine = os.path.abspath(a.wine) if a.wine else ""

    module_spec = importlib.util.spec_from_file_location("suite", a.suite)
    suite = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(suite)
    tests = [(n, f) for n, f in vars(suite).items() if n.startswith("test_") and callable(f)]
    if a.one:
        sys.stdout.reconfigure(line_buffering=True)
        sys.exit(run_one(dict(tests)[a.one], a.one, a))

    # Each test runs in a mount namespace of its own (scripts/sandbox), with everything read-only
    # but a fresh /tmp that holds its folder, the Wine prefix as an overlay, and what the suite
    # names in WRITABLE. Its helper commands (tmux, setpriv, mount, a second run) run in there too.
    sandbox = [SANDBOX] + (["--wine"] if a.platform == "windows" else [])
    for path in getattr(suite, "WRITABLE", ()):
        sandbox += ["--rw", path]
    passed = failed = skipped = unsandboxed = 0
    for name, fn in tests:
        if a.k and a.k not in name:
            continue
        sys.stdout.flush()
        rc = subprocess.run(sandbox + ["--", sys.executable, os.path.abspath(__file__), a.suite,
                                       "--exe", a.exe, "--platform", a.platform, "--wine", a.wine,
                                       "--one", name], stdin=subprocess.DEVNULL).returncode
        if rc == NO_SANDBOX:
            print(f"SKIP {name}: no mount namespace can be made here, and this program is not run "
                  "outside one")
            skipped += 1
            unsandboxed += 1
        elif rc == SKIPPED:
            skipped += 1
        elif rc == 0:
            passed += 1
        else:
            if rc != 1:
                print(f"FAIL {name}: exit code {rc}")
            failed += 1
    print(f"{passed} passed, {failed} failed, {skipped} skipped")
    if failed:
        sys.exit(1)
    sys.exit(NO_SANDBOX if unsandboxed and not passed else 0)


if __name__ == "__main__":
    main()
