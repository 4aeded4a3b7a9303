"""sample_matches_man_test.py SAMPLE MANPAGE: kvd.ini.sample and kvd(1) name
the same keys in the same sections, with the same defaults.

The sample shows each key commented out with its default (";key=value");
the man page's CONFIGURATION section has a "[section]" heading per section,
an entry "key=..." per key and "Default: value" in each entry."""
import os
import re
import subprocess
import sys

sample_path, man_path = sys.argv[1:3]


def sample_keys():
    keys, section = {}, None
    with open(sample_path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            m = re.fullmatch(r"\[(\w+)\]", line)
            if m:
                section = m.group(1)
                continue
            m = re.fullmatch(r";(\w+)=(.*)", line)
            if m:
                assert section, "key before the first section: " + line
                assert (section, m.group(1)) not in keys, "key twice: " + line
                keys[(section, m.group(1))] = m.group(2)
    return keys


def man_keys():
    env = dict(os.environ, MANWIDTH="1000", LC_ALL="C.UTF-8")
    text = subprocess.run(["man", "-l", man_path], env=env, capture_output=True, text=True, check=True).stdout
    config = text.split("\nCONFIGURATION\n", 1)[1].split("\nEXIT STATUS\n", 1)[0]
    keys, section, key = {}, None, None
    for line in config.splitlines():
        m = re.fullmatch(r"   \[(\w+)\]", line)
        if m:
            section, key = m.group(1), None
            continue
        m = re.match(r"       (\w+)=\S*", line)
        if m and section:
            key = m.group(1)
            keys[(section, key)] = None
            rest = line[m.end():]
            line = rest  # a short entry has its text on the same line
        if key:
            d = re.search(r"Default: (\S+?)(?:[.,]?(?: |$))", line)
            if d and keys[(section, key)] is None:
                keys[(section, key)] = d.group(1)
    return keys


sample, man = sample_keys(), man_keys()
problems = []
for k in sorted(set(sample) | set(man)):
    name = "[%s] %s" % k
    if k not in man:
        problems.append(name + ": in the sample, not in the man page")
    elif k not in sample:
        problems.append(name + ": in the man page, not in the sample")
    else:
        want = man[k]
        got = sample[k] if sample[k] else "empty"
        if want != got:
            problems.append("%s: the sample says %r, the man page's default is %r" % (name, got, want))
if problems:
    print("\n".join(problems))
    sys.exit(1)
print("%d keys, the same in the sample and the man page" % len(sample))
