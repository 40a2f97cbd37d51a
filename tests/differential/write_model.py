"""Model-based tester of the write path.

Random sequences of writes (CREATE, SET, DELETE / DETACH DELETE, MERGE,
COPY FROM CSV and Parquet, explicit transactions, statements that fail
halfway, CHECKPOINT, close and reopen) run on one database, mostly through
one connection; a second one reads beside an open transaction and writes
rows of its own. After every step each connection's view of every table is
compared with a plain Python model of what it should see, together with key
lookups, 1-hop counts, an ORDER BY over updated columns and full-text and
vector scans.

    PYTHONPATH=build/python python3 -m tests.differential.write_model --seeds 1-50 --steps 400

The CI run (tests/python/test_write_model.py) runs a few short seeds.
"""
import argparse
import copy
import csv
import math
import os
import random
import shutil
import tempfile

import tolv

COLUMNS = ["id", "a", "s", "d", "l", "m", "v"]
SCHEMA = ("CREATE NODE TABLE P(id INT64, a INT64, s STRING, d DOUBLE, l INT64[], "
          "m MAP(STRING, INT64), v FLOAT[2], PRIMARY KEY(id))")
REL_SCHEMA = "CREATE REL TABLE R(FROM P TO P, eid INT64, w INT64, t STRING)"
TEXT_SCHEMA = "CREATE NODE TABLE T(k STRING, x INT64, PRIMARY KEY(k))"
WORDS = ["apple", "kiwi", "melon", "grape", "lemon"]


class Refused(Exception):
    """The statement must fail and leave nothing behind."""


class Model:
    """Rows by key, edges by their eid: (src, dst, w, t)."""

    def __init__(self):
        self.nodes = {}
        self.edges = {}
        self.texts = {}  # T: text key -> x

    def incident(self, key):
        return [e for e, (s, d, _, _) in self.edges.items() if key in (s, d)]


class Written:
    """What a statement changed, for conflicts: node keys and eids written,
    nodes deleted and the ends of the edges it made."""

    def __init__(self):
        self.keys = set()
        self.eids = set()
        self.deleted = set()
        self.ends = set()

    def add(self, other):
        for name in ("keys", "eids", "deleted", "ends"):
            getattr(self, name).update(getattr(other, name))

    def clashes(self, other):
        return bool(self.keys & other.keys or self.eids & other.eids or
                    self.deleted & other.ends or self.ends & other.deleted)


def node_row(key, values):
    row = {c: None for c in COLUMNS}
    row.update(values)
    row["id"] = key
    return row


class Gen:
    def __init__(self, rng):
        self.rng = rng
        self.next_key = 0
        self.next_eid = 0

    def fresh_key(self):
        self.next_key += 1
        return self.next_key * 7 % 100003

    def fresh_eid(self):
        self.next_eid += 1
        return self.next_eid

    def text(self, plain=False):
        r = self.rng.random()
        if r < 0.1 and not plain:
            return ""
        if r < 0.6:
            return " ".join(self.rng.choice(WORDS) for _ in range(self.rng.randint(1, 4)))
        if r < 0.9:
            return "q" * self.rng.randint(1, 300)
        return "x" + "y" * self.rng.choice([4000, 9000, 70000])

    def value(self, column, plain=False):
        rng = self.rng
        if rng.random() < 0.2 and not plain:
            return None
        if column == "a":
            return rng.choice([0, -1, rng.randint(-1000, 1000), 2 ** 62])
        if column == "s":
            return self.text(plain)
        if column == "d":
            return rng.choice([0.5, -2.25, rng.randint(-100, 100) / 4])
        if column == "l":
            return [rng.choice([None, rng.randint(-9, 9)]) if not plain else rng.randint(-9, 9)
                    for _ in range(rng.choice([0, 1, 3, 40]))]
        if column == "m":
            return {f"k{i}": rng.randint(-5, 5) for i in range(rng.choice([0, 1, 3]))}
        if column == "v":
            return [float(rng.randint(-8, 8)), float(rng.randint(-8, 8))]
        raise AssertionError(column)


