"""Child process of the damage test: for each case of a JSON list, copies a
database directory, damages one file (delete, truncate or flip one byte),
opens it and prints what it found. Runs in its own process so that a crash
or a hang names the case it happened in ("begin N" is printed first).

Usage: damage_runner.py CASES_JSON SCRATCH_DIR
Each case: {"base": dir, "file": name, "kind": "delete" | "truncate" | "flip",
"at": offset (truncate: the new length)}. Output per case: "begin N", then
one JSON line {"case": N, "refused": text} or {"case": N, "state": [...]}."""
import json
import os
import shutil
import sys

import tolv


def damage(path, kind, at):
    if kind == "delete":
        os.remove(path)
    elif kind == "truncate":
        os.truncate(path, at)
    else:
        with open(path, "r+b") as f:
            f.seek(at)
            byte = f.read(1)[0]
            f.seek(at)
            f.write(bytes([byte ^ 0xFF]))


def state(db):
    conn = tolv.Connection(db)
    nodes = conn.execute("MATCH (p:P) RETURN p.id, p.name, p.v ORDER BY p.id").get_all()
    edges = conn.execute("MATCH (a:P)-[k:K]->(b:P) RETURN a.id, k.w, b.id ORDER BY a.id, b.id, k.w").get_all()
    keys = [i for i in (0, 7, 10, 299, 1000) if conn.execute(f"MATCH (p:P) WHERE p.id = {i} RETURN p.id").get_all()]
    return [nodes, edges, keys]


cases = json.loads(open(sys.argv[1]).read())
scratch = sys.argv[2]
for n, case in enumerate(cases):
    print(f"begin {n}", flush=True)
    shutil.rmtree(scratch, ignore_errors=True)
    shutil.copytree(case["base"], scratch, ignore=shutil.ignore_patterns("tolv.lock"))
    damage(os.path.join(scratch, case["file"]), case["kind"], case.get("at", 0))
    try:
        db = tolv.Database(scratch)
    except Exception as error:  # the open refused
        print(json.dumps({"case": n, "refused": str(error)}), flush=True)
        continue
    try:
        found = state(db)
    except Exception as error:  # opened, but a read fails: reported as such
        found = f"read failed: {error}"
    db.close()
    print(json.dumps({"case": n, "state": found}, default=str), flush=True)
print("finished", flush=True)
