// Hash join, join keys and cross product, through statements and on the
// kernel directly.
#include <arrow/api.h>
#include <fmt/format.h>

#include "core/common/columnar/arrow_vector.h"
#include "core/common/task_system.h"
#include "core/processor/chunk_take.h"
#include "core/processor/join/hash_join.h"
#include "core/processor/join/join_keys.h"
#include "core/processor/join/map_join.h"
#include "tests/cpp/bound_tree_fixture.h"
#include "tests/cpp/processor/graph_fixture.h"
#include "tests/cpp/processor/read_ops_fixture.h"

namespace tolv::processor::testing {
namespace join_test {

// The kernel tests wrap value lists as one-column chunks, take key rows from the same chunks and
// pass both to hash_join, the build side first and the probe side second. Chunks and key rows must
// describe the same rows in the same order. The statement tests insert rows through the fixture
// and compare printed lines, which show value types too. The remaining ones call map_join on a
// hand-built plan, or evaluate a key expression over chunks whose columns change places.
DataChunk one_column(std::vector<Value> values, std::string name) {
  // As computed columns are built: mixed kinds make a mixed-kind column.
  DataChunk chunk(std::vector<ArrowColumn>{values_to_column(values)});
  chunk.set_field_names({std::move(name)});
  return chunk;
}

// Joins the first columns of the chunks end to end, so key row i is the i-th row counted over all
// of them. Dereferencing the Concatenate result aborts on an error, so the list must hold at least
// one chunk and the columns must share one type.
KeyRows keys_of(const std::vector<DataChunk>& chunks) {
  arrow::ArrayVector parts;
  for (const auto& c : chunks) parts.push_back(c.column(0));
  return KeyRows({KeyColumn(*arrow::Concatenate(parts))});
}

TEST(HashJoinKernel, ParallelBuildGivesTheSequentialOutput) {
  WorkerPool pool(4);
  for (int64_t n : {1000, 1001, 5000}) {
    // Build rows in chunks of 300 with repeated keys; probe keys hit some.
    std::vector<DataChunk> build;
    for (int64_t start = 0; start < n; start += 300) {
      std::vector<Value> keys;
      // Every seventh key is null and the others lie between 0 and 36, so keys recur every 37
      // rows: i = 37 gives 0, while i = 0 and i = 259 give null.
      for (int64_t i = start; i < std::min(n, start + 300); ++i) keys.push_back(i % 7 == 0 ? Value() : Value::int64(i % 37));
      build.push_back(one_column(keys, "b"));
    }
    std::vector<Value> probe_keys;
    // The probe keys are -5 to 44 as Int32 against Int64 build keys; those below 0 or above 36
    // find nothing.
    for (int64_t i = 0; i < 50; ++i) probe_keys.push_back(Value::int32(static_cast<int32_t>(i - 5)));
    std::vector<DataChunk> probe{one_column(probe_keys, "p")};
    auto sequential = hash_join(build, keys_of(build), probe, keys_of(probe), nullptr);
    auto parallel = hash_join(build, keys_of(build), probe, keys_of(probe), &pool);
    ASSERT_TRUE(sequential.has_value() && parallel.has_value());
    ASSERT_EQ(sequential->size(), 1u);
    EXPECT_EQ(chunk_to_rows((*sequential)[0]), chunk_to_rows((*parallel)[0])) << n;
    // Probe order first, build order within one probe row.
    const auto rows = chunk_to_rows((*sequential)[0]);
    ASSERT_GE(rows.size(), 2u);
    // Probe rows 0 to 4 hold -5 to -1 and match nothing, so the output begins with probe row 5,
    // key 0. Build row 0 would have had that key but is null, which leaves 37 as the first match.
    EXPECT_EQ(rows[0], (Row{Value::int64(0), Value::int32(0)}));
    EXPECT_EQ(rows[1], (Row{Value::int64(0), Value::int32(0)})) << "build rows 37 and 74";
  }
}

TEST(HashJoinKernel, KeysMatchByTypeAndNeverOnNullOrNaN) {
  // Joins two one-column sides without a pool, the left one building, and returns the number of
  // result rows; an output without chunks counts as 0.
  const auto join_count = [](std::vector<Value> left, std::vector<Value> right) -> size_t {
    std::vector<DataChunk> l{one_column(std::move(left), "l")};
    std::vector<DataChunk> r{one_column(std::move(right), "r")};
    auto out = hash_join(l, keys_of(l), r, keys_of(r), nullptr);
    EXPECT_TRUE(out.has_value());
    return out && !out->empty() ? (*out)[0].num_rows() : 0;
  };
  EXPECT_EQ(join_count({Value::int64(-5)}, {Value::int32(-5)}), 1u);
  // Numbers of every class join by value, as `=` compares them.
  EXPECT_EQ(join_count({Value::int64(5), Value::int64(6)}, {Value::float64(5.0), Value::float64(6.5)}), 1u);
  // Negative zero equals integer 0, although its bit pattern differs from that of 0.0.
  EXPECT_EQ(join_count({Value::int32(0)}, {Value::float64(-0.0)}), 1u);
  // Only the 7s meet: 2^63 lies above the Int64 range and -1 below the UInt64 range, so a wrapped
  // value must not pass for an equal one.
  EXPECT_EQ(join_count({Value::uint64(7), Value::uint64(uint64_t{1} << 63)}, {Value::int64(7), Value::int64(-1)}), 1u);
  EXPECT_EQ(join_count({Value::uint64(uint64_t{1} << 63)}, {Value::float64(9223372036854775808.0)}), 1u);
  // Mixed-kind columns: their numbers meet numbers of any class by value.
  EXPECT_EQ(join_count({Value::int64(1), Value::string("a"), Value::float64(2.5)},
                       {Value::float64(1.0), Value::string("a"), Value::int64(2)}),
            2u);
  EXPECT_EQ(join_count({Value::int64(1), Value::float64(-0.0)}, {Value::int64(0)}), 1u);
  EXPECT_EQ(join_count({Value::int64(5)}, {Value::string("5")}), 0u);
  EXPECT_EQ(join_count({Value::int64(19000)}, {Value::date(19000)}), 0u) << "a date is no integer";
  EXPECT_EQ(join_count({Value::date(1), Value::date(2)}, {Value::date(2), Value::date(3)}), 1u);
  EXPECT_EQ(join_count({Value::timestamp(7)}, {Value::timestamp_ms(7)}), 0u);
  // Just the zeros join: NaN does not equal itself, and -0.0 equals 0.0.
  EXPECT_EQ(join_count({Value::float64(std::nan("")), Value::float64(-0.0)}, {Value::float64(std::nan("")), Value::float64(0.0)}),
            1u);
  // The 1s join and the nulls do not; null matching null would give 2.
  EXPECT_EQ(join_count({Value(), Value::int64(1)}, {Value::int64(1), Value()}), 1u);
  EXPECT_EQ(join_count({Value::int16(3)}, {Value::int64(3)}), 1u);
  EXPECT_EQ(join_count({Value::list({Value::int64(1)})}, {Value::list({Value::int64(1)})}), 1u);
}

// A side whose key column is typed (texts only) meets the other side's
// mixed-kind column: equal values join whatever column carries them, and
// values of another kind still never do.
TEST(HashJoinKernel, TypedKeysMeetMixedKindKeys) {
  // `rows` is the number of matches for one typed row; the test puts the typed value in twice and
  // expects double.
  struct Case {
    Value typed;
    Value mixed;
    size_t rows;
  };
  const std::vector<Case> cases = {
      {Value::string("a"), Value::string("a"), 1},
      {Value::string("é"), Value::string("e"), 0},
      {Value::blob({0, 255}), Value::blob({0, 255}), 1},
      {Value::boolean(false), Value::boolean(false), 1},
      {Value::date(19723), Value::date(19723), 1},
      {Value::timestamp(5), Value::timestamp(5), 1},
      {Value::timestamp_ms(5), Value::timestamp_ms(5), 1},
      {Value::timestamp(5), Value::timestamp_ms(5), 0},
      {Value::dtime(60), Value::dtime(60), 1},
      {Value::date(5), Value::int64(5), 0},
      {Value::string("1"), Value::int64(1), 0},
      {Value::boolean(true), Value::int64(1), 0},
  };
  for (const Case& c : cases) {
    // A filler of another kind than the mixed value forces a mixed-kind column. A list serves for
    // non-list values; beside a list it has to be an integer, or both entries would be lists.
    const Value other = c.mixed.kind() == ValueKind::List ? Value::int64(9) : Value::list({Value::int64(9)});
    std::vector<DataChunk> typed{one_column({c.typed, c.typed}, "t")};
    std::vector<DataChunk> mixed{one_column({other, c.mixed}, "m")};
    const std::string label = c.typed.to_display_string() + " / " + c.mixed.to_display_string();
    // Guards the setup: with equal column types the cases would not put a typed column against a
    // mixed-kind one.
    ASSERT_NE(mixed[0].column(0)->type_id(), typed[0].column(0)->type_id()) << label;
    for (const bool typed_builds : {true, false}) {
      auto out = typed_builds ? hash_join(typed, keys_of(typed), mixed, keys_of(mixed), nullptr)
                              : hash_join(mixed, keys_of(mixed), typed, keys_of(typed), nullptr);
      ASSERT_TRUE(out.has_value()) << label;
      EXPECT_EQ(out->empty() ? 0 : (*out)[0].num_rows(), 2 * c.rows) << label << (typed_builds ? "" : ", mixed builds");
    }
  }
}

TEST(HashJoinKernel, NoMatchOrNoRowsStillGivesBothSidesColumns) {
  std::vector<DataChunk> l{one_column({Value::int64(1)}, "l")};
  std::vector<DataChunk> r{one_column({Value::string("x")}, "r")};
  std::vector<DataChunk> r_empty{empty_like(r[0])};
  // Gives the column names if the result is one chunk without rows, otherwise the marker "(rows)",
  // which differs from the expected names and so fails the comparison.
  const auto names_without_rows = [](const ExecResult<std::vector<DataChunk>>& out) {
    EXPECT_TRUE(out.has_value());
    if (!out || out->size() != 1 || (*out)[0].num_rows() != 0) return std::vector<std::string>{"(rows)"};
    EXPECT_EQ((*out)[0].column(1)->type_id(), arrow::Type::STRING);
    return (*out)[0].field_names();
  };
  const std::vector<std::string> both{"l", "r"};
  EXPECT_EQ(names_without_rows(hash_join(l, keys_of(l), r, keys_of(r), nullptr)), both);
  EXPECT_EQ(names_without_rows(hash_join(l, keys_of(l), r_empty, keys_of(r_empty), nullptr)), both);
  EXPECT_EQ(names_without_rows(cross_product(l, r_empty)), both);
  // A side without any chunk (nothing read its columns) gives none: the
  // other side's columns, without rows, either way round.
  for (const auto& out : {cross_product(l, {}), cross_product({}, l)}) {
    ASSERT_TRUE(out.has_value());
    ASSERT_EQ(out->size(), 1u);
    EXPECT_EQ((*out)[0].num_rows(), 0u);
    EXPECT_EQ((*out)[0].field_names(), std::vector<std::string>{"l"});
  }
  // Neither side has columns (patterns read for their rows alone, one or
  // both without rows): one chunk without rows or columns, which a RETURN
  // of constants after it names its columns from.
  const std::vector<DataChunk> counted{DataChunk::without_columns(2)};
  for (const auto& out : {cross_product({}, {}), cross_product(counted, {}), cross_product({}, counted)}) {
    ASSERT_TRUE(out.has_value());
    ASSERT_EQ(out->size(), 1u);
    EXPECT_EQ((*out)[0].num_rows(), 0u);
    EXPECT_EQ((*out)[0].num_columns(), 0u);
  }
}

TEST_F(ReadOpsTest, HashJoinOnIntegerKeysOfDifferentWidths) {
  person(1, "a", Value::int64(-5));
  person(2, "b", Value::int64(7));
  insert("Sample", {Value::int64(10), Value::int32(-5), Value(), Value(), Value(), Value(), Value(), Value(),
                    Value(), Value()});
  // The key is Int32 on one side and Int64 on the other; `k` still comes out as Int32, so matching
  // by value does not convert the output.
  EXPECT_EQ(table("MATCH (s:Sample) WITH s.i32 AS k MATCH (p:Person) WHERE p.age = k RETURN p.id, k"),
            Lines{"Int64(1), Int32(-5)"});
}

TEST_F(ReadOpsTest, HashJoinOnDatesMatchesOnlyEqualDates) {
  // Ids 1 and 2 share day 100 and pair up as 2 x 2, while id 3 pairs with itself: 5 rows.
  for (auto [id, day] : std::vector<std::pair<int64_t, int32_t>>{{1, 100}, {2, 100}, {3, 200}}) {
    insert("Sample", {Value::int64(id), Value(), Value(), Value(), Value(), Value(), Value(), Value::date(day), Value(),
                      Value()});
  }
  EXPECT_EQ(table("MATCH (s:Sample) WITH s.d AS day, s.id AS sid MATCH (t:Sample) WHERE t.d = day "
                  "RETURN sid, t.id ORDER BY sid, t.id"),
            (Lines{"Int64(1), Int64(1)", "Int64(1), Int64(2)", "Int64(2), Int64(1)", "Int64(2), Int64(2)",
                   "Int64(3), Int64(3)"}));
}

// Persons 1 and 2 share an age, 1 and 3 a name. Matching on one key alone would give 2 x 2 + 1 = 5
// rows; both together leave each person matching just itself. In the second query ages 30, 30 and
// 40 become 40, 40 and 50, so person 3 is found twice.
TEST_F(ReadOpsTest, EveryJoinKeyPairMustMatch) {
  person(1, "a", Value::int64(30));
  person(2, "b", Value::int64(30));
  person(3, "a", Value::int64(40));
  EXPECT_EQ(table("MATCH (a:Person) WITH a.age AS x, a.name AS y MATCH (b:Person) WHERE b.age = x AND b.name = y "
                  "RETURN b.id ORDER BY b.id"),
            (Lines{"Int64(1)", "Int64(2)", "Int64(3)"}));
  // A computed key is evaluated, not mapped to a column.
  EXPECT_EQ(table("MATCH (a:Person) WITH a.age + 10 AS x MATCH (b:Person) WHERE b.age = x RETURN b.id"),
            (Lines{"Int64(3)", "Int64(3)"}));
}

TEST_F(ReadOpsTest, CrossProductIsLeftMajor) {
  person(1, "p", Value::int64(1));
  person(2, "q", Value());
  insert("City", {Value::int64(7), Value::string("x")});
  insert("City", {Value::int64(8), Value::string("y")});
  insert("City", {Value::int64(9), Value::string("z")});
  // No ORDER BY here: the expected lines rest on the product's own order, 2 x 3 rows with the
  // right side changing fastest.
  EXPECT_EQ(table("MATCH (a:Person), (c:City) RETURN a.name, a.age, c.name"),
            (Lines{"String(\"p\"), Int64(1), String(\"x\")", "String(\"p\"), Int64(1), String(\"y\")",
                   "String(\"p\"), Int64(1), String(\"z\")", "String(\"q\"), Null, String(\"x\")",
                   "String(\"q\"), Null, String(\"y\")", "String(\"q\"), Null, String(\"z\")"}));
  EXPECT_EQ(table("MATCH (a:Person), (c:Plain) RETURN a.name, c.v"), Lines{});
}

TEST_F(ReadOpsTest, UnresolvableOrNonEqualityKeysFail) {
  person(1, "a", Value::int64(30));
  planner::LogicalScanNode scan;
  scan.table_name = "Person";
  scan.alias = "b";
  planner::LogicalScanNode other = scan;
  other.alias = "c";
  planner::LogicalHashJoin join{{}, planner::OperatorBox(planner::LogicalOperator(scan)),
                                planner::OperatorBox(planner::LogicalOperator(other))};
  const auto key = [](ast::BinaryOperator op, std::string l, std::string r) {
    return tolv::testing::bound_tree(
        ast::Expression(ast::Expression::BinaryOp{op, ast::Box<ast::Expression>(ast::Expression::Variable{std::move(l)}),
                                                  ast::Box<ast::Expression>(ast::Expression::Variable{std::move(r)})}));
  };
  join.join_keys = {key(ast::BinaryOperator::Equal, "zzz", "c.age")};
  OperatorContext op(context_);
  // LogicalOperator(join) copies the join, so a later change of join_keys takes effect with the
  // next call.
  auto r = map_join(planner::LogicalOperator(join), {}, op);
  ASSERT_FALSE(r.has_value());
  // rfind with start 0 can match only at the very beginning, so this is a prefix test; the rest of
  // the message is left open.
  EXPECT_EQ(r.error().to_string().rfind("Join key BinaryOp(Equal, Variable(\"zzz\")", 0), 0u) << r.error().to_string();
  join.join_keys = {key(ast::BinaryOperator::LessThan, "b.age", "c.age")};
  r = map_join(planner::LogicalOperator(join), {}, op);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string().rfind("Join key is not an equality: ", 0), 0u);
  // The operands are swapped: c.age belongs to the right input but stands on the left of the
  // equality. The join must assign them by side, and the output still lists b's columns first.
  join.join_keys = {key(ast::BinaryOperator::Equal, "c.age", "b.age")};
  r = map_join(planner::LogicalOperator(join), {}, op);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)[0].field_names(), (Lines{"b.id", "b.name", "b.age", "b.flag", "b._id", "c.id", "c.name", "c.age",
                                           "c.flag", "c._id"}));
}

