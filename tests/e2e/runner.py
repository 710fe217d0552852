#!/usr/bin/env python3
"""Runs one end-to-end suite against a built program.

A suite is a Python file with functions named test_*(ctx). Each gets a fresh temporary folder
(ctx.tmp) and runs the program through ctx.run(). The Windows program runs under Wine, where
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
        proc = subprocess.run(self.command(args), cwd=cwd or self.tmp, stdin=stdin,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout,
                              env=full_env, executable=None if self.windows else self.exe)
        return proc.stdout, proc.returncode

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

    # The pieces of a cleaning run's output, for building the whole expected standard output.

    def settings(self, mask, subfolders):
        """The settings echo for the input mask (a Linux path; shown as the program sees it)."""
        return (self.text('Indatei: "%s"\r\n' % self.win(mask))
                + b"Unterverzeichnisse: " + (b"Ja" if subfolders else b"Nein") + self.nl + self.nl)

    def progress(self, path, result):
        """One file's line: result is "OK.", "Belassen." or "Fehler!"."""
        return self.text('Bearbeite: "%s"...%s\r\n' % (self.win(path), result))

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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("suite")
    ap.add_argument("--exe", required=True)
    ap.add_argument("--platform", choices=["posix", "windows"], required=True)
    ap.add_argument("--wine", default="")
    ap.add_argument("-k", default="", help="run only tests whose name holds this text")
    a = ap.parse_args()

    module_spec = importlib.util.spec_from_file_location("suite", a.suite)
    suite = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(suite)
    tests = [(n, f) for n, f in vars(suite).items() if n.startswith("test_") and callable(f)]
    passed = failed = skipped = 0
    for name, fn in tests:
        if a.k and a.k not in name:
            continue
        tmp = tempfile.mkdtemp(prefix="rg-e2e-")
        ctx = Context(os.path.abspath(a.exe), a.platform, a.wine, tmp)
        try:
            result = fn(ctx)
            if isinstance(result, str) and result.startswith("skip"):
                skipped += 1
                print(f"SKIP {name}: {result}")
            else:
                passed += 1
                print(f"ok   {name}")
        except Exception:
            failed += 1
            print(f"FAIL {name}")
            traceback.print_exc()
        finally:
            subprocess.run(["chmod", "-R", "u+rwx", tmp], stderr=subprocess.DEVNULL)
            # rm copes with trees deeper than Python's recursion allows.
            subprocess.run(["rm", "-rf", tmp])
    print(f"{passed} passed, {failed} failed, {skipped} skipped")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
