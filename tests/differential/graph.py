"""Random small property graphs, loaded into tolv and into DuckDB.

Schema (fixed names, random data):
  P(id INT64 key, a INT64, b DOUBLE, s STRING, d DATE)
  Q(id INT64 key, a INT64, s STRING)
  E(FROM P TO P, w INT64, x DOUBLE)
  F(FROM P TO Q, w INT64)
In DuckDB the nodes are tables P and Q; the edges are tables E(eid, src, dst,
w, x) and F(eid, src, dst, w), where eid only tells parallel edges apart.
"""
import datetime

EPOCH = datetime.date(1970, 1, 1)

TOLV_SCHEMA = [
    "CREATE NODE TABLE P(id INT64, a INT64, b DOUBLE, s STRING, d DATE, PRIMARY KEY(id))",
    "CREATE NODE TABLE Q(id INT64, a INT64, s STRING, PRIMARY KEY(id))",
    "CREATE REL TABLE E(FROM P TO P, w INT64, x DOUBLE)",
    "CREATE REL TABLE F(FROM P TO Q, w INT64)",
]

DUCK_SCHEMA = [
    "CREATE TABLE P(id BIGINT PRIMARY KEY, a BIGINT, b DOUBLE, s VARCHAR, d DATE)",
    "CREATE TABLE Q(id BIGINT PRIMARY KEY, a BIGINT, s VARCHAR)",
    "CREATE TABLE E(eid BIGINT, src BIGINT, dst BIGINT, w BIGINT, x DOUBLE)",
    "CREATE TABLE F(eid BIGINT, src BIGINT, dst BIGINT, w BIGINT)",
]

# Property names and types of each table; the type names are the generator's.
COLUMNS = {
    "P": {"id": "int", "a": "int", "b": "double", "s": "string", "d": "date"},
    "Q": {"id": "int", "a": "int", "s": "string"},
    "E": {"w": "int", "x": "double"},
    "F": {"w": "int"},
}
# Rel table: (from table, to table).
RELS = {"E": ("P", "P"), "F": ("P", "Q")}

INTS = [-3, -1, 0, 1, 2, 2, 3, 5, 7]
DOUBLES = [-1.5, 0.0, 0.25, 0.5, 2.0, 2.0, 3.75, 10.5, 2.5, -0.5]
STRINGS = ["", "a", "ab", "abc", "b", "B", "ba", "zz", " b ", "é", "aÉb", "\tb"]
DATES = [datetime.date(2020, 1, 5), datetime.date(2020, 1, 6), datetime.date(1999, 12, 31),
         datetime.date(2024, 2, 29), datetime.date(1970, 1, 1)]
POOLS = {"int": INTS, "double": DOUBLES, "string": STRINGS, "date": DATES}


def literal(value, kind):
    """The dialect's literal for a value of the generator's type."""
    if value is None:
        return "NULL"
    if kind == "int":
        return str(value)
    if kind == "double":
        return repr(float(value))
    if kind == "string":
        return "'" + value.replace("\\", "\\\\").replace("'", "\\'") + "'"
    if kind == "date":
        return f"date('{value.isoformat()}')"
    if kind == "bool":
        return "true" if value else "false"
    raise ValueError(kind)


def sql_literal(value, kind):
    if value is None:
        return "NULL"
    if kind == "int":
        return str(value)
    if kind == "double":
        return repr(float(value))
    if kind == "string":
        return "'" + value.replace("'", "''") + "'"
    if kind == "date":
        return f"DATE '{value.isoformat()}'"
    if kind == "bool":
        return "TRUE" if value else "FALSE"
    raise ValueError(kind)


