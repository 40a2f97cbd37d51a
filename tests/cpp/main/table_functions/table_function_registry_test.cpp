/*
 * Checks how a CALL name is resolved and how results and errors reach the caller. A name is
 * lower-cased and looked up in the table function registry, and on a miss in the database's
 * function registry, whose entries either run or explain why they cannot. Failures on that second
 * path are wrapped in a message that names the call and may suggest a listed function. The last
 * tests take the helpers alone: one reads string arguments, the other turns rows of values into
 * text columns.
 */
#include "core/main/table_functions/table_function_registry.h"

#include <gtest/gtest.h>

#include "core/common/columnar/arrow_vector.h"
#include "core/main/table_functions/result_columns.h"
#include "tests/cpp/main/table_functions/table_function_test_support.h"

namespace tolv::test {
namespace table_function_registry_test {

// Answers every query with an empty result. Its presence is what matters, as the export functions
// are registered only when there is a runner.
std::shared_ptr<const QueryTextRunner> no_rows_runner() {
  return std::make_shared<const QueryTextRunner>(
      [](std::string_view) -> std::expected<EngineResult, std::string> { return EngineResult{}; });
}

class TableFunctionDispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = open_ok(":memory:");
    ASSERT_TRUE(db_);
    registry_ = build_table_function_registry(db_, no_rows_runner());
  }
  // Adds a function to the database's own registry, which is consulted when the table function
  // registry does not know a name. This works after registry_ was built, because the lookup
  // happens on each call. The registry is changed under its mutex.
  void register_fallback(std::string_view name, TableFunction function) {
    std::lock_guard lock(db_->function_registry()->mutex);
    db_->function_registry()->registry.register_table_function(name, std::move(function));
  }
  std::shared_ptr<EngineDatabase> db_;
  std::shared_ptr<TableFunctionRegistry> registry_;
};

// The five names of show_tables add four keys to the 27 functions, which makes 31. Without a
// runner the two export functions are left out, which makes 29.
TEST_F(TableFunctionDispatch, RegistersEveryNameAndExportsOnlyWithARunner) {
  // 27 functions, show_tables under five names.
  EXPECT_EQ(registry_->key_count(), 31u);
  for (std::string_view name : table_function_suggestion_list()) EXPECT_TRUE(registry_->find(name)) << name;
  // The alternative names lead to the same entry as show_tables, not to a copy that could behave
  // differently.
  EXPECT_EQ(registry_->find("tables"), registry_->find("show_tables"));
  EXPECT_EQ(registry_->find("list tables"), registry_->find("show_tables"));

  auto nested = build_table_function_registry(db_, nullptr);
  EXPECT_EQ(nested->key_count(), 29u);
  // The suggestion list does not depend on the runner, so export_csv is still suggested although
  // this registry does not hold it.
  EXPECT_EQ(call_error(*nested, "export_csv", {str("MATCH (n) RETURN n"), str("out.csv")}),
            "CALL 'export_csv' failed: Table function 'export_csv' not found. Did you mean CALL export_csv()?");
}

TEST_F(TableFunctionDispatch, NamesAreLowerCasedButNotOtherwiseNormalised) {
  for (std::string_view name : {"SHOW_TABLES", "Show_Tables", "show tables", "TABLES"}) {
    EXPECT_TRUE(call(*registry_, name).has_value()) << name;
  }
  // With two spaces the name equals no registered one, and it neither contains a listed name nor
  // is contained in one, so no suggestion follows.
  EXPECT_EQ(call_error(*registry_, "show  tables"),
            "CALL 'show  tables' failed: Table function 'show  tables' not found.");
}

// A suggestion is made when either name contains the other, and the first match in the list wins:
// show is part of show_tables, and export leads to export_csv. The comparison ignores case, while
// the message repeats the name as it was called.
TEST_F(TableFunctionDispatch, MissesAreWrappedWithTheFirstMatchingSuggestion) {
  struct Case {
    std::string_view name;
    std::string_view expected;
  };
  const Case cases[] = {
      {"show_table",
       "CALL 'show_table' failed: Table function 'show_table' not found. Did you mean CALL show_tables()?"},
      {"xyz", "CALL 'xyz' failed: Table function 'xyz' not found."},
      {"show", "CALL 'show' failed: Table function 'show' not found. Did you mean CALL show_tables()?"},
      {"export", "CALL 'export' failed: Table function 'export' not found. Did you mean CALL export_csv()?"},
      // The called name contains a listed name.
      {"Bm_Info_Extra",
       "CALL 'Bm_Info_Extra' failed: Table function 'Bm_Info_Extra' not found. Did you mean CALL bm_info()?"},
  };
  for (const Case& c : cases) EXPECT_EQ(call_error(*registry_, c.name), c.expected) << c.name;
}

