"""Makes the benchmark tree: make_tree.py ROOT [FILES_PER_FOLDER].

20,275 folders (675 of them hidden, with files of their own) and 411,075
empty files (21 a folder; 105 a folder make 2,055,375), names with blanks
and UTF-8 bytes, mtimes spread over 60 days. A tree already there with the
same shape is kept."""
import os, random, sys, time
from tree_marker import keep_or_clear, mark
root = sys.argv[1]
per_folder = int(sys.argv[2]) if len(sys.argv) > 2 else 21
shape = "v3 top=25 mid=27 leaf=29 files=%d days=60" % per_folder
keep_or_clear(root, shape)
rnd = random.Random(1234)
now = int(time.time())
folders = files = 0
def fill(folder, n):
    global files
    for k in range(n):
        name = rnd.choice(["report %d.txt", "donn\u00e9es_%d.csv", "f%d", ".rc%d", "\u6587\u4ef6 %d.bin"]) % k
        path = os.path.join(folder, name)
        os.close(os.open(path, os.O_WRONLY | os.O_CREAT, 0o644))
        t = now - rnd.randrange(60 * 86400)
        os.utime(path, (t, t))
        files += 1
os.makedirs(root)
for a in range(25):
    top = os.path.join(root, "Top %02d" % a)
    os.mkdir(top); folders += 1
    for b in range(27):
        mid = os.path.join(top, ("m\u00e4pp %02d" if b % 3 else "Mid%02d") % b)
        os.mkdir(mid); folders += 1
        for c in range(29):
            hidden = c == 7
            leaf = os.path.join(mid, (".cache%02d" if hidden else "leaf %02d") % c)
            os.mkdir(leaf); folders += 1
            fill(leaf, per_folder)
mark(root, shape)
print("compare_select: made %d folders and %d files in %s" % (folders, files, root))
