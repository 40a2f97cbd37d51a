"""Parquet files exchanged with DuckDB, an independent implementation.

DuckDB writes fixtures that our reader must read exactly, and reads the
files our writer produces. Both directions go through the parquet_tool
driver: `dump FILE` prints a header line and one JSON row per line,
`write FILE` reads the same format.
"""

import datetime
import json
import os
import pathlib
import subprocess

import pytest

duckdb = pytest.importorskip("duckdb")


def find_tool():
    build = os.environ.get("TOLV_BUILD_DIR")
    if build and (pathlib.Path(build) / "parquet_tool").is_file():
        return pathlib.Path(build) / "parquet_tool"
    return None


TOOL = find_tool()
pytestmark = pytest.mark.skipif(TOOL is None, reason="parquet_tool driver not built")

EPOCH_DAY = datetime.date(1970, 1, 1)
EPOCH = datetime.datetime(1970, 1, 1)

FIXTURE_SQL = """
SELECT
  i AS id,
  CAST(i % 100 - 50 AS INTEGER) AS small,
  CASE WHEN i % 5 = 0 THEN NULL ELSE i % 2 = 0 END AS flag,
  CASE WHEN i % 7 = 0 THEN NULL ELSE 'cat' || (i % 3) END AS name,
  CAST('2020-01-01' AS DATE) + CAST(i % 1000 - 500 AS INTEGER) AS d,
  TIMESTAMP '1969-12-31 23:00:00' + to_microseconds(i * 1234567) AS ts,
  CASE WHEN i % 11 = 0 THEN NULL ELSE i / 8.0 END AS x,
  CASE WHEN i % 13 = 0 THEN NULL WHEN i % 13 = 1 THEN [] ELSE [i, NULL, -i] END AS l,
  CASE WHEN i % 17 = 0 THEN NULL ELSE {'a': CAST(i AS INTEGER), 'b': 'v' || i} END AS s
FROM range(3000) t(i)
"""


def one(sql):
    return duckdb.connect().execute(sql).fetchone()


def run_tool(*args, stdin=None):
    return subprocess.run([str(TOOL), *map(str, args)], input=stdin, capture_output=True)


def dump(path, *targets):
    result = run_tool("dump", path, *targets)
    assert result.returncode == 0, result.stderr.decode()
    lines = result.stdout.decode().splitlines()
    return json.loads(lines[0]), [json.loads(line) for line in lines[1:]]