// Some kinds of function are known but cannot run from CALL, and each has its own explanation. The
// wrapper adds a full stop to the inner message, so a text that already ends with one shows two.
TEST_F(TableFunctionDispatch, FallbackAnswersEachFunctionRegistryKind) {
  EXPECT_EQ(call_error(*registry_, "vector_similarity_scan", {str("T")}),
            "CALL 'vector_similarity_scan' failed: Table function 'vector_similarity_scan' requires an extension or "
            "external context to be loaded. Use LOAD EXTENSION or CALL with the appropriate handler..");
  register_fallback("ctx", TableFunction::of(TableFunctionKind::NeedsContext2));
  // Calling CTX finds the entry registered as ctx, yet the message keeps the capitals of the call.
  EXPECT_EQ(call_error(*registry_, "CTX"),
            "CALL 'CTX' failed: Table function 'CTX' cannot be executed via CALL — it requires file path or catalog "
            "context. Use COPY FROM 'file' FORMAT CSV/PARQUET/JSON or CALL current_setting('key') via the "
            "connection layer..");
  register_fallback("cols", TableFunction::of(TableFunctionKind::ShowColumns));
  EXPECT_EQ(call_error(*registry_, "cols"),
            "CALL 'cols' failed: ShowColumns requires catalog access — handled at connection level.");
  register_fallback("listing", TableFunction::of(TableFunctionKind::ListTables));
  EXPECT_EQ(call_error(*registry_, "listing"),
            "CALL 'listing' failed: ListTables requires catalog access — handled at connection level.");
}

TEST_F(TableFunctionDispatch, CallableKindsFillAChunkWhoseCellsBecomeTextRows) {
  // The callable sees plain values, already converted from the argument expressions, and hands its
  // result back through the chunk reference.
  register_fallback("pairs", TableFunction::with_callable([](std::span<const Value> args, DataChunk& out) {
                      // Echo the converted arguments as one row, one column each.
                      std::vector<std::shared_ptr<arrow::Array>> columns;
                      std::vector<PhysicalType> types;
                      for (const Value& v : args) {
                        // A span over a single value makes a column of one row, so four arguments
                        // become one row of four cells.
                        columns.push_back(values_to_arrow(std::span<const Value>(&v, 1)));
                        types.push_back(physical_type_of_kind(v.kind()));
                      }
                      out = DataChunk(std::move(columns), std::move(types));
                      return std::expected<void, std::string>();
                    }));
  auto rows = call(*registry_, "pairs", {integer(7), str("a"), ast::make_constant(ast::Literal::Float{2.0}),
                                        ast::Expression(ast::Expression::Variable{"x"})});
  ASSERT_TRUE(rows) << rows.error();
  // The variable argument becomes Null, read back as an absent cell.
  EXPECT_EQ(*rows, (TextRows{{"7", "a", "2", "NULL"}}));

  // The callable's own error text, bad input, is kept and only framed by the wrapper.
  register_fallback("failing", TableFunction::with_callable([](std::span<const Value>, DataChunk&) {
                      return std::expected<void, std::string>(std::unexpect, "bad input");
                    }));
  EXPECT_EQ(call_error(*registry_, "failing"), "CALL 'failing' failed: bad input.");
}

// Building the edge list can be costly, so it must happen only for a function that takes a graph.
// The counter proves this: it stays at 0 for an unknown name and reaches 1 after a single graph
// call.
TEST_F(TableFunctionDispatch, GraphSnapshotIsTakenOnlyForTheGraphKind) {
  int snapshots = 0;
  TableFunctionServices services;
  services.graph_edges = [&snapshots](const processor::Snapshot*) {
    ++snapshots;
    // Two edges and a node count of 3, the two numbers that the callable below reports.
    return GraphEdges{{GraphEdge{0, 1, 0, 5}, GraphEdge{1, 2, 1, 5}}, 3};
  };
  auto registry = build_table_function_registry(db_, nullptr, services);
  register_fallback("degree", TableFunction::with_graph_callable(
                                  [](std::span<const Value>, const GraphView& graph, DataChunk& out) {
                                    // Both numbers go into one column, so the result is two rows
                                    // of one cell, 2 and then 3.
                                    std::vector<Value> cells{Value::int64(static_cast<int64_t>(graph.edges().size())),
                                                             Value::int64(static_cast<int64_t>(graph.num_nodes()))};
                                    // The chunk is typed Int64 to match the cells; array and type
                                    // list must describe the same columns.
                                    out = DataChunk({values_to_arrow(std::span<const Value>(cells))},
                                                    {PhysicalType::Int64});
                                    return std::expected<void, std::string>();
                                  }));
  // The unknown name comes first, while the counter is still 0, so that the check after it means
  // something.
  EXPECT_EQ(call_error(*registry, "nope"), "CALL 'nope' failed: Table function 'nope' not found.");
  EXPECT_EQ(snapshots, 0) << "a mistyped name must not copy the graph";
  auto rows = call(*registry, "degree");
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(*rows, (TextRows{{"2"}, {"3"}}));
  EXPECT_EQ(snapshots, 1);
}

