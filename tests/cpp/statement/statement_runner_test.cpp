/*
 * Runs statement texts through run_statements with a real translator and a fake engine, then
 * checks both the answer and the exact texts the engine was sent. The fixture's run folds each
 * outcome into one string: an error, a message, or the sent text, which the fake engine echoes
 * back as a row. Translator and engine last for one test, so recorded columns, sent texts and
 * configured failures carry over from one run to the next within it. The last test needs neither
 * and walks a result's cursor over its chunks.
 */
#include "src/statement/statement_runner.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "core/common/columnar/arrow_vector.h"
#include "core/common/columnar/vector.h"

namespace tolv::statement {
namespace statement_runner_test {

// A chunk with one String column per list, named by `names`.
DataChunk string_chunk(std::vector<std::vector<std::string>> columns, std::vector<std::string> names = {}) {
  std::vector<std::shared_ptr<arrow::Array>> arrays;
  std::vector<PhysicalType> types;
  for (const auto& column : columns) {
    std::vector<Value> values;
    for (const auto& text : column) values.push_back(Value::string(text));
    // Arrays and types grow together, one type for each array, because the chunk takes them as
    // parallel lists.
    arrays.push_back(values_to_arrow(values));
    types.push_back(PhysicalType::String);
  }
  DataChunk chunk(std::move(arrays), std::move(types));
  // Without names the list is empty, and the result then calls its columns col0, col1 and so on,
  // as the last test expects.
  chunk.set_field_names(std::move(names));
  return chunk;
}

// Records every text sent. Answers "CALL show_tables()" with `tables`,
// "CALL table_info(...)" with `properties`, a text holding a key of
// `failures` with that failure, and anything else with one row holding
// the text itself.
class FakeEngine : public StatementEngine {
 public:
  std::expected<EngineResult, std::string> query(std::string_view text) override {
    // Recorded before the failures are looked up, so a text that fails still shows in `sent`.
    sent.emplace_back(text);
    // The search is case-sensitive and the first key found wins. It comes before the catalog
    // answers, so a key can make those calls fail too.
    for (const auto& [needle, error] : failures) {
      if (text.find(needle) != std::string_view::npos) return std::unexpected(error);
    }
    std::vector<DataChunk> chunks;
    if (text == "CALL show_tables()") {
      chunks.push_back(string_chunk({tables}));
    } else if (text.starts_with("CALL table_info(")) {
      // The names belong in the second column; the first is filler of the same length, so that
      // both columns have equally many rows.
      chunks.push_back(string_chunk({std::vector<std::string>(properties.size(), "x"), properties}));
    } else {
      chunks.push_back(string_chunk({{std::string(text)}}, {"text"}));
    }
    return EngineResult::with_chunks(std::move(chunks));
  }

  std::vector<std::string> sent;
  std::vector<std::string> tables;
  std::vector<std::string> properties;
  std::vector<std::pair<std::string, std::string>> failures;
};

class StatementRunner : public ::testing::Test {
 protected:
  // The text the answering statement was, "(ok)"-style message, or
  // "error: ...".
  std::string run(std::string_view text, const ParamMap* params = nullptr, bool closed = false) {
    // A closed connection is a null engine.
    auto result = run_statements(translator_, closed ? nullptr : &engine_, text, params);
    if (!result) return "error: " + result.error();
    // The message is tested first because a result such as "(ok)" has no row to read.
    if (result->result.message) return *result->result.message;
    return result->result.chunks.at(0).get_value(0, 0)->as_string();
  }

  const std::vector<ColumnSpec>* columns(std::string_view table) {
    // The lock is held only within this expression, so ask again after each run instead of keeping
    // the pointer.
    return translator_.lock().state().table_columns(table);
  }

