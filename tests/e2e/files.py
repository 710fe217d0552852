"""A file's bytes, read and written whole, and a tree's: what every suite compares."""
import os


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def snapshot(root):
    """Relative path -> bytes of every regular file below root, links not followed."""
    files = {}
    for dirpath, dirs, names in os.walk(root):
        for n in names:
            p = os.path.join(dirpath, n)
            if os.path.isfile(p) and not os.path.islink(p):
                files[os.path.relpath(p, root)] = read(p)
    return files