class Literals:
    """Statement literals; texts travel as parameters."""

    def __init__(self):
        self.params = {}

    def __call__(self, column, value):
        if value is None:
            return "NULL"
        if column == "s" or column == "t":
            name = f"p{len(self.params)}"
            self.params[name] = value
            return "$" + name
        if column == "l":
            return "[" + ", ".join("NULL" if x is None else str(x) for x in value) + "]"
        if column == "m":
            return "'{" + ", ".join(f"{k}={v}" for k, v in value.items()) + "}'"
        if column == "v":
            return "[" + ", ".join(repr(x) for x in value) + "]"
        return repr(value)


# ---------------------------------------------------------------- statements
# Each maker returns (text, params, apply) where apply(model, written) changes
# the model as the statement should, or raises Refused.


def make_create(g, model):
    lit = Literals()
    keys = [g.fresh_key() for _ in range(g.rng.choice([1, 1, 2, 3, 5]))]
    if model.nodes and g.rng.random() < 0.15:
        keys[min(2, len(keys) - 1)] = g.rng.choice(sorted(model.nodes))
    rows = []
    for k in keys:
        cols = g.rng.sample(COLUMNS[1:], g.rng.randint(0, 6))
        rows.append(node_row(k, {c: g.value(c) for c in cols}))
    parts = ["(:P {" + ", ".join(f"{c}: {lit(c, r[c])}" for c in COLUMNS if r[c] is not None or c == "id") + "})"
             for r in rows]

    def apply(m, w):
        if len(set(keys)) < len(keys) or any(k in m.nodes for k in keys):
            raise Refused
        for r in rows:
            m.nodes[r["id"]] = r
            w.keys.add(r["id"])
    return "CREATE " + ", ".join(parts), lit.params, apply


def pick_keys(g, model, most=4):
    if not model.nodes:
        return [g.fresh_key()]
    keys = sorted(model.nodes)
    chosen = g.rng.sample(keys, min(len(keys), g.rng.randint(1, most)))
    if g.rng.random() < 0.1:
        chosen.append(g.fresh_key())
    return chosen


def make_set(g, model):
    lit = Literals()
    keys = pick_keys(g, model, 6)
    if g.rng.random() < 0.1 and model.nodes:
        keys = sorted(model.nodes)
    cols = g.rng.sample(COLUMNS[1:], g.rng.randint(1, 3))
    items, fns = [], []
    for c in cols:
        if c == "a" and g.rng.random() < 0.4:
            items.append("p.a = p.a + 1")
            fns.append((c, lambda r: None if r["a"] is None else r["a"] + 1))
        elif c == "s" and g.rng.random() < 0.2:
            items.append("p.s = p.s + 'z'")
            fns.append((c, lambda r: None if r["s"] is None else r["s"] + "z"))
        else:
            v = g.value(c)
            items.append(f"p.{c} = {lit(c, v)}")
            fns.append((c, lambda r, v=v: copy.deepcopy(v)))
    bad = None
    if g.rng.random() < 0.1:
        # A type error on one of the targets fails the whole statement.
        bad = g.rng.choice(keys)
        items.append(f"p.a = CASE WHEN p.id = {bad} THEN 'x' ELSE 3 END")
    text = f"MATCH (p:P) WHERE p.id IN {sorted(keys)} SET " + ", ".join(items)
    if g.rng.random() < 0.3:
        text += " RETURN p.id"  # not the path that tests for conflicts before writing

    def apply(m, w):
        targets = [k for k in keys if k in m.nodes]
        if bad is not None and bad in m.nodes:
            raise Refused
        for k in targets:
            row = m.nodes[k]
            new = {c: f(row) for c, f in fns}
            row.update(new)
            if bad is not None:
                row["a"] = 3
            w.keys.add(k)
    return text, lit.params, apply


def remove_nodes(m, w, keys, edges):
    """Takes `keys` and the `edges` at them out of the model, as written."""
    for e in edges:
        del m.edges[e]
        w.eids.add(e)
    for k in keys:
        del m.nodes[k]
        w.keys.add(k)
        w.deleted.add(k)