  SharedTranslator translator_;
  FakeEngine engine_;
};

using Texts = std::vector<std::string>;

TEST_F(StatementRunner, EmptyTextsAnswerBeforeAnyCheck) {
  // There is no engine here, yet the answer is not "Connection is closed": a text of only blanks
  // and semicolons is settled earlier.
  EXPECT_EQ(run(" ; ;\n", nullptr, /*closed=*/true), "(empty statement)");
  EXPECT_EQ(run(""), "(empty statement)");
  EXPECT_TRUE(engine_.sent.empty());
}

TEST_F(StatementRunner, LastResultWins) {
  EXPECT_EQ(run("RETURN 1; RETURN 2"), "RETURN 2");
  // INSTALL sends nothing and gives no result of its own, so the answer of RETURN 1 stands.
  EXPECT_EQ(run("RETURN 1; INSTALL x"), "RETURN 1");
  EXPECT_EQ(run("INSTALL x"), "(ok)");
  EXPECT_EQ(engine_.sent, (Texts{"RETURN 1", "RETURN 2", "RETURN 1"}));
}

TEST_F(StatementRunner, TranslationFailureRunsNothing) {
  // The whole text is translated before anything is sent, so an error in the third statement keeps
  // the first two from running.
  EXPECT_EQ(run("RETURN 1; RETURN 2; DROP TABLE T CASCADE"),
            "error: Cannot translate DROP TABLE: unexpected trailing content:  CASCADE");
  EXPECT_TRUE(engine_.sent.empty());
}

TEST_F(StatementRunner, ClosedConnectionFailsAfterTranslation) {
  EXPECT_EQ(run("CREATE NODE TABLE T(v FLOAT[3])", nullptr, true), "error: Connection is closed");
  // Translation has already recorded the columns when the closed connection is noticed, and the
  // lookup ignores case.
  ASSERT_NE(columns("t"), nullptr);
  EXPECT_EQ(columns("t")->at(0).dims, std::optional<uint64_t>(3));
  // The same order again: the translation error is reported ahead of the closed connection.
  EXPECT_EQ(run("DROP TABLE T CASCADE", nullptr, true),
            "error: Cannot translate DROP TABLE: unexpected trailing content:  CASCADE");
}

TEST_F(StatementRunner, EngineFailureEndsTheCall) {
  engine_.failures = {{"nope", "Binder exception: Variable nope is not in scope"}};
  EXPECT_EQ(run("CREATE NODE TABLE A(id INT64); RETURN nope; CREATE NODE TABLE B(id INT64)"),
            "error: Binder exception: Variable nope is not in scope");
  // The failing text was sent, but the statement after it was not.
  EXPECT_EQ(engine_.sent, (Texts{"CREATE NODE TABLE A (id INT64)", "RETURN nope"}));
}

TEST_F(StatementRunner, SwallowedFailuresMatchLowerCasedText) {
  engine_.failures = {{"score", "Column 'score' ALREADY EXISTS in table 'T'"}};
  EXPECT_EQ(run("ALTER TABLE T ADD score DOUBLE"), "(ok)");
  // The same failure is reported here, since swallowing depends on the kind of statement and not
  // on the message alone.
  EXPECT_EQ(run("RETURN score"), "error: Column 'score' ALREADY EXISTS in table 'T'");
  engine_.failures = {{"vi", "Index vi: dims must be greater than 0"}};
  EXPECT_EQ(run("CALL create_vector_index('D', 'vi', 'e')"), "(ok)");
  // The key vi is in both calls, so the drop meets the dims failure too. What is swallowed for a
  // lone create is reported for this pair.
  EXPECT_EQ(run("CALL create_vector_index('D', 'vi', 'e'); CALL drop_vector_index('D', 'vi')"),
            "error: Index vi: dims must be greater than 0");
}

TEST_F(StatementRunner, CreateIfAbsentAsksTheCatalog) {
  engine_.tables = {"other", "t"};
  // The catalog's "t" counts as T, so no CREATE follows the lookup.
  EXPECT_EQ(run("CREATE NODE TABLE IF NOT EXISTS T(id INT64)"), "(ok)");
  EXPECT_EQ(engine_.sent, (Texts{"CALL show_tables()"}));
  engine_.sent.clear();
  // Names are compared whole: TT is not taken for "t". The text sent has lost its IF NOT EXISTS.
  EXPECT_EQ(run("CREATE REL TABLE IF NOT EXISTS TT(FROM T TO T)"), "CREATE REL TABLE TT (FROM T TO T)");
  EXPECT_EQ(engine_.sent, (Texts{"CALL show_tables()", "CREATE REL TABLE TT (FROM T TO T)"}));
}

TEST_F(StatementRunner, DropIfExistsForgetsColumnsOnlyOnSuccess) {
  run("CREATE NODE TABLE T(v FLOAT[3]); CREATE NODE TABLE U(v FLOAT[3])");
  // This key does not match "DROP TABLE u" below, so only the first drop fails.
  engine_.failures = {{"DROP TABLE T", "Table T not found"}};
  EXPECT_EQ(run("DROP TABLE IF EXISTS T"), "(ok)");
  // The failure was swallowed, but the table may still exist, so its columns stay recorded.
  EXPECT_NE(columns("t"), nullptr);
  EXPECT_EQ(run("DROP TABLE IF EXISTS u"), "DROP TABLE u");
  EXPECT_EQ(columns("U"), nullptr);
}

TEST_F(StatementRunner, VectorQueryComposesMatch) {
  const ParamMap params = {{"q", Value::list({Value::float64(0.5), Value::float64(1.0)})}};
  run("CREATE NODE TABLE Doc(id INT64, embedding FLOAT[2], PRIMARY KEY(id))");
  // The fake engine lists no properties yet, so id and embedding can only come from the columns
  // recorded by the CREATE above.
  EXPECT_EQ(run("CALL query_vector_index('Doc', 'doc_idx', $q, 5)", &params),
            "MATCH (node:Doc) RETURN {id: node.id, embedding: node.embedding} AS node, "
            "array_cosine_similarity(node.embedding, [0.5, 1.0]) AS distance ORDER BY distance DESC LIMIT 5");
  // My'T was never created here, so its properties are asked of the engine. The names _id and
  // _label are left out, and "the id" needs backticks.
  engine_.properties = {"_id", "the id", "_label", "v"};
  EXPECT_EQ(run("CALL query_vector_index(\"My'T\", 'i', [1.0], 2) WHERE node.`the id` > 1"),
            "MATCH (node:`My'T`) WHERE node.`the id` > 1 RETURN {`the id`: node.`the id`, v: node.v} AS node, "
            "array_cosine_similarity(node.embedding, [1.0]) AS distance ORDER BY distance DESC LIMIT 2");
  // The last text sent is the MATCH, so the one before it is the catalog lookup, with the quote in
  // the name escaped.
  EXPECT_EQ(engine_.sent.at(engine_.sent.size() - 2), "CALL table_info('My\\'T')");
  // Once the internal names are left out nothing remains, and that is reported as a missing table.
  engine_.properties = {"_id", "_src", "_dst", "_rel_id"};
  EXPECT_EQ(run("CALL query_vector_index('Gone', 'i', [1.0], 2)"), "error: Table 'Gone' not found");
}

TEST_F(StatementRunner, ParametersReachOnlyInterpolatedTexts) {
  const ParamMap params = {{"x", Value::int64(7)}};
  EXPECT_EQ(run("RETURN $x; RETURN '$x'", &params), "RETURN '$x'");
  EXPECT_EQ(engine_.sent, (Texts{"RETURN 7", "RETURN '$x'"}));
  EXPECT_EQ(run("RETURN $y", &params), "error: Missing parameter $y — provide it via params= dict");
  // A null map turns interpolation off, so the placeholder reaches the engine as written; with a
  // map, a missing name is an error.
  EXPECT_EQ(run("RETURN $y"), "RETURN $y");
  const ParamMap bad = {{"b", Value::blob({})}};
  engine_.failures = {{"ALTER", "Column c already exists"}};
  EXPECT_EQ(run("ALTER TABLE T ADD c INT64 DEFAULT $b", &bad), "(ok)");  // DEFAULT is dropped
  // Here $b is in the part of the text that is kept, so the blob is refused, and that error is not
  // swallowed.
  EXPECT_EQ(run("ALTER TABLE T ADD c INT64[$b]", &bad),
            "error: Cannot interpolate parameter of type blob into a Cypher literal");
}

TEST_F(StatementRunner, FaultUnderTheLockPoisonsIt) {
  // The guard is destroyed while the exception unwinds, which marks the lock as poisoned for later
  // calls.
  EXPECT_THROW(
      {
        auto guard = translator_.lock();
        throw std::runtime_error("fault");
      },
      std::runtime_error);
  EXPECT_EQ(run("RETURN 1"), "error: translator lock poisoned");
  // An empty text is still answered, because that happens before the lock matters.
  EXPECT_EQ(run(" ; "), "(empty statement)");
  EXPECT_TRUE(engine_.sent.empty());
}

TEST(QueryResultState, ColumnNamesAndCursorOverChunks) {
  std::vector<DataChunk> chunks;
  chunks.push_back(string_chunk({{"a", "b"}, {"c", "d"}, {"e", "f"}}));
  // An empty chunk in the middle, which the cursor has to step over.
  chunks.push_back(string_chunk({{}, {}, {}}));
  chunks.push_back(string_chunk({{"g", "h", "i"}, {"j", "k", "l"}, {"m", "n", "o"}}));
  QueryResultState state = make_query_result(EngineResult::with_chunks(std::move(chunks)));
  EXPECT_EQ(state.column_names(), (std::vector<std::string>{"col0", "col1", "col2"}));
  // 2 + 0 + 3 rows.
  EXPECT_EQ(state.result.row_count, 5u);
  std::string seen;
  RowCursor at = state.cursor;
  // Each position is checked by seek_row before it is read. Reading column 0 gives a, b from the
  // first chunk and g, h, i from the third.
  while (state.seek_row(at)) {
    seen += state.result.chunks[at.chunk].get_value(0, at.row)->as_string();
    at = state.next_after(at);
  }
  EXPECT_EQ(seen, "abghi");
  EXPECT_EQ(empty_ok_result().column_names(), std::vector<std::string>{});
  EXPECT_EQ(*empty_ok_result().result.message, "(ok)");
}

}  // namespace statement_runner_test
}  // namespace tolv::statement
