/*
 * Feeds statement text to translate_statement and compares the outcome, flattened to one string,
 * with the exact text expected. The table-driven tests run each statement on a new
 * TranslatorState, so no row sees tables made by another. The tests of recorded columns instead
 * keep one state over their statements, because a translated CREATE NODE TABLE leaves its column
 * list there for table_columns to find.
 */
#include "src/statement/translate_statement.h"

#include <gtest/gtest.h>

#include "tests/cpp/statement/plan_text.h"

namespace tolv::statement {
namespace translate_statement_test {

// The plan's description, or "error: {message}".
std::string translate(TranslatorState& state, std::string_view statement) {
  auto plan = translate_statement(state, statement);
  return plan ? plan_text(*plan) : "error: " + plan.error();
}

// The expected text is matched character for character, so spacing counts: an error that quotes an
// empty rest still ends in a colon and a space.
struct Case {
  const char* statement;
  const char* expected;
};

void expect_all(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    // A state per row keeps the rows independent, so they can be reordered or removed freely.
    TranslatorState state;
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed
    // statement tells which row failed.
    EXPECT_EQ(translate(state, c.statement), c.expected) << c.statement;
  }
}

TEST(TranslateStatement, SkipsAndPassesThrough) {
  // The CREATE row with two spaces is not taken as a table form: its text comes back untouched,
  // without the space that a rewritten statement gets before its column list. CALL and DROP TABLE
  // are recognised in lower case and come back with upper-case keywords.
  expect_all({
      {"Install vector", "Skip"},
      {"uninstall x", "Skip"},
      {"load extension y", "Skip"},
      {"INSTALLED", "Skip"},  // no boundary needed for the skipped forms
      {"LOAD FROM 'f.csv' RETURN *", "Run: LOAD FROM 'f.csv' RETURN *"},
      {"CREATE  NODE TABLE T(id INT64)", "Run: CREATE  NODE TABLE T(id INT64)"},
      {"MATCH (n) RETURN n", "Run: MATCH (n) RETURN n"},
      {"call show_tables()", "Run: CALL show_tables()"},
      {"drop table T", "Run: DROP TABLE T"},
      // A first character that upper-cases to a keyword's letter.
      {"\u0131nstall x", "Skip"},
  });
}

TEST(TranslateStatement, TableForms) {
  // IF NOT EXISTS leaves the statement and becomes an IfAbsent plan, while IF EXISTS on a CREATE
  // is simply dropped. Plans carry the bare table name, as in IfExists(My T), but the statement
  // keeps the backquotes. CREATE empties array sizes, so FLOAT[3] becomes FLOAT[], and a REL body
  // gains the comma missing after its FROM and TO pair. ALTER ADD loses its DEFAULT clause.
  expect_all({
      {"create node table Person (name STRING, vec FLOAT[3], PRIMARY KEY (name))",
       "Run: CREATE NODE TABLE Person (name STRING, vec FLOAT[], PRIMARY KEY (name))"},
      {"CREATE NODE TABLE IF NOT EXISTS Person(id INT64, PRIMARY KEY(id))",
       "IfAbsent(Person): CREATE NODE TABLE Person (id INT64, PRIMARY KEY(id))"},
      {"CREATE NODE TABLE IF EXISTS P(id INT64)", "Run: CREATE NODE TABLE P (id INT64)"},
      {"CREATE REL TABLE Knows(FROM Person TO Person, since INT64)",
       "Run: CREATE REL TABLE Knows (FROM Person TO Person, since INT64)"},
      {"CREATE REL TABLE Knows(FROM Person TO Person)", "Run: CREATE REL TABLE Knows (FROM Person TO Person)"},
      {"CREATE REL TABLE R(from A to B  w FLOAT[2])", "Run: CREATE REL TABLE R (FROM A TO B, w FLOAT[])"},
      {"DROP TABLE IF EXISTS `My T`", "IfExists(My T): DROP TABLE `My T`"},
      {"DROP TABLE T", "Run: DROP TABLE T"},
      {"ALTER TABLE T ADD score DOUBLE DEFAULT 0.5", "Ignoring[already exists]: ALTER TABLE T ADD score DOUBLE"},
      {"ALTER TABLE T   RENAME TO U", "Run: ALTER TABLE T RENAME TO U"},
      {"ALTER TABLE `a b` DROP x", "Run: ALTER TABLE `a b` DROP x"},
  });
}

TEST(TranslateStatement, TableFormErrors) {
  // Many of these messages end with the text at which translation stopped, which may be empty. In
  // the last row DEFAULT is not accepted as the column's type, so score counts as having none.
  expect_all({
      {"CREATE REL TABLE Knows(since INT64)", "error: REL TABLE body must start with FROM, got: since INT64"},
      {"CREATE REL TABLE K(FROM )", "error: REL TABLE missing FROM table: FROM"},
      {"CREATE REL TABLE K(FROM A)", "error: REL TABLE missing TO table: FROM A"},
      {"CREATE NODE TABLE T (id INT64) x", "error: Cannot translate CREATE NODE TABLE: unexpected trailing content: x"},
      {"CREATE NODE TABLE ", "error: Cannot translate CREATE NODE TABLE: missing table name: "},
      {"CREATE REL TABLE T id", "error: Cannot translate CREATE REL TABLE: missing column list: T id"},
      // A bare non-ASCII name is not cut to its ASCII prefix (that would
      // create or change table B).
      {"CREATE NODE TABLE B\u00fccher(id INT64)",
       "error: Cannot translate CREATE NODE TABLE: missing column list: B\u00fccher(id INT64)"},
      {"CREATE NODE TABLE T (id INT64", "error: Cannot translate CREATE NODE TABLE: unbalanced parens: T (id INT64"},
      {"DROP TABLE T CASCADE", "error: Cannot translate DROP TABLE: unexpected trailing content:  CASCADE"},
      {"DROP TABLE IF EXISTS ", "error: Cannot translate DROP TABLE: missing table name: "},
      {"ALTER TABLE ", "error: Cannot translate ALTER TABLE: missing table name: "},
      {"ALTER TABLE T ADD ", "error: Cannot translate ALTER TABLE T ADD: missing column name: "},
      {"ALTER TABLE T ADD score DEFAULT 1", "error: Cannot translate ALTER TABLE T ADD score: missing type"},
  });
}

TEST(TranslateStatement, RecordsNodeColumnsWithDims) {
  TranslatorState state;
  translate(state, "CREATE NODE TABLE Person (name STRING, vec FLOAT[3], m INT64[3][2], s STRING[4], "
                   "d DOUBLE[384]DEFAULT x, PRIMARY KEY (name))");
  // The table was created as Person, so this lookup also checks that table names are matched
  // without regard to case.
  const auto* columns = state.table_columns("person");
  ASSERT_NE(columns, nullptr);
  // With several sizes the first one counts, so INT64[3][2] records 3. A STRING array records no
  // size, DOUBLE[384] is read even with DEFAULT directly behind it, and the PRIMARY KEY clause
  // adds no column.
  const std::vector<ColumnSpec> expected = {
      {"name", std::nullopt}, {"vec", 3}, {"m", 3}, {"s", std::nullopt}, {"d", 384}};
  EXPECT_EQ(*columns, expected);
  // Rel tables record nothing; a failing node table still records.
  translate(state, "CREATE REL TABLE R(FROM Person TO Person, w FLOAT[2])");
  EXPECT_EQ(state.table_columns("R"), nullptr);
  translate(state, "CREATE NODE TABLE Q (a INT64) trailing");
  EXPECT_EQ(state.table_columns("q"), nullptr);  // trailing content fails before recording
}

TEST(TranslateStatement, ColumnsMerelyStartingWithClauseWordsStayColumns) {
  TranslatorState state;
  // These names begin with TO, FROM and PRIMARY KEY, so matching a clause word by prefix alone
  // would take a column for a clause.
  EXPECT_EQ(translate(state, "CREATE NODE TABLE Doc (total INT64, topic FLOAT[2], fromage STRING, "
                             "primary_keys INT64, PRIMARY KEY(total))"),
            "Run: CREATE NODE TABLE Doc (total INT64, topic FLOAT[], fromage STRING, primary_keys INT64, "
            "PRIMARY KEY(total))");
  // The record keeps the 2 of topic although the emitted statement says FLOAT[], so the size has
  // to be read before it is removed.
  const std::vector<ColumnSpec> expected = {
      {"total", std::nullopt}, {"topic", 2}, {"fromage", std::nullopt}, {"primary_keys", std::nullopt}};
  EXPECT_EQ(*state.table_columns("doc"), expected);
}

TEST(TranslateStatement, ArraySizesInQuotedTextAndNamesWithSpacesSurvive) {
  // Only a size in the type is emptied: the [2] inside the name `v [2]` stays while its FLOAT[2]
  // becomes FLOAT[]. ALTER ADD keeps FLOAT[3] as written. Backquotes remain on names with spaces
  // and are dropped from `Plain`, which does not need them.
  expect_all({
      {"CREATE NODE TABLE `My Docs` (id STRING DEFAULT 'a[1]', `v [2]` FLOAT[2], PRIMARY KEY(id))",
       "Run: CREATE NODE TABLE `My Docs` (id STRING DEFAULT 'a[1]', `v [2]` FLOAT[], PRIMARY KEY(id))"},
      {"CREATE REL TABLE `Works At`(FROM `Big Co` TO P, note STRING DEFAULT \"x[3]\")",
       "Run: CREATE REL TABLE `Works At` (FROM `Big Co` TO P, note STRING DEFAULT \"x[3]\")"},
      {"ALTER TABLE `T 1` ADD `a b` FLOAT[3]", "Ignoring[already exists]: ALTER TABLE `T 1` ADD `a b` FLOAT[3]"},
      {"CREATE NODE TABLE `Plain` (id INT64)", "Run: CREATE NODE TABLE Plain (id INT64)"},
  });
}

TEST(TranslateStatement, NonAsciiTextNeverFaults) {
  TranslatorState state;
  // "ı" upper-cases to "I": the keyword matches, and the rest starts at a
  // byte offset inside a character, which gives an empty rest.
  EXPECT_EQ(translate(state, "ınstall x"), "Skip");
  // The leading letter keeps CALL from being the first word, so the statement passes through
  // unchanged instead of being parsed as a call.
  EXPECT_EQ(translate(state, "ßCALL x"), "Run: ßCALL x");
  EXPECT_EQ(translate(state, "CALL ı"), "error: CALL is missing '(': ");
}

}  // namespace translate_statement_test
}  // namespace tolv::statement
