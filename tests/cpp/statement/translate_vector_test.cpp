/*
 * Checks how vector index statements, written as CREATE VECTOR INDEX or as CALL, become plans that
 * depend on what the translator state already holds. The fixture first translates a CREATE NODE
 * TABLE, which records that emb of Doc has 384 dimensions. Index creation then fills in dims from
 * that record and registers the index's column, and query_vector_index looks the column up again.
 * The order matters: a table or index the state does not know gets fallback values.
 */
#include "src/statement/translate_vector.h"

#include <gtest/gtest.h>

#include "tests/cpp/statement/plan_text.h"

namespace tolv::statement {
namespace translate_vector_test {

std::string translate(TranslatorState& state, std::string_view statement) {
  auto plan = translate_statement(state, statement);
  return plan ? plan_text(*plan) : "error: " + plan.error();
}

class VectorTranslation : public ::testing::Test {
 protected:
  // Runs before each test on a new fixture object, so indexes registered by one test are not seen
  // by another.
  void SetUp() override { translate(state_, "CREATE NODE TABLE Doc(id INT64, emb FLOAT[384], PRIMARY KEY(id))"); }
  TranslatorState state_;
};

TEST_F(VectorTranslation, ForOnShapeTakesRecordedDimsAndRegisters) {
  // The plan tolerates an existing index, and the metric is cosine because the options name none.
  EXPECT_EQ(translate(state_, "CREATE VECTOR INDEX IF NOT EXISTS doc_idx FOR (d:Doc) ON (d.emb) OPTIONS "
                              "{dimension: 384}"),
            "Ignoring[already exists]: CREATE VECTOR INDEX doc_idx ON (Doc.emb) WITH (metric=cosine, dims=384)");
  // The index was created as doc_idx on Doc, so this lookup checks that both names are matched
  // without regard to case. ASSERT stops the test before a null pointer is dereferenced below.
  ASSERT_NE(state_.vector_index_column("doc", "DOC_IDX"), nullptr);
  EXPECT_EQ(*state_.vector_index_column("doc", "DOC_IDX"), "emb");
  // Other was never created in this state, so dims comes out as 0. Translation still succeeds, and
  // the plan also ignores the "must be greater than 0" error for that case.
  EXPECT_EQ(translate(state_, "CREATE VECTOR INDEX i FOR (d:Other) ON (d.emb)"),
            "Ignoring[already exists|must be greater than 0]: CREATE VECTOR INDEX i ON (Other.emb) WITH "
            "(metric=cosine, dims=0)");
}

TEST_F(VectorTranslation, EngineFormAndParseFailures) {
  // A statement already in the ON and WITH form runs as written, so its dims=3 stays even though
  // 384 is recorded for Doc.emb. The same form with IF NOT EXISTS is refused. In the FOR form the
  // variable before the colon is required, and ON must be a whole word, so ONE fails.
  const struct {
    const char* statement;
    const char* expected;
  } cases[] = {
      {"CREATE VECTOR INDEX idx ON (Doc.emb) WITH (metric=l2, dims=3)",
       "Run: CREATE VECTOR INDEX idx ON (Doc.emb) WITH (metric=l2, dims=3)"},
      // FOR inside a word (format, before) is not the FOR of the other shape.
      {"CREATE VECTOR INDEX idx ON (Doc.format) WITH (metric=l2, dims=3)",
       "Run: CREATE VECTOR INDEX idx ON (Doc.format) WITH (metric=l2, dims=3)"},
      {"CREATE VECTOR INDEX IF NOT EXISTS idx ON (Doc.emb) WITH (metric=l2, dims=3)",
       "error: CREATE VECTOR INDEX idx without Moru FOR/ON/OPTIONS shape cannot be made idempotent"},
      {"CREATE VECTOR INDEX idx FOR (Doc) ON (d.emb)",
       "error: Cannot parse Moru CREATE VECTOR INDEX idx: expected FOR (v:T) ON (v.col)"},
      {"CREATE VECTOR INDEX idx FOR (d:Doc) ONE (d.emb)",
       "error: Cannot parse Moru CREATE VECTOR INDEX idx: expected FOR (v:T) ON (v.col)"},
      {"CREATE VECTOR INDEX ", "error: Cannot translate CREATE VECTOR INDEX: missing index name: "},
      {"CREATE VECTOR INDEX `my idx` FOR (d:`My Doc`) ON (d.`the emb`)",
       "Ignoring[already exists|must be greater than 0]: CREATE VECTOR INDEX `my idx` ON (`My Doc`.`the emb`) "
       "WITH (metric=cosine, dims=0)"},
  };
  // The rows share state_, unlike a table that makes a new state per row, so a row that registers
  // an index changes what later rows see.
  for (const auto& c : cases) EXPECT_EQ(translate(state_, c.statement), c.expected) << c.statement;
}

TEST_F(VectorTranslation, CallForms) {
  // Argument positions count from 0, and an empty string counts as missing, hence "index 1" for
  // the '' row. The metric may be given with := or = and defaults to cosine. Procedure names match
  // in any case, but errors repeat the caller's spelling. Calls that are passed through lose the
  // spaces around their parentheses.
  const struct {
    const char* statement;
    const char* expected;
  } cases[] = {
      {"CALL create_vector_index('Doc', 'doc_idx', 'emb', metric := 'l2')",
       "Ignoring[already exists]: CREATE VECTOR INDEX doc_idx ON (Doc.emb) WITH (metric=l2, dims=384)"},
      {"CALL create_vector_index('Doc', 'doc_idx', 'emb', metric='l2')",
       "Ignoring[already exists]: CREATE VECTOR INDEX doc_idx ON (Doc.emb) WITH (metric=l2, dims=384)"},
      {"CALL create_vector_index('Doc', 'doc_idx', 'emb')",
       "Ignoring[already exists]: CREATE VECTOR INDEX doc_idx ON (Doc.emb) WITH (metric=cosine, dims=384)"},
      {"CALL create_vector_index('Doc', '', 'emb')",
       "error: CALL create_vector_index: expected positional string argument at index 1"},
      {"CALL drop_vector_index('Doc', 'doc_idx')", "Ignoring[not found]: DROP INDEX doc_idx ON Doc"},
      {"CALL Drop_Vector_Index('Doc')", "error: CALL Drop_Vector_Index: expected positional string argument at index 1"},
      {"CALL show_tables() RETURN *", "Run: CALL show_tables()RETURN *"},
      {"CALL   db.schema ( )", "Run: CALL db.schema()"},
      {"CALL show_tables", "error: CALL is missing '(': "},
      {"CALL f((1)", "error: CALL has unbalanced parens: ((1)"},
      {"CALL query_vector_index('Doc', 'i', $q)", "error: CALL query_vector_index: expected argument at index 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(translate(state_, c.statement), c.expected) << c.statement;
}

TEST_F(VectorTranslation, QueryVectorIndexResolvesColumnAndWhere) {
  // The capital in 'Emb' differs from the recorded column emb, so the first row below shows that a
  // registered index supplies its own spelling of the column.
  translate(state_, "CALL create_vector_index('Doc', 'doc_idx', 'Emb')");
  // The column comes from the registered index if there is one, otherwise from the table's sized
  // column (emb, not id), and for an unknown table it is "embedding". A comma inside brackets does
  // not split an argument, so [1.5, 2.5] stays whole. The YIELD part is dropped, the text from
  // WHERE to the end is kept, and "-" stands for no WHERE.
  const struct {
    const char* statement;
    const char* expected;
  } cases[] = {
      {"CALL query_vector_index('Doc', 'doc_idx', $q, 10) YIELD node, distance WHERE node.id > 5 RETURN node",
       "Query(Doc, doc_idx, $q, 10, Emb, WHERE node.id > 5 RETURN node)"},
      {"CALL query_vector_index('Doc', 'other', [1.5], 3)", "Query(Doc, other, [1.5], 3, emb, -)"},
      {"CALL query_vector_index('Doc', 'other', [1.5, 2.5], 3)", "Query(Doc, other, [1.5, 2.5], 3, emb, -)"},
      {"CALL query_vector_index('Nope', 'x', $q, 3)", "Query(Nope, x, $q, 3, embedding, -)"},
      // WHERE only as a whole word outside quotes and parentheses.
      {"CALL query_vector_index('Doc', 'x', $q, 3) YIELD nowhere WHERE(node.id = 1)",
       "Query(Doc, x, $q, 3, emb, WHERE (node.id = 1))"},
      {"CALL query_vector_index('Doc', 'x', $q, 3) RETURN 'WHERE x', (WHERE y)", "Query(Doc, x, $q, 3, emb, -)"},
  };
  for (const auto& c : cases) EXPECT_EQ(translate(state_, c.statement), c.expected) << c.statement;
}

}  // namespace translate_vector_test
}  // namespace tolv::statement
