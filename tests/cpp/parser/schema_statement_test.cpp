// Table, COPY, administrative, type/macro/full-text, sequence and index
// statements.
#include <gtest/gtest.h>

#include "tests/cpp/parser/parse_helpers.h"

namespace tolv::parser {
namespace schema_statement_test {

using testing::accepts;
using testing::child_rules;
using testing::find_pair;
using testing::location_of;
using testing::message_of;
using testing::statement_form;



// Each entry pairs a statement with whether it must parse. Blanks between keywords are optional,
// but case counts: int64 is refused. A node table needs at least one column before a primary key
// of exactly one column, and the key comes last. Empty brackets may follow INT64, also inside a
// MAP, but not the MAP itself, and STRUCT and UNION need at least one field.
TEST(TableStatements, AcceptsAndRejects) {
  testing::expect_acceptance({
      {"CREATE NODE TABLE t (a INT64, b STRING, PRIMARY KEY (a))", true},
      {"CREATENODETABLE t(a INT64,PRIMARY KEY(a))", true},
      {"CREATE NODE TABLE t (a INT64)", false},
      {"CREATE NODE TABLE t (PRIMARY KEY (a), a INT64)", false},
      {"CREATE NODE TABLE t (a INT64, PRIMARY KEY (a, b))", false},
      {"CREATE NODE TABLE t (PRIMARY KEY (a))", false},
      {"CREATE NODE TABLE t (a INT64 COMPRESSION 'zstd', PRIMARY KEY (a))", true},
      {"CREATE NODE TABLE t (a INT64 COMPRESSION, PRIMARY KEY (a))", false},
      {"CREATE NODE TABLE t (a INT, PRIMARY KEY (a))", false},
      {"CREATE NODE TABLE t (a int64, PRIMARY KEY (a))", false},
      {"CREATE NODE TABLE t (a INT64[][ ], PRIMARY KEY (a))", true},
      {"CREATE NODE TABLE t (a INT64[3], PRIMARY KEY (a))", false},
      {"CREATE NODE TABLE t (a MAP(STRING, INT64[]), PRIMARY KEY (a))", true},
      {"CREATE NODE TABLE t (a MAP(STRING, INT64)[], PRIMARY KEY (a))", false},
      {"CREATE NODE TABLE t (a MAP(STRING), PRIMARY KEY (a))", false},
      {"CREATE NODE TABLE t (a MAP(STRING, INT64, BOOL), PRIMARY KEY (a))", false},
      {"CREATE NODE TABLE t (a STRUCT(x INT64, y UNION(p STRING)), PRIMARY KEY (a))", true},
      {"CREATE NODE TABLE t (a STRUCT(), PRIMARY KEY (a))", false},
      {"CREATE NODE TABLE t (a UNION(), PRIMARY KEY (a))", false},
      {"CREATE NODE TABLE t (a BOOLEANS, PRIMARY KEY (a))", false},
      {"CREATE REL TABLE r (FROM a TO b)", true},
      {"CREATE REL TABLE r (FROM a TO b, w DOUBLE, d DATE)", true},
      {"CREATE REL TABLE r (FROM a TO b, FROM c TO d)", false},
      {"CREATE NODE TABLE IF NOT EXISTS t (a INT64, PRIMARY KEY (a))", false},
      {"DROP TABLE t", true},
      {"DROP TABLE t CASCADE", false},
      {"DROP TABLE IF EXISTS t", false},
      {"ALTER TABLE t ADD c INT64", true},
      {"ALTER TABLE t DROP c", true},
      {"ALTER TABLE t RENAME c TO d", true},
      {"ALTER TABLE t RENAME TO u", true},
      {"ALTER TABLE t ADD COLUMN c INT64", false},
      {"CREATE NODE TABLE t (a INT64, // key\n PRIMARY KEY (a))", true},
  });
}

TEST(TableStatements, Shapes) {
  // shape_of lists the child rules of the pair found for the given rule, in order. Keywords and
  // punctuation leave no child, so code that walks the tree relies on the position and rule of
  // what remains.
  EXPECT_EQ(testing::shape_of("CREATE NODE TABLE t (a INT64, b STRING, PRIMARY KEY (a))", Rule::create_node_table),
            "identifier column_definitions primary_key");
  // The three identifiers are the table, the FROM table and the TO table. Columns add one trailing
  // child when present, so the first three positions stay the same in both forms.
  EXPECT_EQ(testing::shape_of("CREATE REL TABLE r (FROM a TO b)", Rule::create_rel_table), "identifier identifier identifier");
  EXPECT_EQ(testing::shape_of("CREATE REL TABLE r (FROM a TO b, w DOUBLE)", Rule::create_rel_table),
            "identifier identifier identifier column_definitions");
  // Whether a name stands between RENAME and TO decides the form: `RENAME TO u` renames the table,
  // `RENAME c TO u` a column, whose old and new names are then the two identifiers.
  EXPECT_EQ(testing::shape_of("ALTER TABLE t RENAME TO u", Rule::alter_action), "rename_table");
  EXPECT_EQ(testing::shape_of("ALTER TABLE t RENAME c TO u", Rule::alter_action), "rename_column");
  EXPECT_EQ(testing::shape_of("ALTER TABLE t RENAME c TO u", Rule::rename_column), "identifier identifier");
  // The COMPRESSION value appears as a third child, a plain string; without the clause the column
  // has just its name and type.
  EXPECT_EQ(testing::shape_of("CREATE NODE TABLE t (a INT64 COMPRESSION 'z', PRIMARY KEY (a))", Rule::column_def),
            "identifier type_name string");
  EXPECT_EQ(testing::shape_of("CREATE NODE TABLE t (a MAP(STRING, INT64), PRIMARY KEY (a))", Rule::map_type),
            "type_name type_name");
  EXPECT_EQ(testing::shape_of("CREATE NODE TABLE t (a STRUCT(x INT64, y BOOL), PRIMARY KEY (a))", Rule::struct_type),
            "struct_field struct_field");

  // Blanks are allowed inside and between the brackets and stay in the type's text. The element
  // type is a pair of its own without the brackets, so the list depth has to be read from the
  // outer type_name.
  const std::string text = "CREATE NODE TABLE t (a BOOLEAN [ ] [], b INT64 , PRIMARY KEY (a))";
  const auto tree = parse_tolv_query(text);
  ASSERT_TRUE(tree);
  EXPECT_EQ(find_pair(tree->root(), Rule::type_name)->text(), "BOOLEAN [ ] []");
  EXPECT_EQ(find_pair(tree->root(), Rule::primitive_type)->text(), "BOOLEAN");
  std::vector<Pair> types;
  testing::collect_pairs(tree->root(), Rule::type_name, types);
  // The second type is followed by a blank before the comma, which its pair includes. Compare type
  // names through trimmed_text, or "INT64 " will not equal "INT64".
  EXPECT_EQ(types[1].text(), "INT64 ");
  EXPECT_EQ(types[1].trimmed_text(), "INT64");
  // An unknown action is reported under the one enclosing rule, not as a list of the possible
  // actions.
  EXPECT_EQ(message_of("ALTER TABLE t FOO"), "expected alter_action");
}

// The two directions take different options: DELIM is accepted for FROM and refused for TO, FORMAT
// the reverse. Values follow the option name without "=", an option may be repeated, and a list
// that is present must not be empty or end in a comma. TRUE and FALSE match in any case, while the
// format words must be upper case and unquoted. The source of COPY TO must be a query in
// parentheses.
TEST(CopyStatements, AcceptsAndRejects) {
  testing::expect_acceptance({
      {"COPY t FROM 'a.csv'", true},
      {"COPY (MATCH (n) RETURN n) TO 'a.parquet'", true},
      {"COPY t FROM 'a.csv' (HEADER true, DELIM '|', ESCAPE '\\\\', QUOTE '\"')", true},
      {"COPY t FROM 'a.csv' (HEADER 1, HEADER FALSE)", true},
      {"COPY t FROM 'a.csv' ()", false},
      {"COPY t FROM 'a.csv' (HEADER true,)", false},
      {"COPY t FROM 'a.csv' (HEADER = true)", false},
      {"COPY t FROM 'a.csv' (DELIMITER ',')", false},
      {"COPY t FROM 'a.csv' (FORMAT CSV)", false},
      {"COPY t FROM 'a.csv' (HEADER)", false},
      {"COPY (RETURN 1) TO 'a.csv' (FORMAT CSV, HEADER tRuE)", true},
      {"COPY (RETURN 1) TO 'a.csv' (FORMAT PARQUET)", true},
      {"COPY (RETURN 1) TO 'a.csv' (FORMAT csv)", false},
      {"COPY (RETURN 1) TO 'a.csv' (FORMAT 'CSV')", false},
      {"COPY (RETURN 1) TO 'a.csv' (FORMAT JSON)", false},
      {"COPY (RETURN 1) TO 'a.csv' (DELIM ',')", false},
      {"COPY MATCH (n) RETURN n TO 'a.csv'", false},
      {"COPY t FROM a", false},
      {"COPY t FROM ['a.csv']", false},
  });
  // All the options sit under one copy_options child, which is absent when no list is written; a
  // reader must not expect a third child.
  EXPECT_EQ(testing::shape_of("COPY t FROM 'a.csv' (HEADER true, DELIM ',')", Rule::copy_from),
            "identifier string copy_options");
  EXPECT_EQ(testing::shape_of("COPY t FROM 'a.csv'", Rule::copy_from), "identifier string");
  // HEADER takes a number as well as a boolean; here the value arrives as an integer child.
  EXPECT_EQ(testing::shape_of("COPY t FROM 'a.csv' (HEADER 1)", Rule::header_option), "integer");
  EXPECT_EQ(testing::shape_of("COPY (RETURN 1) TO 'a.csv' (FORMAT CSV)", Rule::copy_to),
            "query_statement string copy_to_options");
  // The keyword DELIM matches the first five letters of DELIMITER, which starts at column 27. The
  // parser then wants the string value at 27 + 5 = 32, so the message names the string and not an
  // unknown option.
  EXPECT_EQ(location_of("COPY person FROM \"a.csv\" (DELIMITER \",\")"), "1:32");
  EXPECT_EQ(message_of("COPY person FROM \"a.csv\" (DELIMITER \",\")"), "expected string");
  const auto tree = parse_tolv_query("COPY (RETURN 1) TO 'a.csv' (FORMAT  PARQUET)");
  ASSERT_TRUE(tree);
  // The pair keeps the blanks as written, two of them here, so its text cannot be compared with a
  // fixed "FORMAT PARQUET".
  EXPECT_EQ(find_pair(tree->root(), Rule::format_option)->text(), "FORMAT  PARQUET");
}

// BEGIN takes an optional TRANSACTION or WORK, even without a blank, but CHECKPOINT takes neither.
// Several optional keywords differ in what happens when no name follows: ANALYZE TABLE is accepted
// with TABLE as the name, while DETACH DATABASE and INSTALL EXTENSION are refused. Option values
// for ATTACH must be literals, so the bare word rw fails.
TEST(AdministrativeStatements, AcceptsAndRejects) {
  testing::expect_acceptance({
      {"BEGIN", true},
      {"BEGIN TRANSACTION", true},
      {"BEGINWORK", true},
      {"COMMIT WORK", true},
      {"ROLLBACK TRANSACTION", true},
      {"CHECKPOINT", true},
      {"CHECKPOINT WORK", false},
      {"begin", false},
      {"BEGIN TRANSACTION READ ONLY", false},
      {"INSTALL json", true},
      {"INSTALL EXTENSION json", true},
      {"UNINSTALL `json`", true},
      {"LOAD EXTENSION json", true},
      {"INSTALL EXTENSION", false},
      {"INSTALL 'json'", false},
      {"ANALYZE *", true},
      {"ANALYZE t", true},
      {"ANALYZE TABLE t", true},
      {"ANALYZE TABLE", true},
      {"ANALYZE", false},
      {"ATTACH 'db' AS d", true},
      {"ATTACH DATABASE 'db' AS d (read_only = true, n = 1)", true},
      {"ATTACH 'db'", false},
      {"ATTACH 'db' AS d (mode = rw)", false},
      {"ATTACH 'db' AS d ()", false},
      {"DETACH d", true},
      {"DETACH DATABASE d", true},
      {"DETACH DATABASE", false},  // the optional DATABASE is never given back as the name
      {"USE DATABASE", false},
      {"USE d", true},
      {"USE DATABASE `d`", true},
      {"LOAD FROM 'f.csv' (header = true)", true},
      {"CREATE GRAPH g", true},
      {"CREATE GRAPH g ANY", true},
      {"DROP GRAPH g", true},
      {"DROP GRAPH", false},
  });
  // There is no child to tell BEGIN, COMMIT and ROLLBACK apart by; the pair's text holds that.
  EXPECT_EQ(testing::shape_of("BEGIN TRANSACTION", Rule::transaction_statement), "");
  // TABLE is read as the table's name here, which is why one identifier is expected.
  EXPECT_EQ(testing::shape_of("ANALYZE TABLE", Rule::analyze_statement), "identifier");
  EXPECT_EQ(testing::shape_of("ATTACH 'db' AS d (a = 1)", Rule::attach_database), "string identifier attach_options");
  EXPECT_EQ(testing::shape_of("ATTACH 'db' AS d (a = 1)", Rule::attach_option), "identifier literal");
  EXPECT_EQ(testing::shape_of("LOAD FROM 'f' (a = 1)", Rule::load_from), "string load_options");
  // No blank is needed after a keyword, so USE GRAPHDB is GRAPH followed by the name DB. With
  // nothing after GRAPH that form fails, and the next check shows the word taken as the name of a
  // database instead.
  EXPECT_EQ(testing::shape_of("USE GRAPHDB", Rule::use_graph), "identifier");
  EXPECT_EQ(testing::shape_of("USE GRAPH", Rule::use_database), "identifier");
  const auto tree = parse_tolv_query("CREATE GRAPH g ANY");
  ASSERT_TRUE(tree);
  // ANY leaves its mark in the text of the create_graph pair, which spans the whole statement.
  EXPECT_EQ(find_pair(tree->root(), Rule::create_graph)->text(), "CREATE GRAPH g ANY");
  const auto begin = parse_tolv_query("BEGIN ");
  ASSERT_TRUE(begin);
  // A blank at the end of the input belongs to the statement's pair, so a text comparison has to
  // trim it first.
  EXPECT_EQ(statement_form(*begin).text(), "BEGIN ");
}

// Macro parentheses are required even when empty. A default must be a literal, with a sign
// allowed: -1 passes, but 1 + 2 and b do not. Parameters with and without defaults may be mixed in
// any order. A full-text index covers exactly one column, written with its table.
TEST(TypeMacroFtsStatements, AcceptsAndRejects) {
  testing::expect_acceptance({
      {"CREATE TYPE t AS INT64[]", true},
      {"CREATE TYPE t INT64", false},
      {"CREATE TYPE t AS", false},
      {"COMMENT ON TABLE t IS 'x'", true},
      {"COMMENT ON TABLE t 'x'", false},
      {"COMMENT ON TABLE t IS NULL", false},
      {"CREATE MACRO m() AS 1", true},
      {"CREATE MACRO m AS 1", false},
      {"CREATE MACRO m(a, b = -1, c, d = 'x', e = TRUE, f = NULL) AS a + b", true},
      {"CREATE MACRO m(a,) AS a", false},
      {"CREATE MACRO m(a = 1 + 2) AS a", false},
      {"CREATE MACRO m(a = b) AS a", false},
      {"CREATE FTS INDEX i ON (t.c)", true},
      {"CREATE FTS INDEX IF NOT EXISTS i ON (t.c)", true},
      {"CREATE FTS INDEX i ON (c)", false},
      {"CREATE FTS INDEX i ON (t.c, t.d)", false},
      {"create type t AS INT64", false},
  });
  // The parameter list has a child of its own only when it is not empty, so the body is the third
  // child here and the second in m(). Find it by its rule, not by a fixed index.
  EXPECT_EQ(testing::shape_of("CREATE MACRO m(a, b = 1) AS a", Rule::create_macro), "identifier macro_params expression");
  EXPECT_EQ(testing::shape_of("CREATE MACRO m() AS 1", Rule::create_macro), "identifier expression");
  EXPECT_EQ(testing::shape_of("CREATE MACRO m(a, b = 1) AS a", Rule::macro_params), "macro_param macro_param");
  // The identifiers after the optional if_not_exists are the index, the table and the column.
  EXPECT_EQ(testing::shape_of("CREATE FTS INDEX IF NOT EXISTS i ON (t.c)", Rule::create_fts_index),
            "if_not_exists identifier identifier identifier");
  EXPECT_EQ(testing::shape_of("MATCH (n) USING FTS INDEX i ('x') RETURN n", Rule::using_fts_clause), "identifier string");
  EXPECT_EQ(testing::shape_of("CREATE TYPE t AS MAP(STRING, INT64)", Rule::create_type), "identifier type_name");
}

// Options may come in any order and more than once, and NO goes with MINVALUE, MAXVALUE and CYCLE
// but not with START. A lone IF is read as the sequence's name, whereas IF NOT EXISTS still needs
// a name after it. OR REPLACE belongs before SEQUENCE and IF NOT EXISTS after it.
TEST(SequenceStatements, AcceptsAndRejects) {
  testing::expect_acceptance({
      {"CREATE SEQUENCE s", true},
      {"CREATE SEQUENCE s START 1 INCREMENT 2", true},
      {"CREATE SEQUENCE s START WITH", false},
      {"CREATE SEQUENCE s INCREMENT BY", false},
      {"CREATE SEQUENCE s START WITH - 5", true},
      {"CREATE SEQUENCE s START = 5", false},
      {"CREATE SEQUENCE s NO MINVALUE NOMAXVALUE NO CYCLE", true},
      {"CREATE SEQUENCE s NO START 1", false},
      {"CREATE SEQUENCE s NO MINVALUE 5", false},
      {"CREATE SEQUENCE s MINVALUE", false},
      {"CREATE SEQUENCE s CYCLE START 1 CYCLE MAXVALUE 9", true},
      {"CREATE SEQUENCE OR REPLACE s", false},
      {"CREATE OR REPLACE SEQUENCE IF NOT EXISTS s", true},
      {"CREATE IF NOT EXISTS SEQUENCE s", false},
      {"DROP SEQUENCE IF EXISTS s", true},
      {"DROP SEQUENCE IF NOT EXISTS s", false},
      {"CREATE SEQUENCE IF", true},
      {"DROP SEQUENCE IF", true},
      {"CREATE SEQUENCE IF NOT EXISTS", false},
      {"CREATE SEQUENCE s START --5", true},
      {"CREATE SEQUENCE s START $p", false},
      {"CREATE SEQUENCE s START 1.5", false},
      {"create sequence s", false},
  });
  // NO CYCLE gives the same sequence_cycle child as CYCLE would, so the difference has to be taken
  // from the text.
  EXPECT_EQ(testing::shape_of("CREATE OR REPLACE SEQUENCE IF NOT EXISTS s START -1 NO CYCLE", Rule::create_sequence),
            "or_replace if_not_exists identifier sequence_start_with sequence_cycle");
  // The option takes an optional minus, and the integer rule accepts a sign as well. In "--5" the
  // first sign becomes the minus child and the second stays in the integer, whose text is "-5";
  // both signs count when the value is worked out.
  EXPECT_EQ(testing::shape_of("CREATE SEQUENCE s START --5", Rule::sequence_start_with), "minus integer");
  // An empty child list stands for the NO form; a bound with a value has an integer child.
  EXPECT_EQ(testing::shape_of("CREATE SEQUENCE s NO MAXVALUE", Rule::sequence_maxvalue), "");
  EXPECT_EQ(testing::shape_of("DROP SEQUENCE IF EXISTS s", Rule::drop_sequence), "if_exists identifier");
  const auto tree = parse_tolv_query("CREATE SEQUENCE s START --5");
  ASSERT_TRUE(tree);
  EXPECT_EQ(find_pair(tree->root(), Rule::integer)->text(), "-5");
  const auto no_options = parse_tolv_query("CREATE SEQUENCE s ");
  ASSERT_TRUE(no_options);
  // With no options to follow, the trailing blank still falls inside the statement's pair.
  EXPECT_EQ(find_pair(no_options->root(), Rule::create_sequence)->text(), "CREATE SEQUENCE s ");

  // An error at the end of the input points one column past it: "CREATE SEQUENCE" has 15
  // characters, so the place is 1:16. In the last entry NO starts at column 19 and no option
  // matches NO START, so the place goes back to the start of NO and the message lists what could
  // stand there, the end of input included.
  testing::expect_reports({
      {"CREATE SEQUENCE", "1:16", "expected if_not_exists or identifier"},
      {"DROP SEQUENCE", "1:14", "expected if_exists or identifier"},
      {"CREATE SEQUENCE s START", "1:24", "expected minus or integer"},
      {"CREATE SEQUENCE s MAXVALUE", "1:27", "expected minus or integer"},
      {"CREATE SEQUENCE s NO START", "1:19",
       "expected EOI, sequence_start_with, sequence_increment_by, sequence_minvalue, sequence_maxvalue, or "
       "sequence_cycle"},
  });
}

// The kind of index must be given in upper case, and an ART or HASH index covers one property. A
// vector index needs a non-empty WITH list whose option names and metrics are lower case and
// unquoted; "dots" is refused although it begins with dot. The -3 passes because the integer rule
// takes a sign: these cases cover syntax, not the range of a value. IF NOT EXISTS is accepted for
// HASH but not for VECTOR.
TEST(IndexStatements, AcceptsAndRejects) {
  testing::expect_acceptance({
      {"CREATE ART INDEX i FOR (n:T) ON (n.p)", true},
      {"CREATE INDEX i FOR (n:T) ON (n.p)", false},
      {"CREATE art INDEX i FOR (n:T) ON (n.p)", false},
      {"CREATE HASH INDEX IF NOT EXISTS i FOR (n:T) ON (n.p)", true},
      {"CREATE HASHINDEX i FOR (n:`T t`) ON (n.`p p`)", true},
      {"CREATE ART INDEX i FOR (n:T) ON (n.p, n.q)", false},
      {"DROP INDEX i ON t", true},
      {"DROP INDEX i", false},
      {"DROP INDEX IF EXISTS i ON t", false},
      {"CREATE VECTOR INDEX v ON (t.c) WITH (metric = cosine, dims = 3)", true},
      {"CREATE VECTOR INDEX v ON (t.c) WITH (dims=3,metric=l2)", true},
      {"CREATE VECTOR INDEX v ON (t.c)", false},
      {"CREATE VECTOR INDEX v ON (t.c) WITH ()", false},
      {"CREATE VECTOR INDEX v ON (t.c) WITH (METRIC = cosine)", false},
      {"CREATE VECTOR INDEX v ON (t.c) WITH (metric = COSINE)", false},
      {"CREATE VECTOR INDEX v ON (t.c) WITH (metric = dots)", false},
      {"CREATE VECTOR INDEX v ON (t.c) WITH (metric = 'dot')", false},
      {"CREATE VECTOR INDEX v ON (t.c) WITH (metric = manhattan)", false},
      {"CREATE VECTOR INDEX v ON (t.c) WITH (dims = 3,)", false},
      {"CREATE VECTOR INDEX v ON (t.c) WITH (dims = -3)", true},
      {"CREATE VECTOR INDEX v ON (t.c) WITH (dims = 3.5)", false},
      {"CREATE VECTOR INDEX IF NOT EXISTS v ON (t.c) WITH (dims = 3)", false},
  });
  // For i, (n:T) and (n.p) the identifiers are i, n, T, n and p. The variable appears twice, so
  // the label is the third identifier and the property the fifth, all shifted by one child when
  // if_not_exists is absent.
  EXPECT_EQ(testing::shape_of("CREATE HASH INDEX IF NOT EXISTS i FOR (n:T) ON (n.p)", Rule::create_index),
            "index_type if_not_exists identifier identifier identifier identifier identifier");
  EXPECT_EQ(testing::shape_of("DROP INDEX i ON t", Rule::drop_index), "identifier identifier");
  // The identifiers are the index, the table and the column, followed by one child that holds all
  // the options.
  EXPECT_EQ(testing::shape_of("CREATE VECTOR INDEX v ON (t.c) WITH (metric = dot, dims = 2)", Rule::create_vector_index),
            "identifier identifier identifier vector_index_options");
  EXPECT_EQ(testing::shape_of("CREATE VECTOR INDEX v ON (t.c) WITH (metric = dot, dims = 2)", Rule::vector_index_options),
            "vector_index_option vector_index_option");
  // The word dims leaves no child, so the number is the option's single child.
  EXPECT_EQ(testing::shape_of("CREATE VECTOR INDEX v ON (t.c) WITH (dims = 2)", Rule::dimensions_option), "integer");
  const auto tree = parse_tolv_query("CREATE VECTOR INDEX v ON (t.c) WITH (metric = euclidean)");
  ASSERT_TRUE(tree);
  // The metric is checked through the text of its option, which includes the name and the "=".
  EXPECT_EQ(find_pair(tree->root(), Rule::metric_option)->text(), "metric = euclidean");
  // VECTOR is part of its own statement form and not an index_type, so a search for that rule
  // comes back empty.
  EXPECT_EQ(find_pair(tree->root(), Rule::index_type), std::nullopt);

  // An unknown metric is reported at column 38, where the option starts, and not at the value,
  // because no option matched as a whole. A missing number is different: integer is a rule of its
  // own, so its failure is recorded farther on, at column 44 after "dims =". A trailing comma asks
  // for another option at the closing bracket, column 47.
  testing::expect_reports({
      {"CREATE ART INDEX", "1:17", "expected if_not_exists or identifier"},
      {"CREATE VECTOR INDEX v ON (t.c) WITH (metric = manhattan)", "1:38", "expected vector_index_option"},
      {"CREATE VECTOR INDEX v ON (t.c) WITH (size = 3)", "1:38", "expected vector_index_option"},
      {"CREATE VECTOR INDEX v ON (t.c) WITH (dims = 3,)", "1:47", "expected vector_index_option"},
      {"CREATE VECTOR INDEX v ON (t.c) WITH (dims =)", "1:44", "expected integer"},
  });
}

}  // namespace schema_statement_test
}  // namespace tolv::parser
