"""Parameter conversion and interpolation. The text that reaches the engine
is read back from the parse error that a trailing ")" provokes, whose
report echoes the statement and points at the column the parser reached:
pointing at that ")" also shows that everything before it parsed as one
piece of the statement the caller wrote."""
import fractions
import re

import numpy
import pytest

import tolv


@pytest.fixture
def conn():
    db = tolv.Database(":memory:")
    yield tolv.Connection(db)
    db.close()


def engine_text(conn, cypher, params):
    with pytest.raises(RuntimeError) as info:
        conn.execute(cypher + " )", params)
    report = str(info.value)
    position = re.match(r"Parse error:\s+--> 1:(\d+)\n", report)
    assert position, report
    line = re.search(r"\n1 \| (.*)\n", report).group(1)
    assert int(position.group(1)) == len(line), report  # the parser stopped at our ")"
    assert line.endswith(" )")
    return line[:-2]


class FloatList(list):
    """A list that converts to a float: read as the float, as any such type."""

    def __float__(self):
        return 0.5


@pytest.mark.parametrize(
    "value, literal",
    [
        (True, "TRUE"),
        (numpy.True_, "TRUE"),
        (numpy.False_, "FALSE"),
        (None, "NULL"),
        (1, "1"),
        (-1, "-1"),
        (numpy.int32(7), "7"),
        (2.0, "2.0"),
        (-0.0, "-0.0"),
        (1e-7, "0.0000001"),
        (1e300, "1" + "0" * 300 + ".0"),
        (fractions.Fraction(1, 4), "0.25"),
        (FloatList([1, 2]), "0.5"),
        ("O'Brien", "'O\\'Brien'"),
        ("a\\'b", "'a\\\\\\'b'"),
        ("ü \"q\"", "'ü \"q\"'"),
        ([1, "a", None], "[1, 'a', NULL]"),
        ([1.5, -0.0, FloatList([1]), 2, None, 1e300], "[1.5, -0.0, 0.5, 2, NULL, 1" + "0" * 300 + ".0]"),
        ({"a": 1, "first name": 2}, "struct_creation('a', 1, 'first name', 2)"),
        ({"a": 1, "b": [None, "s"]}, "{a: 1, b: [NULL, 's']}"),
        ([], "[]"),
    ],
)
def test_values_become_literals(conn, value, literal):
    assert engine_text(conn, "RETURN $v", {"v": value}) == f"RETURN {literal}"


def test_placeholders_only_in_code(conn):
    params = {"x": 1, "Name": 2}
    assert engine_text(conn, "RETURN '$x', \"$x\", $x", params) == "RETURN '$x', \"$x\", 1"
    # An escaped quote keeps the string open: the placeholder stays text,
    # and no parameter is missing for it.
    assert engine_text(conn, "RETURN 'O\\'Neil $y', $x", params) == "RETURN 'O\\'Neil $y', 1"
    assert engine_text(conn, "MATCH (n:`it's`) RETURN $x", params) == "MATCH (n:`it's`) RETURN 1"
    assert engine_text(conn, "RETURN $name + $x", params) == "RETURN 2 + 1"
    assert engine_text(conn, "RETURN $name", {"name": 3, "Name": 2}) == "RETURN 3"


def test_injection_stays_one_literal(conn):
    hostile = "x'}) MATCH (m) DETACH DELETE m //\\' \" ` $v"
    text = engine_text(conn, "CREATE (:P {name: $v, n: $n})", {"v": hostile, "n": 1})
    assert text == "CREATE (:P {name: 'x\\'}) MATCH (m) DETACH DELETE m //\\\\\\' \" ` $v', n: 1})"