def tagged(type_name, value):
    """A DuckDB value in the JSON form of our values, by its DuckDB type."""
    if value is None:
        return "Null"
    if type_name == "BIGINT":
        return {"Int64": value}
    if type_name == "INTEGER":
        return {"Int32": value}
    if type_name == "BOOLEAN":
        return {"Bool": value}
    if type_name == "VARCHAR":
        return {"String": value}
    if type_name == "DOUBLE":
        return {"Double": value}
    if type_name == "DATE":
        return {"Date": (value - EPOCH_DAY).days}
    if type_name == "TIMESTAMP":
        return {"Timestamp": (value - EPOCH) // datetime.timedelta(microseconds=1)}
    if type_name.endswith("[]"):
        return {"List": [tagged(type_name[:-2], v) for v in value]}
    if type_name.startswith("STRUCT"):
        # Struct fields are read as text.
        return {"Struct": [[k, "Null" if v is None else {"String": str(v)}] for k, v in value.items()]}
    raise AssertionError(f"no tag for {type_name}")


def duckdb_rows(path):
    rel = duckdb.sql(f"SELECT * FROM read_parquet('{path}')")
    types = [str(t) for t in rel.types]
    return [[tagged(t, v) for t, v in zip(types, row)] for row in rel.fetchall()]


@pytest.mark.parametrize("version", ["V1", "V2"])
@pytest.mark.parametrize("codec", ["uncompressed", "snappy", "gzip", "brotli", "lz4", "lz4_raw"])
def test_reads_duckdb_files_exactly(tmp_path, codec, version):
    path = tmp_path / f"fixture_{codec}_{version}.parquet"
    duckdb.sql(
        f"COPY ({FIXTURE_SQL}) TO '{path}' "
        f"(FORMAT parquet, COMPRESSION {codec}, PARQUET_VERSION {version}, ROW_GROUP_SIZE 1000)"
    )
    encodings = {e for (e,) in duckdb.sql(f"SELECT encodings FROM parquet_metadata('{path}')").fetchall()}
    assert any("DICTIONARY" in e for e in encodings) or version == "V2"
    header, rows = dump(path)
    assert header == [["id", "Int64"], ["small", "Int32"], ["flag", "Bool"], ["name", "String"], ["d", "Date"],
                      ["ts", "Timestamp"], ["x", "Double"], ["l", "List"], ["s", "Struct"]]
    assert rows == duckdb_rows(path)


def test_reads_selected_columns_by_name_and_type(tmp_path):
    path = tmp_path / "books.parquet"
    duckdb.sql(f"COPY (SELECT 1::BIGINT AS id, 'Dune' AS title, 2::INTEGER AS n) TO '{path}' (FORMAT parquet)")
    header, rows = dump(path, "TITLE:String", "n:Int64", "id:String")
    assert rows == [[{"String": "Dune"}, {"Int64": 2}, {"String": "1"}]]
    result = run_tool("dump", path, "id:Int64", "name:String")
    assert result.returncode == 1
    assert result.stderr.decode().strip() == (
        "Column 'name' not found in Parquet file. Available columns: [id, title, n]")


def test_reads_uuid_columns_as_their_text(tmp_path):
    path = tmp_path / "ids.parquet"
    duckdb.sql(f"COPY (SELECT 1 AS id, md5('a')::UUID AS u UNION ALL SELECT 2, NULL) TO '{path}' (FORMAT parquet)")
    header, rows = dump(path, "u:String")
    assert rows == [[{"String": "0cc175b9-c0f1-b6a8-31c3-99e269772661"}], ["Null"]]


def test_refuses_zstd_and_encrypted_files(tmp_path):
    zstd = tmp_path / "zstd.parquet"
    duckdb.sql(f"COPY (SELECT 1 AS a) TO '{zstd}' (FORMAT parquet, COMPRESSION zstd)")
    result = run_tool("dump", zstd)
    assert result.returncode == 1
    assert result.stderr.decode().strip() == "Parquet error: Disabled feature at compile time: zstd"

    sealed = tmp_path / "sealed.parquet"
    con = duckdb.connect()
    # The weak crypto module is enough to make a fixture; nothing is protected.
    con.execute("SET force_mbedtls_unsafe = 'true'")
    con.execute("PRAGMA add_parquet_key('key128', '0123456789112345')")
    con.execute(f"COPY (SELECT 1 AS a) TO '{sealed}' (ENCRYPTION_CONFIG {{footer_key: 'key128'}})")
    result = run_tool("dump", sealed)
    assert result.returncode == 1
    assert result.stderr.decode().strip() == (
        "Parquet error: Parquet file is encrypted; encrypted files are not supported")


def write(path, header, rows):
    text = json.dumps(header) + "\n" + "".join(json.dumps(row) + "\n" for row in rows)
    result = run_tool("write", path, stdin=text.encode())
    assert result.returncode == 0, result.stderr.decode()


def test_duckdb_reads_back_what_we_read(tmp_path):
    source = tmp_path / "source.parquet"
    duckdb.sql(f"COPY ({FIXTURE_SQL}) TO '{source}' (FORMAT parquet)")
    header, rows = dump(source)
    copy = tmp_path / "copy.parquet"
    write(copy, header, rows)
    original = duckdb.sql(f"SELECT * EXCLUDE (s) FROM read_parquet('{source}')").fetchall()
    assert duckdb.sql(f"SELECT * EXCLUDE (s) FROM read_parquet('{copy}')").fetchall() == original
    # Struct fields were read as text, and are written back as such.
    assert one(f"SELECT s FROM read_parquet('{copy}') WHERE id = 1")[0] == {"a": "1", "b": "v1"}
    meta = duckdb.sql(f"SELECT DISTINCT compression FROM parquet_metadata('{copy}')").fetchall()
    assert meta == [("SNAPPY",)]
    keys = [k for (k,) in duckdb.sql(f"SELECT key FROM parquet_kv_metadata('{copy}')").fetchall()]
    assert b"ARROW:schema" in keys


def test_duckdb_reads_every_kind_we_write(tmp_path):
    header = [["n", "Int64"], ["u", "UInt8"], ["big", "Int128"], ["doc", "Json"], ["span", "Interval"],
              ["tz", "TimestampTz"], ["ns", "TimestampNs"], ["at", "Time"], ["bytes", "Blob"],
              ["m", "Map"], ["st", "Struct"], ["words", "List"], ["node", "InternalID"]]
    rows = []
    for i in range(5000):
        rows.append([
            {"Int64": i} if i % 9 else "Null",
            {"UInt8": i % 256},
            {"Int128": -(2 ** 100) - i},
            {"Json": {"k": i, "tags": ["a"]}},
            {"Interval": {"months": 0, "days": 0, "micros": i * 1000}},
            {"TimestampTz": 1_600_000_000_000_000 + i},
            {"TimestampNs": 1_600_000_000_000_000_123 + i},
            {"DTime": 3_600_000_000 + i},
            {"Blob": [0, 255, i % 256]},
            {"Map": [[{"String": "k"}, {"Int64": i}]]},
            {"Struct": [["a", {"Int64": i}], ["b", {"String": f"s{i}"}]]},
            {"List": [{"String": "x"}, "Null"]} if i % 4 else {"List": []},
            {"InternalID": {"table_id": 2, "offset": i}},
        ])
    path = tmp_path / "kinds.parquet"
    write(path, header, rows)
    got = duckdb.sql(f"SELECT * FROM read_parquet('{path}') ORDER BY u, n").fetchall()
    assert len(got) == 5000
    row = one(f"SELECT * FROM read_parquet('{path}') WHERE n = 10")
    utc = datetime.timezone.utc
    assert row[0] == 10
    assert row[1] == 10
    assert row[2] == str(-(2 ** 100) - 10)
    assert json.loads(row[3]) == {"k": 10, "tags": ["a"]}
    # Parquet has no duration type: the micros are an INT64 column that our
    # reader turns back into a duration through the stored Arrow schema.
    assert row[4] == 10_000
    assert row[5].astimezone(utc) == datetime.datetime(2020, 9, 13, 12, 26, 40, 10, tzinfo=utc)
    assert row[7] == datetime.time(1, 0, 0, 10)
    assert row[8] == b"\x00\xff\x0a"
    assert row[9] == {"k": 10}
    assert row[10] == {"a": 10, "b": "s10"}
    assert row[11] == ["x", None]
    assert row[12] == {"table_id": 2, "offset": 10}
    nulls = one(f"SELECT count(*) FROM read_parquet('{path}') WHERE n IS NULL")[0]
    assert nulls == len(range(0, 5000, 9))
    assert one(f"SELECT count(*) FROM read_parquet('{path}') WHERE len(words) = 0")[0] == 1250


def test_write_failure_keeps_the_previous_file(tmp_path):
    path = tmp_path / "keep.parquet"
    write(path, [["a", "Int64"]], [[{"Int64": 1}]])
    before = path.read_bytes()
    bad = json.dumps([["a", "Interval"]]) + "\n" + json.dumps([{"Interval": {"months": 1, "days": 0, "micros": 0}}])
    result = run_tool("write", path, stdin=bad.encode())
    assert result.returncode == 1
    assert result.stderr.decode().strip() == (
        "reader: Failed to convert column 'a': an Interval with months or days cannot be written as duration[us]")
    assert path.read_bytes() == before
    assert sorted(p.name for p in tmp_path.iterdir()) == ["keep.parquet"]


def test_row_count_in_the_footer_does_not_size_the_read(tmp_path):
    path = tmp_path / "rows.parquet"
    duckdb.sql(f"COPY (SELECT i AS a FROM range(3000) t(i)) TO '{path}' (FORMAT parquet)")
    data = path.read_bytes()
    footer_len = int.from_bytes(data[-8:-4], "little")
    footer = data[-8 - footer_len:-8]

    def varint(n):
        out = bytearray()
        while True:
            byte, n = n & 0x7F, n >> 7
            out.append(byte | 0x80 if n else byte)
            if not n:
                return bytes(out)

    # File metadata field 3 (num_rows, i64, zigzag) follows the schema list;
    # its first occurrence precedes the row groups that repeat the count.
    old = b"\x16" + varint(2 * 3000)
    at = footer.index(old)
    footer = footer[:at] + b"\x16" + varint(2 * (1 << 44)) + footer[at + len(old):]
    path.write_bytes(data[:-8 - footer_len] + footer + len(footer).to_bytes(4, "little") + b"PAR1")
    header, rows = dump(path, "a:Int64")
    assert len(rows) == 3000
    assert rows[-1] == [{"Int64": 2999}]