def make_delete(g, model):
    keys = pick_keys(g, model, 3)
    detach = g.rng.random() < 0.6
    text = f"MATCH (p:P) WHERE p.id IN {sorted(keys)} {'DETACH ' if detach else ''}DELETE p"

    def apply(m, w):
        targets = [k for k in keys if k in m.nodes]
        edges = {e for k in targets for e in m.incident(k)}
        if edges and not detach:
            raise Refused
        remove_nodes(m, w, targets, edges)
    return text, {}, apply


def make_merge(g, model):
    lit = Literals()
    key = g.rng.choice(sorted(model.nodes)) if model.nodes and g.rng.random() < 0.5 else g.fresh_key()
    s = g.value("s")
    text = (f"MERGE (p:P {{id: {key}}}) ON CREATE SET p.a = 1, p.s = {lit('s', s)} "
            "ON MATCH SET p.a = CASE WHEN p.a IS NULL THEN 0 ELSE p.a + 10 END")

    def apply(m, w):
        if key in m.nodes:
            r = m.nodes[key]
            r["a"] = 0 if r["a"] is None else r["a"] + 10
        else:
            m.nodes[key] = node_row(key, {"a": 1, "s": s})
        w.keys.add(key)
    return text, lit.params, apply


def make_create_edge(g, model):
    lit = Literals()
    if not model.nodes:
        return make_create(g, model)
    keys = sorted(model.nodes)
    src, dst = g.rng.choice(keys), g.rng.choice(keys)
    eid, wv, t = g.fresh_eid(), g.value("a"), g.value("s")
    text = (f"MATCH (a:P), (b:P) WHERE a.id = {src} AND b.id = {dst} "
            f"CREATE (a)-[:R {{eid: {eid}, w: {lit('a', wv)}, t: {lit('t', t)}}}]->(b)")

    def apply(m, w):
        if src in m.nodes and dst in m.nodes:
            m.edges[eid] = (src, dst, wv, t)
            w.ends.update((src, dst))
            w.eids.add(eid)
    return text, lit.params, apply


def make_create_edges(g, model):
    """An edge from each of a few nodes to one node; with a type error on
    one of them the statement fails whole."""
    if not model.nodes:
        return make_create(g, model)
    keys = sorted(model.nodes)
    sources = sorted(g.rng.sample(keys, min(len(keys), g.rng.randint(2, 5))))
    dst = g.rng.choice(keys)
    base = g.fresh_eid() * 10 ** 8
    bad = g.rng.choice(sources) if g.rng.random() < 0.3 else None
    wv = f"CASE WHEN a.id = {bad} THEN 'x' ELSE a.id END" if bad is not None else "a.id"
    text = (f"MATCH (a:P), (b:P) WHERE a.id IN {sources} AND b.id = {dst} "
            f"CREATE (a)-[:R {{eid: {base} + a.id, w: {wv}, t: 'lemon'}}]->(b)")

    def apply(m, w):
        if dst not in m.nodes:
            return
        if bad is not None and bad in m.nodes:
            raise Refused
        for k in sources:
            if k in m.nodes:
                m.edges[base + k] = (k, dst, k, "lemon")
                w.ends.update((k, dst))
                w.eids.add(base + k)
    return text, {}, apply


def make_merge_edge(g, model):
    """MERGE of an edge by its eid between two nodes: found or made."""
    if not model.nodes:
        return make_create(g, model)
    if model.edges and g.rng.random() < 0.5:
        eid = g.rng.choice(sorted(model.edges))
        src, dst = model.edges[eid][:2]
    else:
        keys = sorted(model.nodes)
        eid, src, dst = g.fresh_eid(), g.rng.choice(keys), g.rng.choice(keys)
    text = (f"MATCH (a:P), (b:P) WHERE a.id = {src} AND b.id = {dst} MERGE (a)-[r:R {{eid: {eid}}}]->(b) "
            "ON CREATE SET r.w = 7, r.t = 'grape' ON MATCH SET r.w = CASE WHEN r.w IS NULL THEN 1 ELSE r.w + 1 END")

    def apply(m, w):
        if src not in m.nodes or dst not in m.nodes:
            return
        found = m.edges.get(eid)
        if found is not None and found[:2] == (src, dst):
            m.edges[eid] = (src, dst, 1 if found[2] is None else found[2] + 1, found[3])
        else:
            m.edges[eid] = (src, dst, 7, "grape")
            w.ends.update((src, dst))
        w.eids.add(eid)
    return text, {}, apply