// A key operand's reads go to the columns of each chunk's own layout: the
// chunks of one side (and the probe chunks of a streamed join, one slot
// kept across them) may come with their columns in another order.
TEST(JoinKeyColumns, OperandReadsFollowEachChunkLayout) {
  const ExpressionEvaluator evaluator{make_function_registry(), nullptr, nullptr, nullptr, nullptr};
  using E = ast::Expression;
  // The tree is a.x + k: one operand is a property access and the other a plain variable, and both
  // have to find their column by name.
  const auto bound_sum = tolv::testing::bound_tree(E(E::BinaryOp{
      ast::BinaryOperator::Add, ast::Box<E>(E(E::PropertyAccess{ast::Box<E>(var("a")), "x"})), ast::Box<E>(var("k"))}));
  const binder::BoundExpr& sum = *bound_sum;
  const DataChunk first = chunk_of({ints({1, 2}), ints({10, 20})}, {"a.x", "k"});
  const DataChunk swapped = chunk_of({ints({30, 40}), ints({3, 4})}, {"k", "a.x"});
  // Read with the positions of `first`, this row would give 9 + 50 = 59 instead of 5 + 50 = 55.
  const DataChunk wider = chunk_of({ints({9}), ints({50}), ints({5})}, {"b", "k", "a.x"});
  const auto values = [](const std::shared_ptr<arrow::Array>& array) {
    std::vector<Value> out;
    for (int64_t r = 0; r < array->length(); ++r) out.push_back(cell_value(*array, r));
    return texts(out);
  };
  auto whole = evaluate_whole_column(sum, {first, swapped, first, wider}, evaluator);
  ASSERT_TRUE(whole) << whole.error().to_string();
  EXPECT_EQ(values(*whole), texts(ints({11, 22, 33, 44, 11, 22, 55})));
  // Declared outside the loop so that one slot serves all the chunks in turn, as in a streamed
  // join.
  ReferenceSlot slot;
  // `wider` has its operands in columns 2 and 1. Going back to `first`, which has just columns 0
  // and 1, works only if the positions are looked up again.
  for (const auto& [chunk, expected] : {std::pair{&first, ints({11, 22})}, std::pair{&swapped, ints({33, 44})},
                                        std::pair{&wider, ints({55})}, std::pair{&first, ints({11, 22})}}) {
    auto piece = evaluate_whole_column(sum, {*chunk}, evaluator, &slot);
    ASSERT_TRUE(piece) << piece.error().to_string();
    EXPECT_EQ(values(*piece), texts(expected)) << fmt::format("{}", fmt::join(chunk->field_names(), ","));
  }
}

}  // namespace join_test
}  // namespace tolv::processor::testing
