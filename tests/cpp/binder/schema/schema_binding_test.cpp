// Schema statements: checks, payloads, and that binding leaves the catalog
// untouched.
#include <gtest/gtest.h>

#include "tests/cpp/binder/binder_fixture.h"

namespace tolv::binder {
namespace schema_binding_test {

using testing::BinderTest;
using testing::ErrorCase;

// Each row is bound against the fixture's catalog with one index added. The checks follow the
// catalog's own rules: tables and sequences share one set of names, so a node table called seq is
// refused, and column names are compared ignoring case, so DROP NAME finds name and renaming age
// to Name collides with it.
TEST_F(BinderTest, SchemaStatementErrors) {
  // The DROP INDEX rows need an index that exists. It does not get in the way of the row that
  // creates index i on the same column.
  ASSERT_TRUE(catalog().create_index("Person", "pk", IndexType::Art, "id").has_value());
  // Limits are tested on both sides: 4294967295 dimensions, the largest 32-bit value, bind and one
  // more is refused. In the first sequence row no start is given, so it defaults to 1, which lies
  // below MINVALUE 5 and is reported as out of range.
  const ErrorCase cases[] = {
      {"CREATE NODE TABLE T(id INT64, b STRING, PRIMARY KEY(id))", "<bound>"},
      {"CREATE NODE TABLE T(a INT64, PRIMARY KEY(b))", "Primary key column 'b' not found in columns"},
      {"CREATE NODE TABLE Person(id INT64, PRIMARY KEY(id))", "Table 'Person' already exists"},
      {"CREATE NODE TABLE seq(id SERIAL, PRIMARY KEY(id))", "Table 'seq' already exists"},
      {"CREATE REL TABLE R(FROM Person TO City, w DOUBLE)", "<bound>"},
      {"CREATE REL TABLE R(FROM Person TO City)", "<bound>"},
      {"CREATE REL TABLE R(FROM Person TO Nowhere)", "Destination table 'Nowhere' not found"},
      {"CREATE REL TABLE KNOWS(FROM Person TO City)", "Rel table 'KNOWS' already exists"},
      // endpoints must be node tables
      {"CREATE REL TABLE R(FROM seq TO City)", "'seq' is not a node table"},
      {"CREATE REL TABLE R(FROM Person TO KNOWS)", "'KNOWS' is not a node table"},
      {"DROP TABLE Nowhere", "Table 'Nowhere' not found"},
      {"DROP TABLE KNOWS", "<bound>"},
      {"DROP TABLE seq", "<bound>"},
      // a node table that rel tables connect
      {"DROP TABLE City", "Cannot drop node table 'City': rel table 'LIVES_IN' references it"},
      {"ALTER TABLE Nowhere DROP name", "Table 'Nowhere' not found"},
      {"ALTER TABLE Person DROP NAME", "<bound>"},
      {"ALTER TABLE Person DROP nickname", "Column 'nickname' not found in table 'Person'"},
      {"ALTER TABLE Person ADD name STRING", "<bound>"},
      {"ALTER TABLE Person RENAME age TO Name", "Column 'Name' already exists in table 'Person'"},
      {"ALTER TABLE Person RENAME nick TO nickname", "Column 'nick' not found in table 'Person'"},
      {"ALTER TABLE seq RENAME TO seq2", "<bound>"},
      {"ALTER TABLE seq DROP x", "Column 'x' not found in table 'seq'"},
      {"CREATE ART INDEX i FOR (p:Person) ON (p.id)", "<bound>"},
      {"CREATE ART INDEX i FOR (p:Person) ON (p.name)",
       "Cannot create index on non-PK column 'name'. Only PK columns are supported."},
      {"CREATE ART INDEX i FOR (p:KNOWS) ON (p.since)",
       "Cannot create index on non-PK column 'since'. Only PK columns are supported."},
      {"CREATE ART INDEX i FOR (p:Person) ON (p.nickname)", "Column 'nickname' not found in table 'Person'"},
      {"CREATE ART INDEX i FOR (p:Town) ON (p.id)", "Table 'Town' not found"},
      {"DROP INDEX pk ON Person", "<bound>"},
      {"DROP INDEX other ON Person", "table not found: Index 'other' not found on table 'Person'"},
      {"DROP INDEX pk ON Town", "table not found: Table 'Town' not found"},
      {"DROP INDEX pk ON KNOWS", "Table 'KNOWS' is not a node table"},
      {"CREATE VECTOR INDEX v ON (Person.name) WITH (metric = cosine, dims = 3)", "<bound>"},
      {"CREATE VECTOR INDEX v ON (Person.name) WITH (metric = l2, dims = 0)", "Dimensions must be greater than 0"},
      {"CREATE VECTOR INDEX v ON (Person.name) WITH (metric = l2, dims = 4294967295)", "<bound>"},
      // the index stores dimensions in 32 bits
      {"CREATE VECTOR INDEX v ON (Person.name) WITH (metric = l2, dims = 4294967296)",
       "Dimensions must be at most 4294967295"},
      {"CREATE VECTOR INDEX v ON (Person.nick) WITH (metric = l2, dims = 3)", "Column 'nick' not found in table 'Person'"},
      {"CREATE VECTOR INDEX City ON (Person.name) WITH (metric = l2, dims = 3)", "Vector index 'City' already exists"},
      {"CREATE SEQUENCE s MINVALUE 5",
       "START WITH (1) must be between MINVALUE (5) and MAXVALUE (9223372036854775807)"},
      {"CREATE SEQUENCE s INCREMENT BY 0", "INCREMENT must not be zero"},
      {"CREATE SEQUENCE s MINVALUE 9 MAXVALUE 5", "MINVALUE (9) cannot be greater than MAXVALUE (5)"},
      {"CREATE TYPE t AS MAP(STRING, INT64)", "<bound>"},
      {"COMMENT ON TABLE seq IS 'x'", "<bound>"},
      {"COMMENT ON TABLE Nowhere IS 'x'", "Table 'Nowhere' not found"},
      {"ANALYZE TABLE Nowhere", "Table 'Nowhere' not found"},
      {"EXPORT DATABASE '/tmp/x' (FORMAT = 'json')", "Unsupported export format 'json'. Supported: csv, parquet"},
      {"IMPORT DATABASE 'a/../b'", "IMPORT DATABASE path 'a/../b' contains '..' \u2014 path traversal is not allowed"},
      {"COPY Person FROM '/nonexistent/p.csv'", "File '/nonexistent/p.csv' not found"},
      {"COPY Nowhere FROM '/nonexistent/p.csv'", "Table 'Nowhere' not found"},
      {"EXPLAIN CREATE NODE TABLE Person(id INT64, PRIMARY KEY(id))", "Table 'Person' already exists"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.text);
    // Accepted rows give "<bound>" through the same comparison, so a check that becomes too strict
    // fails here as well.
    EXPECT_EQ(error(c.text), c.error);
  }
}

// Binding used to make schema changes itself, so EXPLAIN, a statement
// refused later and one failing in storage all left them behind. Now no
// statement changes the catalog while it is bound.
TEST_F(BinderTest, BindingNeverChangesTheCatalog) {
  // This is a copy by value, so it keeps the old state for comparison even if a bind changes the
  // live catalog.
  const Catalog before = catalog();
  // Executed, each of these except the EXPLAIN would change the catalog. Table T appears twice in
  // a row on purpose: had the EXPLAIN registered it, the plain CREATE after it would fail with
  // "already exists".
  const char* statements[] = {
      "EXPLAIN CREATE NODE TABLE T(id INT64, PRIMARY KEY(id))",
      "CREATE NODE TABLE T(id INT64, PRIMARY KEY(id))",
      "CREATE REL TABLE R(FROM Person TO City)",
      "DROP TABLE KNOWS",
      "ALTER TABLE Person ADD email STRING",
      "CREATE ART INDEX i FOR (p:Person) ON (p.id)",
      "CREATE VECTOR INDEX v ON (Person.name) WITH (metric = cosine, dims = 3)",
      "CREATE FTS INDEX f ON (Person.name)",
      "CREATE SEQUENCE s2",
      "CREATE MACRO m(x) AS x + 1",
  };
  for (const char* text : statements) {
    SCOPED_TRACE(text);
    // The statement has to bind; a refused one would leave the catalog as it was and prove
    // nothing.
    EXPECT_EQ(error(text), "<bound>");
    // The whole catalog is compared after each statement, so the trace points to the one that
    // changed it.
    EXPECT_EQ(catalog(), before);
  }
  auto explained = bind("EXPLAIN CREATE NODE TABLE T(id INT64, PRIMARY KEY(id))");
  ASSERT_TRUE(explained.has_value());
  ASSERT_TRUE(explained->is<BoundStatement::Explain>());
  // The inner statement is bound in full, payload included, and still nothing is registered.
  EXPECT_TRUE(explained->as<BoundStatement::Explain>()->inner->is<BoundStatement::CreateNodeTable>());
  EXPECT_EQ(catalog().get_entry("T"), nullptr);
}

// Type names outside the grammar's list reach the binder only as records.
TEST_F(BinderTest, UnknownTypeNamesInRecords) {
  // Binds a hand-built record without going through the parser, and returns "<bound>" or the
  // message like the fixture's error(). The record is moved into the binder, so every call needs a
  // fresh one.
  auto text_of = [&](ast::Statement statement) {
    auto bound = bind_statement(context_, std::move(statement));
    return bound ? std::string("<bound>") : bound.error().to_string();
  };
  const Catalog before = catalog();
  EXPECT_EQ(text_of({ast::Statement::CreateNodeTable{"T", {{"a", "VARCHAR", std::nullopt}}, "a"}}),
            "Unknown type: VARCHAR");
  // The column type is valid here, so the compression name in the third field is what fails.
  EXPECT_EQ(text_of({ast::Statement::CreateNodeTable{"T", {{"a", "INT64", "zip"}}, "a"}}),
            "Unknown compression type: zip");
  // The key column a is missing as well, but the empty column list is reported first.
  EXPECT_EQ(text_of({ast::Statement::CreateNodeTable{"T", {}, "a"}}), "Table must have at least one column");
  EXPECT_EQ(text_of({ast::Statement::CreateNodeTable{"", {{"a", "INT64", std::nullopt}}, "a"}}),
            "Table name cannot be empty");
  // An empty key name has no message of its own; it is looked up like any other name and not
  // found.
  EXPECT_EQ(text_of({ast::Statement::CreateNodeTable{"T", {{"a", "INT64", std::nullopt}}, ""}}),
            "Primary key column '' not found in columns");
  // Table look-ups come before column types.
  EXPECT_EQ(text_of({ast::Statement::CreateRelTable{"R", "Nowhere", "City", {{"w", "VARCHAR", std::nullopt}}}}),
            "Source table 'Nowhere' not found");
  // The same bad type as before, now with both end tables present, so the check of column types is
  // reached.
  EXPECT_EQ(text_of({ast::Statement::CreateRelTable{"R", "Person", "City", {{"w", "VARCHAR", std::nullopt}}}}),
            "Unknown type: VARCHAR");
  // A column added later goes through the same type check as one in a CREATE.
  EXPECT_EQ(text_of({ast::Statement::AlterTable{"Person", {ast::AlterAction::AddColumn{"e", "TEXT"}}}}),
            "Unknown type: TEXT");
  EXPECT_EQ(text_of({ast::Statement::CreateType{"t", "VARCHAR"}}), "Unknown type: VARCHAR");
  // The table and column are valid and the index name is given, so the index type alone is at
  // fault.
  EXPECT_EQ(text_of({ast::Statement::CreateIndex{"BTREE", "i", "Person", "id"}}),
            "Unknown index type 'BTREE'. Use ART or HASH");
  EXPECT_EQ(text_of({ast::Statement::CreateIndex{"ART", "", "Person", "id"}}), "Index name cannot be empty");
  // A refused record must leave no trace either, including those that fail after some of their
  // checks have passed.
  EXPECT_EQ(catalog(), before);
}

// Metrics the grammar cannot spell reach the check through the record.
TEST_F(BinderTest, VectorIndexMetricIsCheckedIgnoringCase) {
  // Every field but the metric is valid, so the outcome depends on the metric alone.
  auto with_metric = [&](std::string metric) {
    ast::Statement::CreateVectorIndex v{"v", "Person", "name", std::move(metric), 3};
    auto bound = bind_statement(context_, ast::Statement{std::move(v)});
    return bound ? std::string("<bound>") : bound.error().to_string();
  };
  EXPECT_EQ(with_metric("COSINE"), "<bound>");
  // The message shows the folded name, not the spelling that was passed in.
  EXPECT_EQ(with_metric("Manhattan"), "Unknown metric 'manhattan'. Supported: cosine, euclidean, l2, dot");
  // An empty metric counts as not given and gets its own message, not the one for an unknown
  // metric.
  EXPECT_EQ(with_metric(""), "Metric must be specified (cosine, euclidean, l2, or dot)");
  ast::Statement::CreateVectorIndex v{"v", "Person", "name", "DOT", 3};
  auto bound = bind_statement(context_, ast::Statement{std::move(v)});
  ASSERT_TRUE(bound.has_value());
  // Case is folded for the check only and the payload keeps the spelling it was given, so code
  // that reads the metric has to ignore case as well.
  EXPECT_EQ(bound->as<BoundStatement::CreateVectorIndex>()->metric, "DOT");
}

// The binder turns type and compression names into enum values, so code that works from the
// payload need not look at their text again.
TEST_F(BinderTest, SchemaPayloadsCarryWhatExecutionNeeds) {
  auto node = bind("CREATE NODE TABLE T(id SERIAL, name STRING COMPRESSION 'string_dictionary', PRIMARY KEY(id))");
  ASSERT_TRUE(node.has_value()) << node.error().to_string();
  const auto* n = node->as<BoundStatement::CreateNodeTable>();
  ASSERT_NE(n, nullptr);
  ASSERT_EQ(n->columns.size(), 2u);
  // The key is declared in a separate clause at the end of the statement; the binder marks the
  // matching column and also keeps the name in primary_key.
  EXPECT_TRUE(n->columns[0].is_primary_key);
  EXPECT_EQ(n->columns[0].logical_type, LogicalType::Serial);
  EXPECT_EQ(n->columns[1].compression, CompressionType::StringDictionary);
  EXPECT_EQ(n->primary_key, "id");
}

TEST_F(BinderTest, RelTableAndAlterPayloads) {
  auto rel = bind("CREATE REL TABLE WORKS(FROM Person TO City, since INT64)");
  ASSERT_TRUE(rel.has_value());
  const auto* r = rel->as<BoundStatement::CreateRelTable>();
  // The end tables are resolved to ids while binding: Person is 0 and City is 1.
  EXPECT_EQ(r->src_table_id, 0u);
  EXPECT_EQ(r->dst_table_id, 1u);
  ASSERT_EQ(r->columns.size(), 1u);
  // Columns of a rel table are properties and carry no key mark.
  EXPECT_FALSE(r->columns[0].is_primary_key);

  auto alter = bind("ALTER TABLE Person ADD email STRING");
  ASSERT_TRUE(alter.has_value());
  const auto* a = alter->as<BoundStatement::AlterTable>();
  // The added column is optional in the payload, so it is checked before it is read. It arrives
  // with its type already resolved.
  ASSERT_TRUE(a->new_column.has_value());
  EXPECT_EQ(a->new_column->name, "email");
  EXPECT_EQ(a->new_column->logical_type, LogicalType::String);
}

TEST_F(BinderTest, SequenceMacroAndAnalyzePayloads) {
  // A negative step mirrors the defaults. The range runs from the smallest 64-bit integer up to
  // -1, and the sequence starts at its maximum, -1. Ascending, the start is 1 and the maximum
  // 9223372036854775807, as the error table shows.
  auto seq = bind("CREATE SEQUENCE s INCREMENT BY -1");
  ASSERT_TRUE(seq.has_value());
  const auto* s = seq->as<BoundStatement::CreateSequence>();
  EXPECT_EQ(s->start_with, -1);
  EXPECT_EQ(s->min_value, INT64_MIN);
  EXPECT_EQ(s->max_value, -1);
  EXPECT_FALSE(s->cycle);

  auto macro = bind("CREATE MACRO add(a, b = 2) AS a + b");
  ASSERT_TRUE(macro.has_value());
  const auto* m = macro->as<BoundStatement::CreateMacro>();
  // Parameters are split by whether they have a default: a is positional, while b = 2 goes to
  // default_args as a pair of name and value.
  EXPECT_EQ(m->positional_args, std::vector<std::string>{"a"});
  ASSERT_EQ(m->default_args.size(), 1u);
  // Defaults and the macro's body are stored as the debug text of their expressions, so a change
  // to that text format changes these payloads too.
  EXPECT_EQ(m->default_args[0].second, "Constant(Integer(2))");
  EXPECT_EQ(m->expression, "BinaryOp(Add, Variable(\"a\"), Variable(\"b\"))");

  auto all = bind("ANALYZE *");
  ASSERT_TRUE(all.has_value());
  // The star covers the node and rel tables, ids 0 to 3, and leaves out the sequence seq, which
  // has id 4.
  EXPECT_EQ(all->as<BoundStatement::Analyze>()->table_ids, (std::vector<std::uint64_t>{0, 1, 2, 3}));
  auto one = bind("ANALYZE TABLE seq");
  ASSERT_TRUE(one.has_value());
  // Named explicitly, the sequence is accepted and its id is passed on.
  EXPECT_EQ(one->as<BoundStatement::Analyze>()->table_ids, std::vector<std::uint64_t>{4});
}

// An FTS index needs three tables of its own, named after the index, besides its entry in the
// registry. The test checks the derived names first, then what happens when a table name or the
// index name is already taken.
TEST_F(BinderTest, FtsIndexChecksAllNamesFirst) {
  auto fts = bind("CREATE FTS INDEX f ON (Person.name)");
  ASSERT_TRUE(fts.has_value());
  const auto* f = fts->as<BoundStatement::CreateFtsIndex>();
  EXPECT_EQ(f->docs_table, "fts_f_docs");
  EXPECT_EQ(f->terms_table, "fts_f_terms");
  // The third table keeps the suffix appears_in, although the field is called posting_table here
  // and appears_in_table in a bound query.
  EXPECT_EQ(f->posting_table, "fts_f_appears_in");
  // The indexed column may belong to a rel table; the index is not limited to node tables.
  EXPECT_EQ(error("CREATE FTS INDEX f ON (KNOWS.since)"), "<bound>");
  EXPECT_EQ(error("CREATE FTS INDEX f ON (Person.nick)"), "Column 'nick' not found in table 'Person'");
  EXPECT_EQ(error("CREATE FTS INDEX f ON (Town.name)"), "Table 'Town' not found");

  // A taken table name fails before anything is registered.
  ASSERT_EQ(catalog().create_node_table("fts_g_terms", {testing::column("k", LogicalType::Int64, true)}).kind(),
            DdlOutcome::Kind::Created);
  // The taken name is the second of the three derived ones, so looking at the docs table alone
  // would miss it.
  EXPECT_EQ(error("CREATE FTS INDEX g ON (Person.name)"), "Table 'fts_g_terms' already exists");
  // Neither the accepted statements for f nor the refused one for g have left an entry, since
  // binding does not register an index.
  EXPECT_TRUE(catalog().fts_indexes().empty());

  // h is registered directly, without its three tables, so the next failure comes from the
  // registry and not from a taken table name.
  ASSERT_TRUE(catalog().register_fts_index("h", "Person", "name").has_value());
  // The catalog's own error text is kept and wrapped in a prefix that names the step that failed.
  EXPECT_EQ(error("CREATE FTS INDEX h ON (Person.name)"),
            "Failed to register FTS index: invalid operation: FTS index 'h' already exists");
  // IF NOT EXISTS with the index in place: nothing to do, no failure.
  EXPECT_EQ(error("CREATE FTS INDEX IF NOT EXISTS h ON (Person.name)"), "<bound>");
}

}  // namespace schema_binding_test
}  // namespace tolv::binder
