"""CALL arguments as the built-in table functions read them: constants and
parameters are taken, anything else (a variable the CALL cannot read, an
operator, a call, a list) is refused with the argument as written."""

import pytest

import tolv


@pytest.fixture
def conn():
    connection = tolv.Connection(tolv.Database(":memory:"))
    connection.execute("CREATE NODE TABLE T(id INT64, PRIMARY KEY(id))")
    return connection


REFUSED = [
    ("x", 'Variable("x")'),
    ("x.y", 'PropertyAccess(Variable("x"), "y")'),
    ("1 + 2", "BinaryOp(Add, Constant(Integer(1)), Constant(Integer(2)))"),
    ("-1", "UnaryOp(Negate, Constant(Integer(1)))"),
    ("upper(x)", 'FunctionCall("upper", [Variable("x")])'),
    ("[1, x]", 'List([Constant(Integer(1)), Variable("x")])'),
    (
        "CASE WHEN true THEN 'T' ELSE x END",
        'Case(CaseExpr { subject: None, alternatives: [CaseAlternative { when: Constant(Bool(true)), '
        'then: Constant(String("T")) }], else_expr: Some(Variable("x")) })',
    ),
]


@pytest.mark.parametrize("argument,written", REFUSED)
def test_an_argument_that_is_no_constant_is_refused_as_written(conn, argument, written):
    with pytest.raises(RuntimeError) as error:
        conn.execute(f"CALL table_info({argument})")
    assert str(error.value) == f"Execute error: Argument 0 expected a constant expression, got: {written}"


def test_constants_and_text_parameters_are_taken(conn):
    want = [["T", "id", "Int64", "NO"]]
    assert conn.execute("CALL table_info('T')").get_all() == want
    assert conn.execute("CALL table_info($p)", {"p": "T"}).get_all() == want
    with pytest.raises(RuntimeError) as error:
        conn.execute("CALL table_info(NULL)")
    assert str(error.value) == "Execute error: Argument 0 expected a string literal, got Null"
    # A variable a CALL cannot read is no setting's name.
    assert conn.execute("CALL current_setting(x)").get_all() == [["", "UNKNOWN"]]
