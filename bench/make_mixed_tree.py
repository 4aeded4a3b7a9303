"""Makes the compression benchmark tree: make_mixed_tree.py ROOT [MEGABYTES].

1,000 files in 20 folders, about 383 MB by default: a third random bytes
(already compressed data: photos, archives), the rest text drawn from a
word list (logs, sources, documents). Sizes spread from 1 KB to a few MB.
A tree already there with the same shape is kept."""
import os, random, sys
from tree_marker import keep_or_clear, mark
root = sys.argv[1]
total_mb = int(sys.argv[2]) if len(sys.argv) > 2 else 383
shape = "mixed v1 files=1000 folders=20 mb=%d" % total_mb
keep_or_clear(root, shape)
rnd = random.Random(383)
words = ["backup", "archive", "server", "file", "error", "warning", "request", "config", "value",
         "2026-12-17", "INFO", "user", "folder", "upload", "complete", "failed", "the", "a", "of",
         "and", "to", "in", "is", "for", "on", "with", "data", "record", "id", "name", "size",
         "time", "status", "ok", "retry", "connection", "=", "{", "}", ";", "return", "int", "char"]
words += ["%s%d" % (rnd.choice(words), rnd.randrange(10000)) for _ in range(2000)]
# An 8 MB pool of text; each text file is a slice of it at its own offset.
lines = []
size = 0
while size < 8 * 1024 * 1024:
    line = " ".join(rnd.choice(words) for _ in range(rnd.randrange(4, 16))) + "\n"
    lines.append(line)
    size += len(line)
pool = "".join(lines).encode()
sizes = [int(1024 * 2 ** rnd.uniform(0, 12)) for _ in range(1000)]
scale = total_mb * 1000 * 1000 / sum(sizes)
sizes = [max(1, int(s * scale)) for s in sizes]
written = 0
for i, n in enumerate(sizes):
    folder = os.path.join(root, "dir %02d" % (i % 20))
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "file %04d.%s" % (i, "bin" if i % 3 == 0 else "txt"))
    with open(path, "wb") as f:
        if i % 3 == 0:
            f.write(os.urandom(n))
        else:
            left = n
            while left > 0:
                start = rnd.randrange(len(pool) - 1)
                piece = pool[start:start + left]
                f.write(piece)
                left -= len(piece)
    written += n
mark(root, shape)
print("compare_compress: made 1000 files, %d bytes, in %s" % (written, root))
