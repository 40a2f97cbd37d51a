// Schema and utility statements built through the real grammar, compared by
// debug text.
#include <gtest/gtest.h>

#include <string>

#include "core/parser/builder/builders.h"
#include "core/parser/grammar.h"
#include "tests/cpp/parser/builder/ast_helpers.h"

namespace tolv::parser::testing {
namespace ast_ddl_test {

// Parses schema, copy, index, sequence, macro, union, graph and multi-database statements and
// compares the resulting tree, or the failure message, with expected text. Rows of statement and
// expected text go through expect_statements, while inputs that must be refused go through
// error_of and are compared with the bare message. Small helpers and lambdas assemble the long
// expected strings, so that a row spells out just the fields it varies. One test skips the parse
// entry and hands a parse node straight to two builder functions. The tests share no mutable state
// and can run in any order.
struct Case {
  const char* text;
  // An owning string, because many rows concatenate the expected text at run time; the statement
  // can stay a pointer since the rows pass literals.
  std::string debug;
};

// A statement that fails to parse does not stop the loop: statement_text turns the failure into
// "error: ..." text, so it shows up as a mismatch that carries the message, and the later rows
// still run.
void expect_statements(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    // All rows share one EXPECT_EQ, so the trace is what tells which statement a failure belongs
    // to.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(statement_text(c.text), c.debug);
  }
}

// Expected text of one column. A null compression prints as None, anything else as Some("..."):
// column("age", "INT64") gives ColumnDefinition { name: "age", type_name: "INT64", compression:
// None }. The arguments are pasted in unescaped, so backticks in a name appear in the result just
// as the caller wrote them.
std::string column(const char* name, const char* type, const char* compression = nullptr) {
  // The first operand has to be a std::string: adding a literal to a const char* would not
  // compile.
  return std::string("ColumnDefinition { name: \"") + name + "\", type_name: \"" + type + "\", compression: " +
         (compression ? std::string("Some(\"") + compression + "\")" : std::string("None")) + " }";
}

// Type names are kept as source text, down to the double space in MAP(STRING,  INT64), and quoted
// identifiers keep their backticks in both the column and the primary key. The compression name,
// in contrast, loses its quotes. PRIMARY KEY and FROM ... TO fill fields of their own and add no
// column, so a relationship table with nothing else has an empty column list. RENAME a TO b and
// RENAME TO b differ by one name and must give RenameColumn and RenameTable.
TEST(AstDdl, TableStatements) {
  expect_statements({
      {"CREATE NODE TABLE Person(name STRING, age INT64, PRIMARY KEY(name))",
       "CreateNodeTable { name: \"Person\", columns: [" + column("name", "STRING") + ", " + column("age", "INT64") +
           "], primary_key: \"name\" }"},
      {"CREATE NODE TABLE T(tags STRING[], m MAP(STRING,  INT64), s STRUCT(a INT64, b STRING), PRIMARY KEY(tags))",
       "CreateNodeTable { name: \"T\", columns: [" + column("tags", "STRING[]") + ", " +
           column("m", "MAP(STRING,  INT64)") + ", " + column("s", "STRUCT(a INT64, b STRING)") +
           "], primary_key: \"tags\" }"},
      {"CREATE NODE TABLE `My T`(`a b` INT64 COMPRESSION 'integer_bitpacking', PRIMARY KEY(`a b`))",
       "CreateNodeTable { name: \"`My T`\", columns: [" + column("`a b`", "INT64", "integer_bitpacking") +
           "], primary_key: \"`a b`\" }"},
      {"CREATE REL TABLE Knows(FROM Person TO Person, since DATE)",
       "CreateRelTable { name: \"Knows\", from: \"Person\", to: \"Person\", columns: [" + column("since", "DATE") +
           "] }"},
      {"CREATE REL TABLE Knows(FROM A TO B)", "CreateRelTable { name: \"Knows\", from: \"A\", to: \"B\", columns: [] }"},
      {"DROP TABLE Person", "DropTable { name: \"Person\" }"},
      {"ALTER TABLE Person ADD email STRING",
       "AlterTable { table_name: \"Person\", action: AddColumn { name: \"email\", type_name: \"STRING\" } }"},
      {"ALTER TABLE Person DROP email", "AlterTable { table_name: \"Person\", action: DropColumn { name: \"email\" } }"},
      {"ALTER TABLE Person RENAME a TO b",
       "AlterTable { table_name: \"Person\", action: RenameColumn { old_name: \"a\", new_name: \"b\" } }"},
      {"ALTER TABLE Person RENAME TO People",
       "AlterTable { table_name: \"Person\", action: RenameTable { new_name: \"People\" } }"},
  });
}

// Only the names count: id INT64 and id STRING clash although their types differ. The message
// gives the repeated column and its table, in the same form for node and relationship tables.
TEST(AstDdl, DuplicateColumnNamesAreRefused) {
  EXPECT_EQ(error_of("CREATE NODE TABLE P(id INT64, id STRING, PRIMARY KEY(id))"),
            "Duplicate column name 'id' in table 'P'");
  EXPECT_EQ(error_of("CREATE REL TABLE R(FROM A TO B, w DOUBLE, w INT64)"), "Duplicate column name 'w' in table 'R'");
  // Names compare exactly: letter case makes them different columns.
  EXPECT_EQ(error_of("CREATE NODE TABLE P(id INT64, ID STRING, PRIMARY KEY(id))"), "<parsed>");
}

// The two directions treat options differently. COPY FROM keeps them as a list of text pairs, with
// lower-case keys in key order and values as written. COPY TO reads them into a format and a
// header flag, which are Csv and false when not given.
TEST(AstDdl, CopyStatements) {
  // The clause list of the inner query. It has no Query { ... } around it, because CopyTo prints
  // the list directly.
  const std::string names_query =
      "[Match(MatchClause { patterns: [Pattern { node: Some(NodePattern { variable: Some(\"p\"), labels: "
      "[\"Person\"], properties: [] }), edge: None }], fts_query: None }), Return(ReturnClause { expressions: "
      "[ReturnItem { expression: PropertyAccess(Variable(\"p\"), \"name\"), alias: None }], distinct: false, "
      "order_by: None, limit: None, skip: None })]";
  // Only format and header vary between the COPY TO rows; the query and the path are the same in
  // each. Both arguments are debug spellings such as Csv, not the words of the statement.
  auto copy_to = [&](const char* format, const char* header) {
    return "CopyTo { query: " + names_query + ", file_path: \"/out/names.csv\", format: " + format +
           ", header: " + header + " }";
  };
  // A repeated option keeps its last value: DELIM ',' then DELIM ';' leaves one pair with ";", and
  // FORMAT CSV then FORMAT PARQUET gives Parquet. Quoted values are unescaped first, so '\\' in
  // the statement is one backslash, which the debug text prints as two again. For COPY TO, HEADER
  // True and HEADER 1 turn the flag on, while HEADER 2 leaves it false. A comment between FORMAT
  // and its value is skipped, even though it names another format.
  expect_statements({
      {"COPY Person FROM '/data/person.csv'",
       "CopyFrom { table_name: \"Person\", file_path: \"/data/person.csv\", options: [] }"},
      {"COPY Person FROM \"a.csv\" (HEADER true, DELIM '|')",
       "CopyFrom { table_name: \"Person\", file_path: \"a.csv\", options: [(\"delim\", \"|\"), (\"header\", "
       "\"true\")] }"},
      {"COPY Person FROM 'a.csv' (HEADER 1, QUOTE '\\'', ESCAPE '\\\\')",
       "CopyFrom { table_name: \"Person\", file_path: \"a.csv\", options: [(\"escape\", \"\\\\\"), (\"header\", "
       "\"1\"), (\"quote\", \"'\")] }"},
      {"COPY Person FROM 'a.csv' (HEADER TRUE, DELIM ',', DELIM ';')",
       "CopyFrom { table_name: \"Person\", file_path: \"a.csv\", options: [(\"delim\", \";\"), (\"header\", "
       "\"TRUE\")] }"},
      {"COPY (MATCH (p:Person) RETURN p.name) TO '/out/names.csv'", copy_to("Csv", "false")},
      {"COPY (MATCH (p:Person) RETURN p.name) TO '/out/names.csv' (FORMAT PARQUET)", copy_to("Parquet", "false")},
      {"COPY (MATCH (p:Person) RETURN p.name) TO '/out/names.csv' (FORMAT CSV, FORMAT PARQUET, HEADER True)",
       copy_to("Parquet", "true")},
      {"COPY (MATCH (p:Person) RETURN p.name) TO '/out/names.csv' (FORMAT PARQUET, FORMAT CSV, HEADER 1)",
       copy_to("Csv", "true")},
      {"COPY (MATCH (p:Person) RETURN p.name) TO '/out/names.csv' (HEADER 2)", copy_to("Csv", "false")},
      {"COPY (MATCH (p:Person) RETURN p.name) TO '/out/names.csv' (FORMAT // not CSV\n PARQUET)",
       copy_to("Parquet", "false")},
  });
  // The number is 2^63, one more than a signed 64-bit integer holds. The failure inside the copied
  // query becomes the failure of the whole COPY statement, with its message unchanged.
  EXPECT_EQ(error_of("COPY (RETURN 9223372036854775808) TO 'x.csv'"),
            "Int: number too large to fit in target type (for string '9223372036854775808')");
}

// Hash, vector and full-text indexes each have their own statement type. IF NOT EXISTS shows up as
// a flag in the full-text tree, while the hash tree has no such field and comes out the same with
// or without the words.
TEST(AstDdl, IndexStatements) {
  // Shared by several rows, which shows that their different spellings give one and the same tree.
  const std::string hash =
      "CreateIndex { index_type: \"HASH\", index_name: \"pidx\", table_name: \"Person\", column_name: \"id\" }";
  const std::string vector =
      "CreateVectorIndex { index_name: \"v\", table_name: \"Doc\", column_name: \"emb\", metric: \"cosine\", "
      "dimensions: 128 }";
  // Vector options may come in either order, with or without spaces around the equals sign, and
  // the last of a repeated option wins: metric = l2 followed by metric = dot gives "dot". A metric
  // named in a comment is not picked up. Zero dimensions are accepted at this stage.
  expect_statements({
      {"CREATE HASH INDEX pidx FOR (p:Person) ON (p.id)", hash},
      {"CREATE HASH INDEX IF NOT EXISTS pidx FOR (p:Person) ON (p.id)", hash},
      {"CREATE HASH INDEX pidx FOR (p:Person) ON (q.id)", hash},
      {"DROP INDEX pidx ON Person", "DropIndex { index_name: \"pidx\", table_name: \"Person\" }"},
      {"CREATE VECTOR INDEX v ON (Doc.emb) WITH (metric = cosine, dims = 128)", vector},
      {"CREATE VECTOR INDEX v ON (Doc.emb) WITH (dims = 128, metric=cosine)", vector},
      {"CREATE VECTOR INDEX v ON (Doc.emb) WITH (metric = // was l2\n cosine, dims = 128)", vector},
      {"CREATE VECTOR INDEX v ON (Doc.emb) WITH (metric = l2, dims = 0, metric = dot)",
       "CreateVectorIndex { index_name: \"v\", table_name: \"Doc\", column_name: \"emb\", metric: \"dot\", "
       "dimensions: 0 }"},
      {"CREATE FTS INDEX f ON (Doc.body)",
       "CreateFtsIndex { index_name: \"f\", table_name: \"Doc\", column_name: \"body\", if_not_exists: false }"},
      {"CREATE FTS INDEX IF NOT EXISTS f ON (Doc.body)",
       "CreateFtsIndex { index_name: \"f\", table_name: \"Doc\", column_name: \"body\", if_not_exists: true }"},
  });
  // Twenty nines exceed even an unsigned 64-bit integer, whose largest value is
  // 18446744073709551615.
  EXPECT_EQ(error_of("CREATE VECTOR INDEX v ON (Doc.emb) WITH (metric = cosine, dims = 99999999999999999999)"),
            "Invalid dimensions value: number too large to fit in target type");
  // The minus sign itself is the invalid digit here. Sequence values do take a sign, so a negative
  // number out of range is reported there as too small.
  EXPECT_EQ(error_of("CREATE VECTOR INDEX v ON (Doc.emb) WITH (metric = cosine, dims = -3)"),
            "Invalid dimensions value: invalid digit found in string");
  // The grammar lets either option stand alone, so it is the builder that finds one missing. Each
  // has its own message with a hint on what to write.
  EXPECT_EQ(error_of("CREATE VECTOR INDEX v ON (Doc.emb) WITH (metric = cosine)"),
            "Missing dimensions for CREATE VECTOR INDEX (use: dims=N)");
  EXPECT_EQ(error_of("CREATE VECTOR INDEX v ON (Doc.emb) WITH (dims = 3)"),
            "Missing metric for CREATE VECTOR INDEX (use: cosine, euclidean, l2, or dot)");
}

// Sequence options are optional and may come in varying order. None means the statement did not
// set the option, which is why NO CYCLE has to give Some(false) and not None.
TEST(AstDdl, SequenceStatements) {
  // The arguments follow the order of the debug text, not that of the statement. The flags
  // argument carries both if_not_exists and or_replace as one ready-made piece.
  auto seq = [](const char* flags, const char* start, const char* inc, const char* min, const char* max,
                const char* cycle) {
    return std::string("CreateSequence { name: \"s\", ") + flags + ", start_with: " + start + ", increment: " + inc +
           ", min_value: " + min + ", max_value: " + max + ", cycle: " + cycle + " }";
  };
  const char* plain = "if_not_exists: false, or_replace: false";
  // Of two clauses about the same bound the later one counts: MINVALUE 3 NO MINVALUE ends as None,
  // and NO MAXVALUE MAXVALUE 3 ends as Some(3). START works without WITH. The lowest 64-bit
  // integer must be readable although its digits alone, without the sign, would be out of range.
  expect_statements({
      {"CREATE SEQUENCE s", seq(plain, "None", "None", "None", "None", "None")},
      {"CREATE SEQUENCE s START WITH -5 INCREMENT BY -1 MINVALUE -100 MAXVALUE -1 CYCLE",
       seq(plain, "Some(-5)", "Some(-1)", "Some(-100)", "Some(-1)", "Some(true)")},
      {"CREATE SEQUENCE s MINVALUE 3 NO MINVALUE NO CYCLE", seq(plain, "None", "None", "None", "None", "Some(false)")},
      {"CREATE SEQUENCE s NO MAXVALUE MAXVALUE 3 START 7", seq(plain, "Some(7)", "None", "None", "Some(3)", "None")},
      {"CREATE OR REPLACE SEQUENCE IF NOT EXISTS s",
       seq("if_not_exists: true, or_replace: true", "None", "None", "None", "None", "None")},
      {"CREATE SEQUENCE s START WITH -9223372036854775808",
       seq(plain, "Some(-9223372036854775808)", "None", "None", "None", "None")},
      {"DROP SEQUENCE IF EXISTS s", "DropSequence { name: \"s\", if_exists: true }"},
      {"DROP SEQUENCE s", "DropSequence { name: \"s\", if_exists: false }"},
  });
  EXPECT_EQ(error_of("CREATE SEQUENCE s START WITH 9223372036854775808"),
            "Invalid integer '9223372036854775808': number too large to fit in target type");
  // One below the lowest 64-bit integer. The message quotes the digits without their sign, but
  // "too small" shows that the sign took part in the reading.
  EXPECT_EQ(error_of("CREATE SEQUENCE s MINVALUE -9223372036854775809"),
            "Invalid integer '9223372036854775809': number too small to fit in target type");
  // Two minus signs cancel out, so - -4 is stored as 4, whereas a single one, as in INCREMENT BY
  // -1, gives -1.
  EXPECT_EQ(statement_text("CREATE SEQUENCE s INCREMENT BY - -4"),
            "CreateSequence { name: \"s\", if_not_exists: false, or_replace: false, start_with: None, increment: "
            "Some(4), min_value: None, max_value: None, cycle: None }");
}

// Parameters are split by whether they have a default, and each list keeps the source order: m(a,
// b = 2, c, d = 'x') gives the positional names a and c and the defaults b and d. How the two
// kinds were interleaved is not recorded. An empty parameter list is allowed.
TEST(AstDdl, MacroStatements) {
  expect_statements({
      {"CREATE MACRO add(a, b) AS a + b",
       "CreateMacro { name: \"add\", positional_args: [\"a\", \"b\"], default_args: [], expression: "
       "BinaryOp(Add, Variable(\"a\"), Variable(\"b\")) }"},
      {"CREATE MACRO m(a, b = 2, c, d = 'x') AS a",
       "CreateMacro { name: \"m\", positional_args: [\"a\", \"c\"], default_args: [(\"b\", "
       "Constant(Integer(2))), (\"d\", Constant(String(\"x\")))], expression: Variable(\"a\") }"},
      {"CREATE MACRO k() AS 1",
       "CreateMacro { name: \"k\", positional_args: [], default_args: [], expression: Constant(Integer(1)) }"},
  });
  // A default value is built like any other expression, so a number out of range there fails the
  // whole statement.
  EXPECT_EQ(error_of("CREATE MACRO m(a = 9223372036854775808) AS a"),
            "Int: number too large to fit in target type (for string '9223372036854775808')");
}

// Both sides of a union are stored as plain clause lists, and the only difference between UNION
// and UNION ALL is the flag.
TEST(AstDdl, UnionTypeCommentAndGraphStatements) {
  const std::string left =
      "[Match(MatchClause { patterns: [Pattern { node: Some(NodePattern { variable: Some(\"a\"), labels: [\"A\"], "
      "properties: [] }), edge: None }], fts_query: None }), Return(ReturnClause { expressions: [ReturnItem { "
      "expression: PropertyAccess(Variable(\"a\"), \"x\"), alias: None }], distinct: false, order_by: None, limit: "
      "None, skip: None })]";
  const std::string right =
      "[Match(MatchClause { patterns: [Pattern { node: Some(NodePattern { variable: Some(\"b\"), labels: [\"B\"], "
      "properties: [] }), edge: None }], fts_query: None }), Return(ReturnClause { expressions: [ReturnItem { "
      "expression: PropertyAccess(Variable(\"b\"), \"x\"), alias: None }], distinct: false, order_by: None, limit: "
      "None, skip: None })]";
  // The rows differ only in the all flag, given here as its debug text.
  auto union_of = [&](const char* all) { return "Union { left: " + left + ", right: " + right + ", all: " + all + " }"; };
  // ALL is recognised after a line break or a comment as well as after a single space. ANY after a
  // graph name leaves no trace in the tree. The type behind CREATE TYPE stays source text, while
  // the table comment is unquoted and its \' becomes a plain apostrophe.
  expect_statements({
      {"MATCH (a:A) RETURN a.x UNION MATCH (b:B) RETURN b.x", union_of("false")},
      {"MATCH (a:A) RETURN a.x UNION ALL MATCH (b:B) RETURN b.x", union_of("true")},
      {"MATCH (a:A) RETURN a.x UNION\n  ALL MATCH (b:B) RETURN b.x", union_of("true")},
      {"MATCH (a:A) RETURN a.x UNION // all of them\nALL MATCH (b:B) RETURN b.x", union_of("true")},
      {"CREATE TYPE Point AS STRUCT(x DOUBLE, y DOUBLE)",
       "CreateType { name: \"Point\", type_name: \"STRUCT(x DOUBLE, y DOUBLE)\" }"},
      {"COMMENT ON TABLE Person IS 'people we\\'re fond of'",
       "CommentOnTable { table_name: \"Person\", comment: \"people we're fond of\" }"},
      {"CREATE GRAPH social", "CreateGraph { name: \"social\" }"},
      {"CREATE GRAPH social ANY", "CreateGraph { name: \"social\" }"},
      {"USE GRAPH social", "UseGraph { name: \"social\" }"},
      {"DROP GRAPH social", "DropGraph { name: \"social\" }"},
  });
  // Both sides are faulty: the left has a number out of range and the right a negative LIMIT,
  // which has a message of its own. Expecting the left message fixes the order in which the sides
  // are built.
  EXPECT_EQ(error_of("MATCH (a) RETURN 9223372036854775808 UNION MATCH (b) RETURN b LIMIT -1"),
            "Int: number too large to fit in target type (for string '9223372036854775808')");
}

// Option keys keep their letter case here, unlike the lower-case keys of COPY FROM. They are
// listed in byte order, so Type comes before n and ro, and a repeated key keeps its last value.
// String values are unescaped, then escaped again by the debug text, which is why the tab is
// expected as \t.
TEST(AstDdl, MultiDatabaseStatements) {
  expect_statements({
      {"ATTACH 'other.db' AS other", "AttachDatabase { path: \"other.db\", alias: \"other\", options: [] }"},
      {"ATTACH DATABASE 'o.db' AS o (Type = 'x\\ty', ro = TRUE, n = 3, Type = 'z')",
       "AttachDatabase { path: \"o.db\", alias: \"o\", options: [(\"Type\", \"z\"), (\"n\", \"3\"), (\"ro\", "
       "\"TRUE\")] }"},
      {"ATTACH 'o.db' AS o (k = 'a\\tb')",
       "AttachDatabase { path: \"o.db\", alias: \"o\", options: [(\"k\", \"a\\tb\")] }"},
      {"DETACH Other", "DetachDatabase { alias: \"Other\" }"},
      {"USE other", "UseDatabase { alias: \"other\" }"},
      {"LOAD FROM 'f.csv' (header = true)", "LoadFrom { path: \"f.csv\", options: [(\"header\", \"true\")] }"},
  });
  // Empty quotes get past the grammar, so the builder checks the unquoted path and refuses it with
  // its own message.
  EXPECT_EQ(error_of("ATTACH '' AS other"), "ATTACH requires a path and an alias");
  EXPECT_EQ(error_of("LOAD FROM ''"), "LOAD FROM requires a file path");
}

// Keys are folded to upper case here, so FORMAT and format are one option and the later value,
// parquet, wins. Values keep their case and lose their quotes.
TEST(AstDdl, ExportAndImport) {
  expect_statements({
      {"EXPORT DATABASE '/tmp/out'", "ExportDatabase { path: \"/tmp/out\", options: [] }"},
      {"EXPORT DATABASE '/tmp/out' (format = 'parquet')",
       "ExportDatabase { path: \"/tmp/out\", options: [(\"FORMAT\", \"parquet\")] }"},
      {"EXPORT DATABASE '/tmp/out' (FORMAT = 'csv', format = 'parquet', schema_only = true)",
       "ExportDatabase { path: \"/tmp/out\", options: [(\"FORMAT\", \"parquet\"), (\"SCHEMA_ONLY\", \"true\")] }"},
      {"IMPORT DATABASE '/tmp/it\\'s'", "ImportDatabase { path: \"/tmp/it's\", options: [] }"},
  });
}

// Gives both dispatch functions a node that neither handles. Each must return an error that names
// the rule, and the differing wording tells which of the two refused it.
TEST(AstDdl, DispatchRefusesOtherRules) {
  const auto tree = parse_tolv_query("MATCH (n) RETURN n");
  ASSERT_TRUE(tree);
  // The statement node lies two levels below the root.
  const Pair query = *tree->root().first_child()->first_child();
  // The messages below contain the rule's name, so a grammar that nests differently should stop
  // the test here instead of failing on their text.
  ASSERT_EQ(query.rule(), Rule::query_statement);
  EXPECT_EQ(build_ddl_statement(query).error(), "Unknown DDL: query_statement");
  EXPECT_EQ(build_multi_db_statement(query).error(), "Unexpected multi-DB rule: query_statement");
}

}  // namespace ast_ddl_test
}  // namespace tolv::parser::testing
