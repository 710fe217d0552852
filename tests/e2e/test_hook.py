"""The repository's pre-commit hook (.pre-commit-hooks.yaml) as the real pre-commit runs it, on a
throw-away git repository: the first commit with untidy staged files is stopped with the files
fixed, the second passes. POSIX only."""
import os
import shutil
import subprocess

from files import read, write

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
DIRTY = b"  eins    zwei  \n\n\n\ndrei\t\n"
CLEAN = b"eins   zwei\n\ndrei\n"


def test_pre_commit_fixes_staged_files_and_the_second_commit_passes(ctx):
    if ctx.windows:
        return "skip: the hook runs the POSIX program"
    for tool in ("git", "pre-commit"):
        if shutil.which(tool) is None:
            return "skip: no " + tool
    bin_dir = os.path.join(ctx.tmp, "bin")
    os.mkdir(bin_dir)
    os.symlink(ctx.exe, os.path.join(bin_dir, "randglatt"))
    env = dict(os.environ, PATH=bin_dir + ":" + os.environ.get("PATH", "/usr/bin:/bin"), HOME=ctx.tmp,
               PRE_COMMIT_HOME=os.path.join(ctx.tmp, "cache"), LANG="C.UTF-8", GIT_CONFIG_NOSYSTEM="1",
               GIT_AUTHOR_NAME="Test", GIT_AUTHOR_EMAIL="test@example.org", GIT_COMMITTER_NAME="Test",
               GIT_COMMITTER_EMAIL="test@example.org")

    def git(cwd, *args, check=True):
        return subprocess.run(["git"] + list(args), cwd=cwd, env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, check=check, timeout=300)

    # The hook's repository: this tree's hook definition, committed.
    hooks = os.path.join(ctx.tmp, "hooks")
    os.mkdir(hooks)
    shutil.copy(os.path.join(SOURCE, ".pre-commit-hooks.yaml"), hooks)
    git(hooks, "init", "-q")
    git(hooks, "add", ".pre-commit-hooks.yaml")
    git(hooks, "commit", "-q", "-m", "hook")
    rev = git(hooks, "rev-parse", "HEAD").stdout.decode().strip()

    repo = os.path.join(ctx.tmp, "repo")
    os.makedirs(os.path.join(repo, "sub"))
    git(repo, "init", "-q")
    write(os.path.join(repo, ".pre-commit-config.yaml"),
          ("repos:\n- repo: %s\n  rev: %s\n  hooks:\n  - id: randglatt\n" % (hooks, rev)).encode())
    # Plain text only: indentation that means something (YAML, Markdown lists, code) is left alone.
    files = {"a.txt": DIRTY, "sub/b.txt": b"Titel   \n\n\n\nText\n", "c.txt": CLEAN, "-n.txt": DIRTY,
             "bild.png": b"\x89PNG\r\n\x1a\n  \x00\x01  ", "liste.md": b"- a\n  - b  \n", "x.py": b"if x:\n    y = 1  \n"}
    for name, data in files.items():
        write(os.path.join(repo, name), data)
    git(repo, "add", "-A")
    install = subprocess.run(["pre-commit", "install"], cwd=repo, env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, timeout=300)
    assert install.returncode == 0, install.stdout

    first = git(repo, "commit", "-m", "erster Versuch", check=False)
    out = first.stdout.decode("utf-8", "replace")
    assert first.returncode != 0, out
    assert "files were modified by this hook" in out, out
    # The program's own lines name the files it fixed, and only those.
    for name in ("a.txt", "sub/b.txt", "-n.txt"):
        assert ('Bearbeite: "%s/%s"...OK.' % (repo, name)) in out, (name, out)
    for name in ("c.txt", "bild.png", "liste.md", "x.py", ".pre-commit-config.yaml"):
        assert name not in out, (name, out)
    assert read(os.path.join(repo, "a.txt")) == CLEAN
    assert read(os.path.join(repo, "-n.txt")) == CLEAN
    assert read(os.path.join(repo, "sub", "b.txt")) == b"Titel\n\nText\n"
    for name in ("bild.png", "liste.md", "x.py"):
        assert read(os.path.join(repo, name)) == files[name], name
    assert git(repo, "rev-list", "--all", check=False).stdout == b"", "nothing committed"

    git(repo, "add", "-A")
    second = git(repo, "commit", "-m", "zweiter Versuch", check=False)
    assert second.returncode == 0, second.stdout.decode("utf-8", "replace")
    committed = git(repo, "show", "HEAD:a.txt").stdout
    assert committed == CLEAN