// With the scan service present, the name goes to the service instead of to the refusal tested
// above. The service's error comes back as it is, without the wrapper that names the call.
TEST_F(TableFunctionDispatch, VectorScanNameRunsTheScanWhenTheExtensionRegisteredIt) {
  TableFunctionServices services;
  size_t seen_args = 0;
  services.vector_similarity_scan = [&seen_args](std::span<const binder::BoundExprHandle> args,
                                                 const processor::CallParameters*)
      -> std::expected<std::vector<DataChunk>, ExecutionError> {
    // Records how many arguments arrive; all four must pass through, including the integers that a
    // string argument would refuse.
    seen_args = args.size();
    return std::unexpected(ExecutionError::execution("No vector index found on table 'T'"));
  };
  auto registry = build_table_function_registry(db_, nullptr, services);
  // The scan's own answer, not the refusal of an unloaded extension.
  EXPECT_EQ(call_error(*registry, "VECTOR_SIMILARITY_SCAN", {str("T"), str("v"), integer(1), integer(2)}),
            "No vector index found on table 'T'");
  EXPECT_EQ(seen_args, 4u);
}

// An index past the end is reported as missing together with the number of arguments given. Within
// range, a variable is refused as not constant, and a constant of another kind as not a string.
// The index in each message counts from 0.
TEST(TableFunctionArgument, TheThreeRefusalsInOrder) {
  const auto args =
      tolv::testing::bound_trees({str("T"), integer(5), ast::Expression(ast::Expression::Variable{"x"})});
  EXPECT_EQ(table_function_argument(args, 0).value(), "T");
  EXPECT_EQ(table_function_argument(args, 1).error(), "Argument 1 expected a string literal, got Integer(5)");
  EXPECT_EQ(table_function_argument(args, 2).error(),
            "Argument 2 expected a constant expression, got: Variable(\"x\")");
  EXPECT_EQ(table_function_argument(args, 3).error(), "Missing argument at index 3 (3 provided)");
  EXPECT_EQ(table_function_argument({}, 0).error(), "Missing argument at index 0 (0 provided)");
}

// Every cell becomes text, whatever its kind. Int64, Int32 and Float64 print as bare numbers, so
// 2.0 gives 2 and negative zero keeps its sign as -0, while Float32 and Int16 print with their
// kind around the number.
TEST(RowsToResultColumns, RendersEveryKindAsTextInColumnsNamedByPosition) {
  const TableFunctionRows rows{
      {Value::null(), Value::float64(2.0), Value::float32(1.5), Value::int16(3), Value::boolean(true)},
      {Value::int64(-4), Value::float64(-0.0), Value::string("x"), Value::int32(-7), Value::float64(0.1)},
  };
  auto chunks = rows_to_result_columns(rows);
  // Must hold before front() is called, which is undefined on an empty vector.
  ASSERT_EQ(chunks.size(), 1u);
  const DataChunk& chunk = chunks.front();
  EXPECT_EQ(chunk.field_names(), (std::vector<std::string>{"col_0", "col_1", "col_2", "col_3", "col_4"}));
  // One column can hold different kinds from row to row, as null and -4 do in the first, so all
  // columns share the String type.
  EXPECT_EQ(chunk.column_types(), std::vector<PhysicalType>(5, PhysicalType::String));
  EXPECT_EQ(chunk.num_rows(), 2u);
  EXPECT_EQ(chunk_texts(chunks), (TextRows{{"NULL", "2", "Float(1.5)", "Int16(3)", "true"},
                                           {"-4", "-0", "x", "-7", "0.1"}}));
  // No rows give no chunk at all, rather than a chunk without rows.
  EXPECT_TRUE(rows_to_result_columns({}).empty());
}

TEST(RowsToResultColumns, LongTextsAreKeptWhole) {
  const std::string long_text(300, 'a');
  auto chunks = rows_to_result_columns(TableFunctionRows{{Value::string(long_text)}});
  EXPECT_EQ(chunk_texts(chunks), (TextRows{{long_text}}));
}

// The first row fixes the width, here two columns. The row holding only 3 is filled up with NULL,
// and the 6 in the last row is dropped.
TEST(RowsToResultColumns, RaggedRowsStayInBounds) {
  auto chunks = rows_to_result_columns(TableFunctionRows{{Value::int64(1), Value::int64(2)}, {Value::int64(3)},
                                                         {Value::int64(4), Value::int64(5), Value::int64(6)}});
  EXPECT_EQ(chunk_texts(chunks), (TextRows{{"1", "2"}, {"3", "NULL"}, {"4", "5"}}));
}

}  // namespace table_function_registry_test
}  // namespace tolv::test