def pick_eids(g, model):
    eids = sorted(model.edges)
    return g.rng.sample(eids, min(len(eids), g.rng.randint(1, 3))) if eids else [0]


def make_set_edge(g, model):
    lit = Literals()
    eids = pick_eids(g, model)
    wv, t = g.value("a"), g.value("s")
    text = f"MATCH ()-[r:R]->() WHERE r.eid IN {sorted(eids)} SET r.w = {lit('a', wv)}, r.t = {lit('t', t)}"

    def apply(m, w):
        for e in eids:
            if e in m.edges:
                s, d, _, _ = m.edges[e]
                m.edges[e] = (s, d, wv, t)
                w.eids.add(e)
    return text, lit.params, apply


def make_delete_edge(g, model):
    eids = pick_eids(g, model)
    text = f"MATCH ()-[r:R]->() WHERE r.eid IN {sorted(eids)} DELETE r"
    if g.rng.random() < 0.3:
        text += " RETURN count(*)"

    def apply(m, w):
        for e in eids:
            if e in m.edges:
                del m.edges[e]
                w.eids.add(e)
    return text, {}, apply


def make_copy(g, model, folder, keys=None):
    """COPY a few new rows from a CSV or Parquet file (CSV texts kept plain:
    the reader trims and reads empty fields as null); given keys, a Parquet
    file of those rows with texts of up to 300 characters."""
    parquet = keys is not None or g.rng.random() < 0.5
    if keys is None:
        keys = [g.fresh_key() for _ in range(g.rng.choice([1, 3, 10]))]
        if model.nodes and g.rng.random() < 0.15:
            keys[-1] = g.rng.choice(sorted(model.nodes))
    rows = [node_row(k, {c: g.value(c, plain=not parquet) for c in COLUMNS[1:]}) for k in keys]
    for r in rows:
        if not parquet:
            r["s"] = " ".join(g.rng.choice(WORDS) for _ in range(2))
        elif r["s"] is not None and len(r["s"]) > 300:
            r["s"] = r["s"][:g.rng.randint(0, 300)]
    path = os.path.join(folder, f"copy{g.fresh_eid()}.{'parquet' if parquet else 'csv'}")
    if parquet:
        import pyarrow as pa
        import pyarrow.parquet as pq
        table = pa.table({
            "id": pa.array([r["id"] for r in rows], pa.int64()),
            "a": pa.array([r["a"] for r in rows], pa.int64()),
            "s": pa.array([r["s"] for r in rows], pa.string()),
            "d": pa.array([r["d"] for r in rows], pa.float64()),
            "l": pa.array([r["l"] for r in rows], pa.list_(pa.int64())),
            "m": pa.array([None if r["m"] is None else list(r["m"].items()) for r in rows],
                          pa.map_(pa.string(), pa.int64())),
            "v": pa.array([r["v"] for r in rows], pa.list_(pa.float32())),
        })
        pq.write_table(table, path)
    else:
        with open(path, "w", newline="") as f:
            out = csv.writer(f)
            out.writerow(COLUMNS)
            for r in rows:
                out.writerow([r["id"], r["a"], r["s"], r["d"],
                              "[" + ",".join(map(str, r["l"])) + "]",
                              "{" + ", ".join(f"{k}={v}" for k, v in r["m"].items()) + "}",
                              "[" + ",".join(map(str, r["v"])) + "]"])

    def apply(m, w):
        if len(set(keys)) < len(keys) or any(k in m.nodes for k in keys):
            raise Refused
        for r in rows:
            m.nodes[r["id"]] = r
            w.keys.add(r["id"])
    return f"COPY P FROM '{path}'", {}, apply


def make_set_key(g, model):
    """Moves a row to another key: a fresh one, or a taken one (refused)."""
    if not model.nodes:
        return make_create(g, model)
    key = g.rng.choice(sorted(model.nodes))
    new = g.rng.choice(sorted(model.nodes)) if g.rng.random() < 0.2 else g.fresh_key()
    text = f"MATCH (p:P) WHERE p.id = {key} SET p.id = {new}"

    def apply(m, w):
        if new != key and new in m.nodes:
            raise Refused
        row = m.nodes.pop(key)
        row["id"] = new
        m.nodes[new] = row
        for e, (s, d, wv, t) in list(m.edges.items()):
            if key in (s, d):
                m.edges[e] = (new if s == key else s, new if d == key else d, wv, t)
        w.keys.update({key, new})
    return text, {}, apply


