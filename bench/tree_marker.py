"""The benchmark trees are large and slow to make: each is made once and
kept while its marker file says it has the shape asked for."""
import os, shutil, sys

MARKER = ".kvd-tree"


def keep_or_clear(root, shape):
    """Ends the program when ROOT already has this shape; otherwise removes it."""
    marker = os.path.join(root, MARKER)
    if os.path.exists(marker) and open(marker).read() == shape:
        sys.exit(0)
    if os.path.exists(root):
        shutil.rmtree(root)


def mark(root, shape):
    open(os.path.join(root, MARKER), "w").write(shape)