class Hooked:
    """A throw-away git repository with this tree's hook installed through the real pre-commit;
    hook_lines are further lines of the hook's entry in the configuration."""

    def __init__(self, ctx, hook_lines=""):
        bin_dir = os.path.join(ctx.tmp, "bin")
        os.mkdir(bin_dir)
        os.symlink(ctx.exe, os.path.join(bin_dir, "randglatt"))
        self.env = dict(os.environ, PATH=bin_dir + ":" + os.environ.get("PATH", "/usr/bin:/bin"), HOME=ctx.tmp,
                        PRE_COMMIT_HOME=os.path.join(ctx.tmp, "cache"), LANG="C.UTF-8", GIT_CONFIG_NOSYSTEM="1",
                        GIT_AUTHOR_NAME="Test", GIT_AUTHOR_EMAIL="test@example.org", GIT_COMMITTER_NAME="Test",
                        GIT_COMMITTER_EMAIL="test@example.org")
        # The hook's repository: this tree's hook definition, committed.
        hooks = os.path.join(ctx.tmp, "hooks")
        os.mkdir(hooks)
        shutil.copy(os.path.join(SOURCE, ".pre-commit-hooks.yaml"), hooks)
        self.git(hooks, "init", "-q")
        self.git(hooks, "add", ".pre-commit-hooks.yaml")
        self.git(hooks, "commit", "-q", "-m", "hook")
        rev = self.git(hooks, "rev-parse", "HEAD").stdout.decode().strip()

        self.repo = repo = os.path.join(ctx.tmp, "repo")
        os.makedirs(os.path.join(repo, "sub"))
        self.git(repo, "init", "-q")
        write(os.path.join(repo, ".pre-commit-config.yaml"),
              ("repos:\n- repo: %s\n  rev: %s\n  hooks:\n  - id: randglatt\n%s" % (hooks, rev, hook_lines)).encode())

    def git(self, cwd, *args, check=True):
        return subprocess.run(["git"] + list(args), cwd=cwd, env=self.env, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, check=check, timeout=300)

    def install(self):
        install = subprocess.run(["pre-commit", "install"], cwd=self.repo, env=self.env, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, timeout=300)
        assert install.returncode == 0, install.stdout


def no_tools(ctx):
    if ctx.windows:
        return "skip: the hook runs the POSIX program"
    for tool in ("git", "pre-commit"):
        if shutil.which(tool) is None:
            return "skip: no " + tool
    return None


def test_pre_commit_with_an_exclusion_leaves_the_excluded_files(ctx):
    if no_tools(ctx):
        return no_tools(ctx)
    # The configuration the README shows: switches of one's own before the "--".
    hooked = Hooked(ctx, '    args: [--exclude, "vendor/*", --exclude, alt, --]\n')
    repo, git = hooked.repo, hooked.git
    files = {"a.txt": DIRTY, "vendor/x.txt": DIRTY, "vendor/lib/y.txt": DIRTY, "sub/alt/z.txt": DIRTY,
             "sub/b.txt": DIRTY}
    for name, data in files.items():
        os.makedirs(os.path.dirname(os.path.join(repo, name)), exist_ok=True)
        write(os.path.join(repo, name), data)
    git(repo, "add", "-A")
    hooked.install()
    first = git(repo, "commit", "-m", "erster Versuch", check=False)
    out = first.stdout.decode("utf-8", "replace")
    assert first.returncode != 0 and "files were modified by this hook" in out, out
    for name in files:
        fixed = name in ("a.txt", "sub/b.txt")
        assert read(os.path.join(repo, name)) == (CLEAN if fixed else DIRTY), (name, out)
        assert (name in out) == fixed, (name, out)
    git(repo, "add", "-A")
    second = git(repo, "commit", "-m", "zweiter Versuch", check=False)
    assert second.returncode == 0, second.stdout.decode("utf-8", "replace")