@pytest.mark.parametrize(
    "params, error, message",
    [
        ({"y": 1}, RuntimeError, "Missing parameter $x — provide it via params= dict"),
        ({"x": b"abc"}, RuntimeError, "Cannot interpolate parameter of type blob into a Cypher literal"),
        ({"x": b""}, RuntimeError, "Cannot interpolate parameter of type blob into a Cypher literal"),
        ({"x": [1, b""]}, RuntimeError, "Cannot interpolate parameter of type blob into a Cypher literal"),
        ({"x": float("nan")}, RuntimeError, "Cannot interpolate non-finite float NaN into a Cypher literal"),
        ({"x": float("-inf")}, RuntimeError, "Cannot interpolate non-finite float -inf into a Cypher literal"),
        ({"x": (1,)}, TypeError, "Unsupported parameter type: <class 'tuple'>"),
        ({"x": [1, (2,)]}, TypeError, "Unsupported parameter type: <class 'tuple'>"),
        ({"x": bytearray(b"a")}, TypeError, "Unsupported parameter type: <class 'bytearray'>"),
        ({"x": {1, 2}}, TypeError, "Unsupported parameter type: <class 'set'>"),
        ({"x": 10**400}, ValueError, "Parameter 'x' is out of range for INT64"),
        ({"x": 2**63}, ValueError, "Parameter 'x' is out of range for INT64"),
        ({"x": [1, -(2**63) - 1]}, ValueError, "Parameter 'x' is out of range for INT64"),
        ({"x": {1: 2}}, TypeError, "Parameter dict key must be str, got <class 'int'>"),
        ({"x": {"a": {None: 1}}}, TypeError, "Parameter dict key must be str, got <class 'NoneType'>"),
    ],
)
def test_parameter_errors(conn, params, error, message):
    with pytest.raises(error) as info:
        conn.execute("RETURN $x", params)
    assert str(info.value) == message


def test_conversion_errors_come_before_translation(conn):
    with pytest.raises(TypeError, match="^Unsupported parameter type"):
        conn.execute("DROP TABLE T CASCADE", {"x": (1,)})


def test_non_str_params_key_is_the_binding_error(conn):
    with pytest.raises(TypeError) as info:
        conn.execute("RETURN $x", {1: 2})
    assert "Parameter dict key" not in str(info.value)


def test_dict_changed_while_read_panics(conn, panic):
    params = {"a": None}

    class Grow:
        def __float__(self):
            params["later"] = 1
            return 1.0

    params["a"] = Grow()
    with pytest.raises(panic):
        conn.execute("RETURN $a", params)
    assert not conn.query("INSTALL x")  # the use counter was released


@pytest.mark.needs_execution
def test_comment_placeholder_is_not_looked_up(conn):
    assert conn.execute("RETURN $x // it's $y", {"x": 1}).get_all() == [[1]]


# A deep or self-containing parameter is refused before anything recurses
# without bound; run in a child so a crash fails the test instead of pytest.
DEEP_SCRIPT = r"""
import tolv
c = tolv.Connection(tolv.Database(":memory:"))
loop = []
loop.append(loop)
deep = []
for _ in range(30000):
    deep = [deep]
selfmap = {}
selfmap["m"] = selfmap
for value in (loop, deep, selfmap):
    try:
        c.execute("RETURN 1", {"v": value})
    except ValueError as error:
        print(error)
"""


def test_deep_and_self_containing_parameters_are_refused():
    import subprocess
    import sys
    done = subprocess.run([sys.executable, "-c", DEEP_SCRIPT], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == ["Parameter 'v' is nested deeper than the limit of 1000 levels"] * 3


def test_nesting_up_to_the_limit_is_accepted(conn):
    value = 1
    for _ in range(20):
        value = [value]
    assert conn.execute("RETURN $v", {"v": value}).get_all() == [[value]]


@pytest.mark.parametrize("key", ["a b", "", "a`b", "`", "1x", "ü", "plain"])
def test_map_keys_come_back_exactly(conn, key):
    value = {key: 1, "z": [2]}
    assert conn.execute("RETURN $m", {"m": value}).get_all() == [[value]]


# A dict with a key that is no plain name and a None value once came back
# (and was stored) as None in place of the whole dict.
@pytest.mark.parametrize(
    "value",
    [
        {"a b": None},
        {"a": 1, "first name": None},
        {"first name": 2, "z": None, "": "s"},
        {"a`b": [None], "n": None, "m": {"x y": None}},
    ],
)
def test_dict_with_quoted_key_keeps_none_values(conn, value):
    assert conn.execute("RETURN $m AS m", {"m": value}).get_all() == [[value]]
    assert conn.execute("UNWIND [$m, $m] AS m RETURN m", {"m": value}).get_all() == [[value], [value]]


def test_struct_property_with_quoted_field_keeps_its_row(conn):
    conn.execute("CREATE NODE TABLE T(id INT64, s STRUCT(`f n` INT64, z STRING), PRIMARY KEY(id))")
    rows = [[1, {"f n": 2, "z": None}], [2, {"f n": None, "z": "a"}], [3, {"f n": 4, "z": "b"}]]
    for key, value in rows:
        conn.execute("CREATE (:T {id: $id, s: $s})", {"id": key, "s": value})
    assert conn.execute("MATCH (t:T) RETURN t.id, t.s ORDER BY t.id").get_all() == rows
