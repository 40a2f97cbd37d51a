"""A checkpointed rel table's files come out byte for byte as recorded.

The digests below are of files written before rel storage changed its
in-memory layout: existing databases must open unchanged and a checkpoint
must write what it always wrote. Three checkpoints: the first (every file
written whole, after COPY, CREATE, DELETE and SET), one after edges were
only appended, and one after a reopen and a delete.
"""

import hashlib
import os

import tolv

REL_FILES = {
    "first": {
        "col_1_0": "56304841fd91ca9903f9815f9e23f13542b814581f9776bba2ae5abfba41a5f8",
        "col_1_0.meta": "90e36eff0b6dbacdc12c1376bd4218c31d393019b0201979f08c123e5d3eddf7",
        "col_1_1": "297b3adf181770b45d88dc5f412885cab8e9a4970634e72173211d8d96ca174a",
        "col_1_1.meta": "1447ede999b0338befea52c56a6c8fd2518759882992da66f411010d0e12aba6",
        "col_1_2": "77a61b803aaf13afefd5aa4a58fb03b45dcc3f367a157b17e129de4dfba72dbc",
        "col_1_2.meta": "260866446b885c3fd28bca3d515f5cf1b2dae1dfc7a02e525087544717c08484",
        "col_1_3": "89019c25c327e08625558cde8f02796f1d7afb33f0224980a914e7cea25d106c",
        "col_1_3.meta": "0c15e7449647f354d600be507c338169b2e7065cad22e8a807784a02fbb577d8",
        "col_1_4": "7937409a1f26324f425856393eaf3467cd0b9f71cc47d7c23ff13a26ccc96582",
        "col_1_4.meta": "a82db617aa631c531f369e566338a526366e2c2baafedf4843f4bbdb4de8690f",
        "col_2_0": "02f5a76413545d3681e953f51745165fc7b5b8554f36a6e9aa139cb31ed2e723",
        "col_2_0.meta": "5966cefff56ffee3bf9915b6105c494e4ed7137d904aa8deca796e6a39638137",
        "col_2_1": "d9ca1024c0b082aa3906d57a002b8c02922edf82e94f18c300e1f88649f89cf1",
        "col_2_1.meta": "ba7e0c6b8faa3b45944fca18e8ed4ef6aa6fb45b72bfcaaf8fc308a11bdf10c8",
    },
    "appended": {
        "col_1_0": "0a5814c4ba40fe5c4fd48a65b9abf19dd874c0e402ae7e5d9278ea4c8f2ef5f5",
        "col_1_0.meta": "911f5a6cbbfde62f3bc6c50f5d53fa27eaea0829986e72ec418b4c200e011640",
        "col_1_1": "a86f04705c7a6aa579f24658090641591235983d3b4c094e5a4ebff9d1550ce2",
        "col_1_1.meta": "11ea95c1d92137e6c3ca05fd170052bcdb0a0eee8d6d188aae195abcf715febf",
        "col_1_2": "cbeb04c1dacce776b4d4a56e7cfd31bc6301e8dbf2c24649661ffbcd4f987634",
        "col_1_2.meta": "2ecbd58cef36df1ee20cbbf7a18abcb425f3d1f888ea2509210fa61e934c5f48",
        "col_1_3": "6850550a48f99f4762dd7ffe19e7b406414c1f28b0fc23309d1ff9f5df6dbad2",
        "col_1_3.meta": "79c9558a971713e5085f76710b5b95fe111c3ef629ad6cfaef91694c71a86aa0",
        "col_1_4": "8e31f270763478a6fc71b81bb855947ef57ffa6408ce48713e712c607d5397ff",
        "col_1_4.meta": "ae89f9e0e1becc41d63183b4fb3eb9e535f750101c846175afda1a67e20d7ad2",
        "col_2_0": "183a87f14c6866e2a7621a2ca91938333c1e7358ff646442d22cc0512084e7f2",
        "col_2_0.meta": "0e35839df785074650275d773c9b304c1cbff8d3d69fd28033eeaec6df3fae5b",
        "col_2_1": "51849a575c424744cedb4a3bd48b65c4d0ecfa0bea00a429ad6acf3d78a43d61",
        "col_2_1.meta": "2a0775f9051abc2c7a887f2ba15caa40690c3c4158324212234e77eaeb6d735d",
    },
    "reopened": {
        "col_1_0": "d35de9a6399de445187733ade1af22f83e1b5e3bde31b94de115bcd24730b134",
        "col_1_0.meta": "911f5a6cbbfde62f3bc6c50f5d53fa27eaea0829986e72ec418b4c200e011640",
        "col_1_1": "b5b00052d1e319a5d1c161430b279e3ebb60a48a6966a1caea6173c63b62d288",
        "col_1_1.meta": "11ea95c1d92137e6c3ca05fd170052bcdb0a0eee8d6d188aae195abcf715febf",
        "col_1_2": "1d4b3f3b5401cb5d0ac87fc1305f596b0910711d3a834ad62f2dafd6ba3da88d",
        "col_1_2.meta": "2ecbd58cef36df1ee20cbbf7a18abcb425f3d1f888ea2509210fa61e934c5f48",
        "col_1_3": "6850550a48f99f4762dd7ffe19e7b406414c1f28b0fc23309d1ff9f5df6dbad2",
        "col_1_3.meta": "79c9558a971713e5085f76710b5b95fe111c3ef629ad6cfaef91694c71a86aa0",
        "col_1_4": "7eaa6096b1028253629e5d9de84c5d8e946dc1c8d4fab40cb51533a8575565ca",
        "col_1_4.meta": "ae89f9e0e1becc41d63183b4fb3eb9e535f750101c846175afda1a67e20d7ad2",
        "col_2_0": "183a87f14c6866e2a7621a2ca91938333c1e7358ff646442d22cc0512084e7f2",
        "col_2_0.meta": "0e35839df785074650275d773c9b304c1cbff8d3d69fd28033eeaec6df3fae5b",
        "col_2_1": "51849a575c424744cedb4a3bd48b65c4d0ecfa0bea00a429ad6acf3d78a43d61",
        "col_2_1.meta": "2a0775f9051abc2c7a887f2ba15caa40690c3c4158324212234e77eaeb6d735d",
    },
}


