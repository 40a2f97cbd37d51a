"""The runner the child-process benches share: each side (a tolv build or
DuckDB) runs in a child process of its own, the sides in turn and in
alternating order, `repeats` times; the medians of what the children print
(one JSON object on their last line) are printed, with each tolv side's
ratios against DuckDB's (the last side)."""

import contextlib
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile


def add_tolv_argument(parser):
    parser.add_argument("--tolv", action="append", default=[], help="NAME=DIR of a tolv build")


@contextlib.contextmanager
def bench_run(tolv_args, repeats):
    """Yields (sides, scratch folder): each --tolv NAME=DIR build, then DuckDB
    on 1 thread; the folder is removed afterwards. Prints the machine's load
    before and after."""
    sides = [tuple(t.split("=", 1)) for t in tolv_args] + [("duckdb 1t", None)]
    print(f"load before: {os.getloadavg()}  (a shared machine: figures are medians of {repeats})")
    tmp = tempfile.mkdtemp()
    try:
        yield sides, tmp
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print(f"load after: {os.getloadavg()}")


# The children's programs are format strings (a side's module dir, its
# database path and so on filled in); each begins with one of the heads,
# times its steps with `timed` and ends with REPORT.
TIMED = """
out = {{}}
def timed(name, run):
    start = time.perf_counter()
    result = run()
    out[name] = time.perf_counter() - start
    return result
"""

TOLV_HEAD = """
import json, os, sys, time
sys.path.insert(0, {module!r})
import tolv
""" + TIMED

DUCK_HEAD = """
import json, time
import duckdb
""" + TIMED

REPORT = """out["rss_mb"] = int([l for l in open("/proc/self/status") if l.startswith("VmHWM:")][0].split()[1]) / 1024
print(json.dumps(out))
"""


def run_sides(sides, repeats, measures, child_code, db, width=13):
    """`sides`: (name, module dir or None for DuckDB) pairs, DuckDB last;
    `child_code(module, db)`: the child's program for a side; `db`: the
    database path, removed before each run."""
    results = {name: {m: [] for m in measures} for name, _ in sides}
    checks = {}
    for r in range(repeats):
        order = sides if r % 2 == 0 else list(reversed(sides))
        for name, module in order:
            shutil.rmtree(db, ignore_errors=True)
            for leftover in (db, db + ".wal"):
                if os.path.isfile(leftover):
                    os.remove(leftover)
            code = child_code(None if module is None else os.path.abspath(module), db)
            done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
            out = json.loads(done.stdout.split("\n")[-2])
            checks[name] = out["check"]
            for m in measures:
                results[name][m].append(out[m])
    print(f"{'':12s}" + "".join(f"{m:>{width}s}" for m in measures))
    for name, _ in sides:
        cells = []
        for m in measures:
            v = statistics.median(results[name][m])
            cells.append(f"{v:10.0f} MB" if m == "rss_mb" else f"{v * 1000:10.0f} ms")
        print(f"{name:12s}" + "".join(f"{c:>{width}s}" for c in cells) + f"   (check {checks[name]})")
    duck = results[sides[-1][0]]
    for name, _ in sides[:-1]:
        ratios = [statistics.median(results[name][m]) / statistics.median(duck[m]) for m in measures]
        print(f"{name + ' ÷ duck':12s}" + "".join(f"{x:{width - 1}.2f}x" for x in ratios))
