"""The timed run of the bench scripts: a program started from /, its wall
time, and the seconds each tool it started spent by the wrappers of
timing.sh (tool_timers)."""
import os
import subprocess
import sys
import time


def tool_env(shims):
    """The environment of a timed run: the wrappers first on PATH, the C locale."""
    return dict(os.environ, PATH=shims + ":" + os.environ["PATH"], LC_ALL="C")


def busy_seconds(intervals):
    """The time at least one of the (start, end) intervals covers: tools of
    a pipeline run at the same time and count once."""
    busy, reach = 0.0, None
    for s, e in sorted(intervals):
        if reach is None or s > reach:
            busy += e - s
            reach = e
        elif e > reach:
            busy += e - reach
            reach = e
    return busy


def timed_run(argv, env, times_file, what, intervals=None):
    """Runs argv; (wall seconds, {tool: seconds}). Ends the script when it
    fails. intervals, a list, gets each tool's (start, end)."""
    if os.path.exists(times_file):
        os.remove(times_file)
    t0 = time.perf_counter()
    rc = subprocess.call(argv, cwd="/", env=env, stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - t0
    if rc != 0:
        sys.exit("%s failed with %d" % (what, rc))
    tools = {}
    if os.path.exists(times_file):
        for line in open(times_file):
            name, s, e = line.split()
            tools[name] = tools.get(name, 0.0) + float(e) - float(s)
            if intervals is not None:
                intervals.append((float(s), float(e)))
    return wall, tools