def rel_digests(path):
    """sha256 of every file of the two rel tables (ids 1 and 2)."""
    out = {}
    for name in sorted(os.listdir(path)):
        if name.startswith(("col_1", "col_2")):
            with open(os.path.join(path, name), "rb") as f:
                out[name] = hashlib.sha256(f.read()).hexdigest()
    return out


def write_csv(path, header, rows):
    with open(path, "w") as f:
        f.write(header + "\n")
        f.writelines(",".join(row) + "\n" for row in rows)


def build(tmp_path):
    """The checkpoints' digests and the edges read back after each reopen."""
    path = str(tmp_path / "db")
    nodes = str(tmp_path / "nodes.csv")
    edges = str(tmp_path / "edges.csv")
    write_csv(nodes, "id,name", [(str(i), f"n{i}") for i in range(60)])
    rows = []
    for k in range(500):
        weight = "" if k % 7 == 0 else f"{k * 0.5}"
        text = "" if k % 5 == 0 else ("long-" * 60 + str(k) if k % 11 == 0 else f"s{k}")
        number = "" if k % 9 == 0 else str(k * 1000003)
        rows.append((str(k % 60), str((k * 7 + 3) % 60), weight, text, number))
    write_csv(edges, "from,to,w,s,n", rows)
    query = "MATCH (a:P)-[k:K]->(b:P) RETURN a.id, b.id, k.w, k.s, k.n ORDER BY a.id, b.id, k.n, k.w, k.s"
    plain = "MATCH (a:P)-[:L]->(b:P) RETURN a.id, b.id ORDER BY a.id, b.id"
    digests = {}

    db = tolv.Database(path)
    conn = tolv.Connection(db)
    conn.query("CREATE NODE TABLE P(id INT64, name STRING, PRIMARY KEY(id))")
    conn.query("CREATE REL TABLE K(FROM P TO P, w DOUBLE, s STRING, n INT64)")
    conn.query("CREATE REL TABLE L(FROM P TO P)")
    conn.query(f"COPY P FROM '{nodes}'")
    conn.query(f"COPY K FROM '{edges}'")
    for a in range(10):
        conn.query(f"MATCH (a:P {{id: {a}}}), (b:P {{id: {a + 1}}}) CREATE (a)-[:L]->(b)")
    conn.query("MATCH (a:P {id: 3}), (b:P {id: 4}) CREATE (a)-[:K {w: 2.25, s: 'made', n: -5}]->(b)")
    conn.query("MATCH (a:P)-[k:K]->(b:P) WHERE k.n = 7000021 DELETE k")
    conn.query("MATCH (a:P)-[l:L]->(b:P) WHERE a.id = 4 DELETE l")
    conn.query("MATCH (a:P)-[k:K]->(b:P) WHERE k.n = 14000042 SET k.s = 'changed', k.w = NULL")
    conn.query("CHECKPOINT")
    digests["first"] = rel_digests(path)
    for a in range(5):
        conn.query(f"MATCH (a:P {{id: {a}}}), (b:P {{id: {a + 30}}}) CREATE (a)-[:K {{w: {a}.5, n: {a}}}]->(b)")
        conn.query(f"MATCH (a:P {{id: {a}}}), (b:P {{id: {a + 30}}}) CREATE (a)-[:L]->(b)")
    conn.query("CHECKPOINT")
    digests["appended"] = rel_digests(path)
    before = (conn.query(query).get_all(), conn.query(plain).get_all())
    db.close()

    db = tolv.Database(path)
    conn = tolv.Connection(db)
    after = (conn.query(query).get_all(), conn.query(plain).get_all())
    conn.query("MATCH (a:P)-[k:K]->(b:P) WHERE k.n = 2 DELETE k")
    conn.query("CHECKPOINT")
    digests["reopened"] = rel_digests(path)
    db.close()
    return digests, before, after


def test_checkpointed_rel_files_are_unchanged(tmp_path):
    digests, before, after = build(tmp_path)
    assert after == before
    assert (len(before[0]), len(before[1])) == (505, 14)
    for stage, expected in REL_FILES.items():
        assert digests[stage] == expected, stage
