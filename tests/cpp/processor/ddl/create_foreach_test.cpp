// CREATE from constants and FOREACH: written like every other write (log
// record, undo entry, written row), and FOREACH bodies run inside the
// statement over each row with the loop variable bound.
#include "tests/cpp/processor/ddl/ddl_fixture.h"

#include "core/processor/ddl/foreach.h"
#include "core/storage/undo_log.h"

namespace tolv::processor::testing {
namespace create_foreach_test {

namespace p = planner;
using E = ast::Expression;

E list_of(std::vector<E> items) { return E(E::List{std::move(items)}); }
E variable(std::string name) { return E(E::Variable{std::move(name)}); }

TEST_F(DdlTest, CreateDmlKeepsTheWriteBookkeeping) {
  create_t();
  context_.txn_id = 7;
  auto created = run({p::LogicalCreateDml{"T", 0, {{"id", constant(1)}, {"nope", constant(5)}, {"b", constant("z")}}, 0}});
  ASSERT_EQ(reply_of(created), "Created node in 'T'");
  const uint64_t id = (*registry().node_table_by_name("T"))->table_id();
  EXPECT_EQ(cell("T", 0, 1), Value::null());  // no property for a
  EXPECT_EQ(cell("T", 0, 2), Value::string("z"));
  EXPECT_EQ(context_.wal_records->size(), 1u);
  ASSERT_EQ(context_.undo_log->entries.size(), 1u);
  EXPECT_EQ(context_.undo_log->entries[0], (UndoEntry{{}, id, 0, 0, UndoKind::Insert}));
  EXPECT_EQ(context_.written_rows(), (std::vector<WrittenRow>{{id, 0}}));
  // A repeated key is the storage's refusal.
  EXPECT_EQ(reply(create_row(1, 2, "w")).rfind("storage: ", 0), 0u);
}

TEST_F(DdlTest, CreateDmlFillsSerialColumnsFromTheirSequence) {
  ASSERT_EQ(statement("CREATE NODE TABLE S(id SERIAL, v INT64, PRIMARY KEY(id))"), "Node table 'S' created");
  EXPECT_EQ(reply(p::LogicalCreateDml{"S", 0, {{"v", constant(1)}}, 0}),
            "CREATE DML requires a sequence resolver to fill SERIAL column 'id'");
  std::vector<std::string> asked;
  context_.sequence_resolver = std::make_shared<const SequenceResolver>(
      [&asked](std::string_view name, uint8_t advance) -> std::expected<Value, ExecutionError> {
        asked.emplace_back(name);
        EXPECT_EQ(advance, 1);
        return Value::int64(static_cast<int64_t>(asked.size()) - 1);
      });
  ASSERT_EQ(reply(p::LogicalCreateDml{"S", 0, {{"v", constant(1)}}, 0}), "Created node in 'S'");
  ASSERT_EQ(reply(p::LogicalCreateDml{"S", 0, {{"v", constant(2)}}, 0}), "Created node in 'S'");
  EXPECT_EQ(asked, (std::vector<std::string>{"S_id_serial", "S_id_serial"}));
  EXPECT_EQ(cell("S", 1, 0), Value::int64(1));
}

TEST_F(DdlTest, ForeachCreatesAreUndoneWithTheFailedStatement) {
  create_t();
  context_.txn_id = 3;
  p::LogicalForeach loop{"x", list_of({constant(1), constant(2)}), {{create_row(1, 1, "a")}, {create_row(2, 2, "b")}}, 0};
  // The second iteration repeats the keys: the statement fails part-way.
  auto result = run({std::move(loop)});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string().rfind("storage: ", 0), 0u);
  ASSERT_EQ(context_.undo_log->entries.size(), 2u);
  EXPECT_EQ(context_.wal_records->size(), 2u);
  ASSERT_TRUE(apply_undo_log(registry(), context_.undo_log->entries));
  EXPECT_EQ(cell("T", 0, 0), Value::null());
  EXPECT_EQ(cell("T", 1, 0), Value::null());
}

TEST_F(DdlTest, ForeachChecksItsListAndHandles) {
  p::LogicalForeach over_variable{"x", variable("xs"), {{p::LogicalEmptyResult{0}}}, 0};
  ExecutionContext bare(nullptr, nullptr, nullptr);
  EXPECT_EQ(reply_of(execute_plan(bare, LogicalPlan{over_variable})),
            "FOREACH requires a function registry, a table catalog and a file system");
  create_t();
  for (const auto& loop : {p::LogicalForeach{"x", list_of({}), {{create_row(1, 1, "a")}}, 0},
                           p::LogicalForeach{"x", list_of({constant(1)}), {}, 0}}) {
    auto result = run({loop});
    ASSERT_TRUE(result);
    // The loop hands on its input: the plan's one starting row.
    ASSERT_EQ(result->size(), 1u);
    EXPECT_EQ((*result)[0].num_rows(), 1u);
  }
  EXPECT_EQ((*registry().node_table_by_name("T"))->num_rows(), 0u);
}

TEST(ForeachLoopTest, RunsEveryBodyPerRowAndItemWithTheVariableBound) {
  // Two input rows of n; items: a literal, a variable read from the row, a
  // long text (kept whole).
  DataChunk input({values_to_column(std::vector<Value>{Value::int64(10), Value::int64(20)}).array},
                  {PhysicalType::Int64});
  input.set_field_names({"n"});
  const std::string long_text(300, 'q');
  p::LogicalForeach loop{"x", list_of({constant(1), variable("n"), constant(long_text)}),
                         {{p::LogicalEmptyResult{0}}, {p::LogicalEmptyResult{0}}}, 0};
  std::vector<std::string> seen;
  ExpressionEvaluator evaluator{make_function_registry(), nullptr, nullptr, nullptr, nullptr};
  auto result = run_foreach(loop, {input}, evaluator, [&](std::span<const LogicalOperator> plan, DataChunk chunk) {
    EXPECT_EQ(plan.size(), 1u);
    EXPECT_EQ(chunk.num_rows(), 1u);
    EXPECT_EQ(chunk.field_names(), (std::vector<std::string>{"n", "x"}));
    const Value x = chunk.get_value(1, 0).value_or(Value::null());
    seen.push_back(fmt::format("{}:{}", chunk.get_value(0, 0)->as_int64(),
                               x.kind() == ValueKind::String ? std::to_string(x.as_string().size()) : x.to_debug_string()));
    return ExecResult<Chunks>(Chunks{});
  });
  ASSERT_TRUE(result);
  ASSERT_EQ(result->size(), 1u);
  EXPECT_EQ((*result)[0], input) << "the input rows are handed on";
  EXPECT_EQ(seen, (std::vector<std::string>{"10:Int64(1)", "10:Int64(1)", "10:Int64(10)", "10:Int64(10)", "10:300",
                                            "10:300", "20:Int64(1)", "20:Int64(1)", "20:Int64(20)", "20:Int64(20)",
                                            "20:300", "20:300"}));
}

}  // namespace create_foreach_test
}  // namespace tolv::processor::testing