class Graph:
    """Rows of every table: nodes as dicts, edges as (src, dst, props)."""

    def __init__(self, nodes, edges):
        self.nodes = nodes  # {"P": [dict], "Q": [dict]}
        self.edges = edges  # {"E": [(src, dst, dict)], "F": [...]}

    def ids(self, table):
        return [n["id"] for n in self.nodes[table]]

    def without_edges(self, rel, indices):
        """A copy without the edges of `rel` at the given indices."""
        edges = dict(self.edges)
        edges[rel] = [e for i, e in enumerate(self.edges[rel]) if i not in indices]
        return Graph(dict(self.nodes), edges)

    def without_nodes(self, table, ids):
        """A copy without the nodes of `table` with the given ids, and their edges."""
        nodes = dict(self.nodes)
        nodes[table] = [n for n in self.nodes[table] if n["id"] not in ids]
        edges = {}
        for rel, (src_t, dst_t) in RELS.items():
            edges[rel] = [e for e in self.edges[rel]
                          if not (src_t == table and e[0] in ids) and not (dst_t == table and e[1] in ids)]
        return Graph(nodes, edges)

    def without_property(self, table, index, prop):
        """A copy where one node's or edge's property is null."""
        if table in self.nodes:
            nodes = dict(self.nodes)
            nodes[table] = list(nodes[table])
            nodes[table][index] = {**nodes[table][index], prop: None}
            return Graph(nodes, dict(self.edges))
        edges = dict(self.edges)
        edges[table] = list(edges[table])
        src, dst, props = edges[table][index]
        edges[table][index] = (src, dst, {**props, prop: None})
        return Graph(dict(self.nodes), edges)

    def tolv_statements(self):
        out = []
        for table in ("P", "Q"):
            for row in self.nodes[table]:
                props = ", ".join(f"{k}: {literal(v, COLUMNS[table][k])}" for k, v in row.items() if v is not None)
                out.append(f"CREATE (:{table} {{{props}}})")
        for rel, (src_t, dst_t) in RELS.items():
            for src, dst, props in self.edges[rel]:
                text = ", ".join(f"{k}: {literal(v, COLUMNS[rel][k])}" for k, v in props.items() if v is not None)
                body = f" {{{text}}}" if text else ""
                out.append(f"MATCH (u:{src_t} {{id: {src}}}), (v:{dst_t} {{id: {dst}}}) CREATE (u)-[:{rel}{body}]->(v)")
        return out

    def load_tolv(self, tolv_module):
        db = tolv_module.Database(":memory:")
        conn = tolv_module.Connection(db)
        for statement in TOLV_SCHEMA + self.tolv_statements():
            conn.execute(statement).get_all()
        return db, conn

    def load_duckdb(self, duckdb_module):
        conn = duckdb_module.connect()
        # DuckDB 2.0.1 merges equal subqueries of one statement (the edge
        # views a pattern repeats) into wrong results: keep that rewrite off.
        conn.execute("SET disabled_optimizers = 'common_subplan'")
        for statement in DUCK_SCHEMA:
            conn.execute(statement)
        for table in ("P", "Q"):
            names = list(COLUMNS[table])
            rows = [tuple(n.get(k) for k in names) for n in self.nodes[table]]
            if rows:
                conn.executemany(f"INSERT INTO {table} VALUES ({', '.join('?' * len(names))})", rows)
        for rel in RELS:
            names = list(COLUMNS[rel])
            rows = [(i, s, d, *(p.get(k) for k in names)) for i, (s, d, p) in enumerate(self.edges[rel])]
            if rows:
                conn.executemany(f"INSERT INTO {rel} VALUES ({', '.join('?' * (len(names) + 3))})", rows)
        return conn


def random_value(rng, kind, null_rate=0.15):
    if rng.random() < null_rate:
        return None
    return rng.choice(POOLS[kind])


def random_graph(rng, negative_zero=False, scale=1):
    """A small graph: 0-9 P nodes, 0-5 Q nodes (times `scale`), parallel edges and self-loops."""
    nodes = {}
    sizes = {"P": rng.choice([0, 1, 2, 3, 4, 5, 6, 7, 8, 9]) if rng.random() < 0.1 else rng.randint(3, 9),
             "Q": rng.randint(0, 5)}
    sizes = {t: n * scale for t, n in sizes.items()}
    for table, size in sizes.items():
        ids = rng.sample(range(1, 3 * size + 2), size)
        rows = []
        for node_id in ids:
            row = {"id": node_id}
            for column, kind in COLUMNS[table].items():
                if column != "id":
                    row[column] = random_value(rng, kind)
            if negative_zero and table == "P" and row["b"] == 0.0 and rng.random() < 0.5:
                row["b"] = -0.0
            rows.append(row)
        nodes[table] = rows
    edges = {}
    for rel, (src_t, dst_t) in RELS.items():
        srcs, dsts = [n["id"] for n in nodes[src_t]], [n["id"] for n in nodes[dst_t]]
        count = rng.randint(len(srcs) // 2, 2 * len(srcs) + 3) if srcs and dsts else 0
        rows = []
        for _ in range(count):
            props = {k: random_value(rng, kind) for k, kind in COLUMNS[rel].items()}
            rows.append((rng.choice(srcs), rng.choice(dsts), props))
        edges[rel] = rows
    return Graph(nodes, edges)