def make_bulk(g, model):
    """Thousands of rows at once (past a write slice and a node group), or
    a SET or DELETE of a whole range of them."""
    ranges = sorted({k // 10000 * 10000 for k in model.nodes if k >= 1000000})
    r = g.rng.random()
    if ranges and r < 0.5:
        lo = g.rng.choice(ranges)
        hi = lo + g.rng.choice([100, 3000, 10000])
        if r < 0.3:
            text = f"MATCH (p:P) WHERE p.id >= {lo} AND p.id < {hi} SET p.a = p.id % 5, p.s = 'kiwi ' + string(p.id)"

            def apply(m, w):
                for k in [k for k in m.nodes if lo <= k < hi]:
                    m.nodes[k].update(a=k % 5, s=f"kiwi {k}")
                    w.keys.add(k)
            return text, {}, apply
        text = f"MATCH (p:P) WHERE p.id >= {lo} AND p.id < {hi} DETACH DELETE p"

        def apply(m, w):
            doomed = {k for k in m.nodes if lo <= k < hi}
            edges = [e for e, (s, d, _, _) in m.edges.items() if s in doomed or d in doomed]
            remove_nodes(m, w, doomed, edges)
        return text, {}, apply
    lo = 1000000 + g.fresh_eid() * 10000
    n = g.rng.choice([2100, 5000])
    text = (f"UNWIND range({lo}, {lo + n - 1}) AS i "
            "CREATE (:P {id: i, a: i % 3, s: 'melon ' + string(i), l: [i], v: [1.0, 2.0]})")

    def apply(m, w):
        for k in range(lo, lo + n):
            m.nodes[k] = node_row(k, {"a": k % 3, "s": f"melon {k}", "l": [k], "v": [1.0, 2.0]})
            w.keys.add(k)
    return text, {}, apply


def text_key(g, model, taken):
    """A text key: one of T's (taken) or a new one, of any length."""
    if taken and model.texts:
        return g.rng.choice(sorted(model.texts))
    return f"k{g.fresh_key()}" + "w" * g.rng.choice([0, 0, 20, 300])


def make_text_write(g, model):
    """A write to T, keyed by texts: CREATE, MERGE, SET of x or of the key,
    DELETE."""
    lit = Literals()
    r = g.rng.random()
    key = text_key(g, model, r > 0.3 or g.rng.random() < 0.1)
    qk = lit("s", key)
    if r < 0.3:
        text, new = f"CREATE (:T {{k: {qk}, x: 1}})", None
    elif r < 0.45:
        text, new = f"MERGE (t:T {{k: {qk}}}) ON CREATE SET t.x = 0 ON MATCH SET t.x = t.x + 1", None
    elif r < 0.7:
        text, new = f"MATCH (t:T) WHERE t.k = {qk} SET t.x = t.x * 2 + 1", None
    elif r < 0.85:
        new = text_key(g, model, g.rng.random() < 0.2)
        text = f"MATCH (t:T) WHERE t.k = {qk} SET t.k = {lit('s', new)}"
    else:
        text, new = f"MATCH (t:T) WHERE t.k = {qk} DELETE t", None

    def apply(m, w):
        found = key in m.texts
        if r < 0.3:
            if found:
                raise Refused
            m.texts[key] = 1
        elif r < 0.45:
            m.texts[key] = m.texts[key] + 1 if found else 0
        elif not found:
            return
        elif r < 0.7:
            m.texts[key] = m.texts[key] * 2 + 1
        elif r < 0.85:
            if new != key and new in m.texts:
                raise Refused
            m.texts[new] = m.texts.pop(key)
            w.keys.add(("T", new))
        else:
            del m.texts[key]
        w.keys.add(("T", key))
    return text, lit.params, apply


WRITES = [(make_text_write, 2), (make_set_key, 1), (make_create, 4), (make_set, 6), (make_delete, 2), (make_merge, 2),
          (make_create_edge, 3), (make_create_edges, 1), (make_merge_edge, 1), (make_set_edge, 2), (make_delete_edge, 1)]


# ---------------------------------------------------------------- reading


def norm_value(column, value):
    if column == "v" and value is not None:
        return [float(x) for x in value]
    if column == "m" and value is not None:
        return dict(value)
    return value


def table_rows(conn):
    got = conn.execute("MATCH (p:P) RETURN " + ", ".join(f"p.{c}" for c in COLUMNS)).get_all()
    nodes = {}
    for row in got:
        assert row[0] not in nodes, f"key {row[0]} twice"
        nodes[row[0]] = {c: norm_value(c, v) for c, v in zip(COLUMNS, row)}
    edges = {}
    for s, d, e, wv, t in conn.execute("MATCH (a:P)-[r:R]->(b:P) RETURN a.id, b.id, r.eid, r.w, r.t").get_all():
        assert e not in edges, f"edge {e} twice"
        edges[e] = (s, d, wv, t)
    texts = dict(tuple(r) for r in conn.execute("MATCH (t:T) RETURN t.k, t.x").get_all())
    return nodes, edges, texts


def short(x):
    text = repr(x)
    return text if len(text) < 300 else text[:300] + "..."


def diff(want, got, what):
    problems = []
    for k in sorted(set(want) | set(got)):
        if want.get(k) != got.get(k):
            problems.append(f"{what} {k}: want {short(want.get(k))} got {short(got.get(k))}")
    return problems[:5]


def check_view(conn, model, rng, indexed):
    nodes, edges, texts = table_rows(conn)
    problems = diff(model.nodes, nodes, "node") + diff(model.edges, edges, "edge") + diff(model.texts, texts, "text")
    q = lambda text: conn.execute(text).get_all()  # noqa: E731
    for k in rng.sample(sorted(model.texts), min(2, len(model.texts))) + ["k0"]:
        got = conn.execute("MATCH (t:T {k: $k}) RETURN t.x", {"k": k}).get_all()
        want = [[model.texts[k]]] if k in model.texts else []
        if got != want:
            problems.append(f"text lookup {short(k)}: want {want} got {got}")
    keys = sorted(model.nodes)
    for k in rng.sample(keys, min(3, len(keys))) + [100004]:
        got = q(f"MATCH (p:P {{id: {k}}}) RETURN p.a, p.s")
        want = [[model.nodes[k]["a"], model.nodes[k]["s"]]] if k in model.nodes else []
        if got != want:
            problems.append(f"lookup {k}: want {short(want)} got {short(got)}")
    out, into = {}, {}
    for s, d, _, _ in model.edges.values():
        out[s] = out.get(s, 0) + 1
        into[d] = into.get(d, 0) + 1
    for arrow, want in (("-[:R]->", out), ("<-[:R]-", into)):
        got = dict(tuple(r) for r in q(f"MATCH (a:P){arrow}(b:P) RETURN a.id, count(*)"))
        if got != want:
            problems.append(f"1-hop {arrow}: want {short(want)} got {short(got)}")
    order = [r[0] for r in q("MATCH (p:P) RETURN p.id ORDER BY p.a, p.id LIMIT 10")]
    want_order = sorted(keys, key=lambda k: (model.nodes[k]["a"] is None, model.nodes[k]["a"] or 0, k))[:10]
    if order != want_order:
        problems.append(f"order: want {want_order} got {order}")
    if indexed:
        problems += check_indexes(q, model, rng)
    return problems


def check_indexes(q, model, rng):
    problems = []
    word = rng.choice(WORDS)
    got = sorted(r[0] for r in q(f"MATCH (p:P) USING FTS INDEX fi('{word}') RETURN p.id"))
    want = sorted(k for k, r in model.nodes.items() if r["s"] is not None and word in r["s"].split())
    if got != want:
        problems.append(f"fts {word}: want {want} got {got}")
    point = [float(rng.randint(-8, 8)), float(rng.randint(-8, 8))]
    hits = [(r[0], r[-1]) for r in q(f"CALL vector_similarity_scan('P', 'v', {point}, 5) RETURN *")]
    dists = sorted(math.dist(point, r["v"]) for r in model.nodes.values() if r["v"] is not None)
    for key, dist in hits:
        r = model.nodes.get(key)
        if r is None or r["v"] is None or abs(math.dist(point, r["v"]) ** 2 - dist) > 1e-3 and \
                abs(math.dist(point, r["v"]) - dist) > 1e-3:
            problems.append(f"vector hit {key} at {dist}: row {short(r)}")
    # (Which of the nearest an approximate search finds is its recall, not
    # the write path's; but it answers as many rows as asked while there are.)
    if len(hits) < min(5, len(dists)):
        problems.append(f"vector: {len(hits)} hits of {len(dists)} vectors")
    return problems


# ---------------------------------------------------------------- the run


class Run:
    def __init__(self, seed, steps, folder, reopened=False, indexed=False, log=None, big=0):
        self.rng = random.Random(seed)
        self.g = Gen(self.rng)
        self.steps = steps
        self.folder = folder
        self.path = os.path.join(folder, "db")
        self.indexed = indexed
        self.big = big
        self.log = log if log is not None else []
        self.committed = Model()
        self.tx = None          # c1's model while its transaction is open
        self.tx_written = None  # what c1's open transaction wrote
        self.c2_since = None    # what c2 committed since c1's BEGIN
        self.c2_diffs = []      # c2's committed changes, laid over c1's at COMMIT
        self.open()
        self.say(SCHEMA, {}, self.c1)
        self.say(REL_SCHEMA, {}, self.c1)
        self.say(TEXT_SCHEMA, {}, self.c1)
        if indexed:
            self.say("CREATE FTS INDEX fi ON (P.s)", {}, self.c1)
            self.say("CREATE VECTOR INDEX vi ON (P.v) WITH (metric = l2, dims = 2)", {}, self.c1)
        if big:
            # A loaded table of a few node groups, checkpointed: later small
            # writes change pages of its files in place.
            self.attempt(make_copy(self.g, self.committed, folder, list(range(500000, 500000 + big))),
                         self.c1, self.committed)
            self.say("CHECKPOINT", {}, self.c1)
        if reopened:
            self.reopen()

    def open(self):
        self.db = tolv.Database(self.path)
        self.c1 = tolv.Connection(self.db)
        self.c2 = tolv.Connection(self.db)

    def reopen(self):
        self.log.append("-- close and reopen")
        self.db.close()
        self.tx = None
        self.open()

    def say(self, text, params, conn):
        who = "c1" if conn is self.c1 else "c2"
        self.log.append(f"{who}: {text}" + (f"  {short(params)}" if params else ""))
        return conn.execute(text, params).get_all() if params else conn.execute(text).get_all()

    def attempt(self, maker, conn, model, others=None):
        """Run one write; returns the Written set when it took effect."""
        text, params, apply = maker
        trial = copy.deepcopy(model)
        written = Written()
        try:
            apply(trial, written)
            refused = False
        except Refused:
            refused = True
        conflict = others is not None and written.clashes(others)
        try:
            self.say(text, params, conn)
            failed = None
        except RuntimeError as e:
            failed = str(e)
        if failed is not None and (refused or (conflict and ("write conflict" in failed or "Duplicate primary key" in failed or
                                                               "incident edges" in failed))):
            return None
        if failed is not None:
            raise AssertionError(f"statement failed: {failed}")
        if refused:
            raise AssertionError("statement succeeded where it must fail")
        if conflict:
            raise AssertionError("statement beside another open writer of its rows succeeded")
        model.nodes, model.edges, model.texts = trial.nodes, trial.edges, trial.texts
        return written

    def write_maker(self, model):
        makers, weights = zip(*WRITES)
        if self.big and self.rng.random() < 0.05:
            return make_bulk(self.g, model)
        if self.tx is None and self.rng.random() < 0.06:  # COPY runs outside transactions
            return make_copy(self.g, model, self.folder)
        return self.rng.choices(makers, weights)[0](self.g, model)

    def c2_write(self):
        """c2 writes beside c1's open transaction: anything but edges
        between nodes, whose keys c1 may change."""
        g, model = self.g, self.committed
        makers = [make_create, make_set, make_set_edge, make_delete, make_delete_edge, make_text_write]
        maker = self.rng.choices(makers, [4, 5, 2, 2, 1, 3])[0](g, model)
        written = self.attempt(maker, self.c2, model, self.tx_written)
        if written is None:
            return
        self.c2_since.add(written)
        self.c2_diffs.append(({k: copy.deepcopy(model.texts.get(k[1]) if isinstance(k, tuple) else model.nodes.get(k))
                               for k in written.keys},
                              {e: model.edges[e][2:] if e in model.edges else None for e in written.eids}))

    def commit(self):
        """c1's transaction with c2's changes since its BEGIN laid over it
        (they touch other rows, or one of the two writes failed)."""
        self.say("COMMIT", {}, self.c1)
        for nodes, edges in self.c2_diffs:
            for k, row in nodes.items():
                table, k = (self.tx.texts, k[1]) if isinstance(k, tuple) else (self.tx.nodes, k)
                if row is None:
                    table.pop(k, None)
                else:
                    table[k] = copy.deepcopy(row)
            for e, rest in edges.items():
                if rest is None:
                    self.tx.edges.pop(e, None)
                else:
                    self.tx.edges[e] = self.tx.edges[e][:2] + rest
        self.committed, self.tx = self.tx, None

    def step(self):
        r = self.rng.random()
        if self.tx is None:
            if r < 0.08:
                self.say("BEGIN TRANSACTION", {}, self.c1)
                self.tx = copy.deepcopy(self.committed)
                self.tx_written, self.c2_since, self.c2_diffs = Written(), Written(), []
            elif r < 0.13:
                self.say("CHECKPOINT", {}, self.rng.choice([self.c1, self.c2]))
            elif r < 0.16:
                self.reopen()
            else:
                self.attempt(self.write_maker(self.committed), self.c1, self.committed)
            return
        if r < 0.05:
            self.commit()
        elif r < 0.09:
            self.say("ROLLBACK", {}, self.c1)
            self.tx = None
        elif r < 0.11:
            self.reopen()
        elif r < 0.13:
            self.say("CHECKPOINT", {}, self.c2)  # deferred to the end of c1's transaction
        elif r < 0.25:
            self.c2_write()
        else:
            written = self.attempt(self.write_maker(self.tx), self.c1, self.tx, self.c2_since)
            if written is not None:
                self.tx_written.add(written)

    def verify(self):
        views = [(self.c1, self.tx or self.committed, "c1")]
        if self.tx is not None or self.rng.random() < 0.3:
            views.append((self.c2, self.committed, "c2"))
        for conn, model, who in views:
            problems = check_view(conn, model, self.rng, self.indexed)
            if problems:
                raise AssertionError(f"{who} view differs:\n  " + "\n  ".join(problems))

    def run(self):
        for _ in range(self.steps):
            self.step()
            self.verify()
        if self.tx is not None:
            self.commit()
        self.reopen()
        self.verify()
        self.db.close()


def run_seed(seed, steps, reopened=False, indexed=False, big=0):
    """Runs one seed; returns None or the failure with the statements run."""
    folder = tempfile.mkdtemp(prefix="write_model")
    log = []
    try:
        Run(seed, steps, folder, reopened, indexed, log, big).run()
        return None
    except Exception as e:  # a read that fails is a finding too
        return f"seed {seed} (reopened={reopened}, indexed={indexed}, big={big}): {type(e).__name__}: {e}\n" + "\n".join(log[-25:])
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def seeds_of(text):
    out = []
    for part in text.split(","):
        lo, _, hi = part.partition("-")
        out += list(range(int(lo), int(hi or lo) + 1))
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seeds", default="1-20")
    parser.add_argument("--steps", type=int, default=300)
    parser.add_argument("--big", type=int, default=0,
                        help="rows of a table loaded first (then bulk writes of thousands of rows too)")
    args = parser.parse_args()
    failures = 0
    for seed in seeds_of(args.seeds):
        for reopened, indexed in ((False, False), (True, False), (False, True), (True, True)):
            failure = run_seed(seed, args.steps, reopened, indexed, args.big)
            if failure:
                failures += 1
                print(failure, "\n", flush=True)
    print(f"{failures} failing runs")


if __name__ == "__main__":
    main()
