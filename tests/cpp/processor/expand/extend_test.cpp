#include <gtest/gtest.h>

#include <arrow/api.h>

#include "core/processor/expand/extend.h"
#include "core/processor/expand/map_expand.h"
#include "core/processor/plan_executor.h"
#include "tests/cpp/processor/graph_fixture.h"

namespace tolv::processor::testing {
namespace extend_test {

using ast::Direction;

// Person: 0 ann, 1 bob, 2 cy. Knows: 0->1 (since 2001), 1->1 self-loop
// (2002), 0->7 (an endpoint beyond the table, 2003).
class ExtendTest : public GraphTest {
 protected:
  void SetUp() override {
    person_ = node_table("Person", {{Value::string("ann")}, {Value::string("bob")}, {Value::string("cy")}});
    knows_ = rel_table("Knows", person_, person_, {storage_column("since", LogicalType::Int64)},
                       {{0, 1}, {1, 1}, {0, 7}}, {{Value::int64(2001)}, {Value::int64(2002)}, {Value::int64(2003)}});
  }
  planner::LogicalExtend extend(Direction d, std::string rel_var = "r") {
    return {"Knows", knows_, std::move(rel_var), "a", d, "b", "Person", person_, 0};
  }
  planner::LogicalOptionalExtend optional_extend(Direction d, std::string dst_var = "") {
    return {{}, "Knows", knows_, "r", "a", std::move(dst_var), d, 0};
  }
  uint64_t person_ = 0;
  uint64_t knows_ = 0;
  static DataChunk sources(std::vector<Value> ids) {
    return chunk_of({ids, std::vector<Value>(ids.size(), Value::string("x"))}, {"a._id"});
  }
};

TEST_F(ExtendTest, ColumnsAndRowsPerDirection) {
  auto out = execute_extend(extend(Direction::LeftToRight), *tables_, {sources({Value::int64(0)})});
  ASSERT_TRUE(out) << out.error().to_string();
  ASSERT_EQ(out->size(), 1u);
  EXPECT_EQ((*out)[0].field_names(),
            (std::vector<std::string>{"a._id", "field_1", "r.since", "r._id", "b.name", "b._id"}));
  // 0->7 is dropped: the destination table holds no row 7.
  EXPECT_EQ(texts(named_column(*out, "b.name")), "String(\"bob\")");
  EXPECT_EQ(texts(named_column(*out, "r.since")), "Int64(2001)");
  EXPECT_EQ(texts(named_column(*out, "r._id")), "Int64(0)");

  out = execute_extend(extend(Direction::RightToLeft), *tables_, {sources({Value::int64(1)})});
  ASSERT_TRUE(out);
  EXPECT_EQ(texts(named_column(*out, "b._id")), "Int64(0), Int64(1)");
}

TEST_F(ExtendTest, BothListsASelfLoopTwiceOptionalExtendOnce) {
  auto out = execute_extend(extend(Direction::Both), *tables_, {sources({Value::int64(1)})});
  ASSERT_TRUE(out);
  // Forward list (self-loop), then backward list (0->1, self-loop).
  EXPECT_EQ(texts(named_column(*out, "r._id")), "Int64(1), Int64(0), Int64(1)");

  planner::LogicalOptionalExtend opt = optional_extend(Direction::Both);
  out = execute_optional_extend(opt, *tables_, {sources({Value::int64(1)})});
  ASSERT_TRUE(out);
  EXPECT_EQ(texts(named_column(*out, "r._id")), "Int64(1), Int64(0)");
}

// With a demand only the read columns are built; a step nothing reads
// hands on row counts alone.
TEST_F(ExtendTest, DemandNarrowsColumnsAndCountsWhenNothingIsRead) {
  ColumnDemand demand;
  demand.everything = false;
  demand.names = {"b.name", "field_1"};
  auto out = execute_extend(extend(Direction::Both), *tables_, {sources({Value::int64(0), Value::int64(1)})}, nullptr,
                            &demand);
  ASSERT_TRUE(out) << out.error().to_string();
  ASSERT_EQ(out->size(), 1u);
  // "field_1" has no ".": kept like every bare name; "a._id" is not read.
  EXPECT_EQ((*out)[0].field_names(), (std::vector<std::string>{"field_1", "b.name"}));
  EXPECT_EQ(texts(named_column(*out, "b.name")), "String(\"bob\"), String(\"bob\"), String(\"ann\"), String(\"bob\")");

  demand.names.clear();
  auto counted = execute_extend(extend(Direction::Both), *tables_,
                                {chunk_of({{Value::int64(0), Value::int64(1), Value::null()}}, {"a._id"})}, nullptr,
                                &demand);
  ASSERT_TRUE(counted) << counted.error().to_string();
  ASSERT_EQ(counted->size(), 1u);
  EXPECT_EQ((*counted)[0].num_columns(), 0u);
  EXPECT_EQ((*counted)[0].num_rows(), 4u);  // the same rows as above, uncopied
}

TEST_F(ExtendTest, NullAndUnmatchedRows) {
  // Row 0: null id; row 1: cy, no edges; row 2: ann.
  std::vector<DataChunk> input{sources({Value(), Value::int64(2), Value::int64(0)})};
  auto out = execute_extend(extend(Direction::LeftToRight), *tables_, input);
  ASSERT_TRUE(out);
  EXPECT_EQ(row_counts(*out), (std::vector<uint64_t>{1}));

  planner::LogicalOptionalExtend opt = optional_extend(Direction::LeftToRight);
  out = execute_optional_extend(opt, *tables_, input);
  ASSERT_TRUE(out);
  // Every input row stays; ann has two edges (the dangling one included).
  EXPECT_EQ(texts(named_column(*out, "r._id")), "Null, Null, Int64(0), Int64(2)");
  EXPECT_EQ(texts(named_column(*out, "r.since")), "Null, Null, Int64(2001), Int64(2003)");
}

TEST_F(ExtendTest, NoMatchKeepsColumnNames) {
  // A chunk without a match still names every column, so later operators
  // find them; a later chunk is still expanded.
  auto out = execute_extend(extend(Direction::LeftToRight), *tables_,
                            {sources({Value::int64(2)}), sources({Value::int64(0)})});
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 2u);
  EXPECT_EQ((*out)[0].num_rows(), 0u);
  EXPECT_TRUE((*out)[0].find_field("b._id").has_value());
  EXPECT_EQ((*out)[1].num_rows(), 1u);
}

TEST_F(ExtendTest, InputWithoutRowsGivesTheStepColumns) {
  // An earlier operator that found nothing: the step still names every
  // column it adds (its own typed by their declared types), so the
  // operators after it find them; no chunk at all gives nothing.
  std::vector<DataChunk> empty{DataChunk(), chunk_of({{}, {}}, {"a.name", "a._id"})};
  auto out = execute_extend(extend(Direction::LeftToRight), *tables_, empty);
  ASSERT_TRUE(out) << out.error().to_string();
  ASSERT_EQ(out->size(), 1u);
  EXPECT_EQ(out->front().num_rows(), 0u);
  EXPECT_EQ(out->front().field_names(),
            (std::vector<std::string>{"a.name", "a._id", "r.since", "r._id", "b.name", "b._id"}));
  EXPECT_EQ(out->front().column(4)->type_id(), arrow::Type::STRING);

  planner::LogicalOptionalExtend opt = optional_extend(Direction::LeftToRight);
  out = execute_optional_extend(opt, *tables_, empty);
  ASSERT_TRUE(out) << out.error().to_string();
  ASSERT_EQ(out->size(), 1u);
  EXPECT_EQ(out->front().num_rows(), 0u);
  EXPECT_EQ(out->front().field_names(), (std::vector<std::string>{"a.name", "a._id", "r.since", "r._id"}));

  auto none = execute_extend(extend(Direction::LeftToRight), *tables_, {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(ExtendTest, Errors) {
  // Ids that no table holds.
  planner::LogicalExtend missing{"Nope", 99, "r", "a", Direction::LeftToRight, "b", "Person", person_, 0};

  struct Case {
    planner::LogicalExtend op;
    DataChunk input;
    std::string error;
  };
  const std::vector<Case> cases = {
      {missing, sources({Value::int64(0)}), "Rel table Nope not found"},
      {{"Knows", knows_, "r", "a", Direction::LeftToRight, "b", "Ghost", 98, 0}, sources({Value::int64(0)}),
       "Node table Ghost not found"},
      {extend(Direction::LeftToRight), chunk_of({ints({0})}, {"x\"y"}),
       "Bound node variable a not found in Extend input. Available fields: [\"x\\\"y\"]"},
  };
  for (const auto& c : cases) {
    auto r = execute_extend(c.op, *tables_, {c.input});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.error);
  }
  planner::LogicalOptionalExtend opt = optional_extend(Direction::LeftToRight);
  auto r = execute_optional_extend(opt, *tables_, {chunk_of({ints({0})}, {"z"})});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Node variable a not found in OptionalExtend input. Available fields: [\"z\"]");
}

TEST_F(ExtendTest, OptionalExtendWithBoundDestination) {
  planner::LogicalOptionalExtend opt = optional_extend(Direction::Both, "b");
  auto input = chunk_of({ints({1, 0, 2}), ints({0, 1, 0})}, {"a._id", "b._id"});
  auto out = execute_optional_extend(opt, *tables_, {input});
  ASSERT_TRUE(out);
  // 1-0 only through the backward list; 0-1 forward; 2-0 none.
  EXPECT_EQ(texts(named_column(*out, "r._id")), "Int64(0), Int64(0), Null");
}

TEST_F(ExtendTest, ThroughTheExecutorRecordsNoWrites) {
  ExecutionContext context(make_function_registry(), tables_, nullptr);
  std::vector<planner::LogicalOperator> plan{planner::LogicalOperator(extend(Direction::LeftToRight))};
  // The start-of-plan chunk has no id column.
  auto r = execute_plan(context, plan);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Bound node variable a not found in Extend input. Available fields: []");

  OperatorContext op(context);
  auto out = map_expand(planner::LogicalOperator(extend(Direction::LeftToRight)), {sources({Value::int64(0)})}, op);
  ASSERT_TRUE(out);
  EXPECT_TRUE(op.written_rows.empty());

  ExecutionContext bare(make_function_registry(), nullptr, nullptr);
  OperatorContext none(bare);
  auto refused = map_expand(planner::LogicalOperator(extend(Direction::LeftToRight)), {}, none);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "No table catalog available for Extend");
}

// A pipeline's Extend hands each chunk on in pieces of at most the piece
// size, a hub's list cut too, with the rows and order of one whole run;
// a chunk without a match still gives its columns.
TEST_F(ExtendTest, StreamCutsMatchesIntoBoundedPieces) {
  const uint64_t hub = rel_table("Hub", person_, person_, {storage_column("w", LogicalType::Int64)},
                                 {{2, 0}, {2, 1}, {2, 2}, {1, 2}, {2, 1}, {2, 0}},
                                 {{Value::int64(10)}, {Value::int64(11)}, {Value::int64(12)}, {Value::int64(13)},
                                  {Value::int64(14)}, {Value::int64(15)}});
  const planner::LogicalExtend op{"Hub", hub, "r", "a", Direction::Both, "b", "Person", person_, 0};
  const DataChunk input = sources({Value::int64(2), Value::int64(0), Value::int64(1)});
  auto whole = execute_extend(op, *tables_, {input});
  ASSERT_TRUE(whole) << whole.error().to_string();

  auto stream = ExtendStream::open(op, *tables_, nullptr, nullptr, nullptr, 2);
  ASSERT_TRUE(stream) << stream.error().to_string();
  std::vector<DataChunk> pieces;
  const auto keep = [&](DataChunk c) -> ExecResult<void> {
    pieces.push_back(std::move(c));
    return {};
  };
  ASSERT_TRUE(stream->run(input, keep));
  std::vector<uint64_t> sizes;
  for (const DataChunk& c : pieces) sizes.push_back(c.num_rows());
  // Twelve matches (a=2: five forward, two backward), cut in twos.
  EXPECT_EQ(sizes, (std::vector<uint64_t>{2, 2, 2, 2, 2, 2}));
  for (const std::string column : {"a._id", "r.w", "r._id", "b.name", "b._id"}) {
    EXPECT_EQ(texts(named_column(pieces, column)), texts(named_column(*whole, column))) << column;
  }
  EXPECT_EQ(pieces.front().field_names(), whole->front().field_names());

  pieces.clear();
  ASSERT_TRUE(stream->run(sources({Value::int64(9)}), keep));
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0].num_rows(), 0u);
  EXPECT_EQ(pieces[0].field_names(), whole->front().field_names());
}

// One stream over input chunks whose columns come in other orders and
// numbers: the bound node's id and the carried columns are found for each
// chunk's layout, as separate runs find them.
TEST_F(ExtendTest, StreamFollowsEachInputLayout) {
  const planner::LogicalExtend op = extend(Direction::LeftToRight);
  auto stream = ExtendStream::open(op, *tables_, nullptr, nullptr, nullptr, 1000);
  ASSERT_TRUE(stream) << stream.error().to_string();
  const DataChunk first = chunk_of({ints({0, 1}), {Value::string("p"), Value::string("q")}}, {"a._id", "t"});
  const DataChunk moved = chunk_of({{Value::string("s")}, ints({9}), ints({1})}, {"t", "u", "a._id"});
  for (const DataChunk* input : {&first, &moved, &first}) {
    std::vector<DataChunk> pieces;
    ASSERT_TRUE(stream->run(*input, [&](DataChunk c) -> ExecResult<void> {
      pieces.push_back(std::move(c));
      return {};
    }));
    auto whole = execute_extend(op, *tables_, {*input});
    ASSERT_TRUE(whole) << whole.error().to_string();
    ASSERT_FALSE(pieces.empty());
    EXPECT_EQ(pieces.front().field_names(), whole->front().field_names());
    for (const std::string& column : whole->front().field_names()) {
      EXPECT_EQ(texts(named_column(pieces, column)), texts(named_column(*whole, column))) << column;
    }
  }
}

// A pipeline's OptionalExtend: any cut of the input and any piece size give
// the rows of one whole run in order (matches, then a padded row for a
// node without any), a hub's list cut too, no piece over the piece size.
TEST_F(ExtendTest, OptionalStreamOverRandomPiecesGivesTheWholeRun) {
  const uint64_t hub = rel_table("Hub", person_, person_, {storage_column("w", LogicalType::Int64)},
                                 {{2, 0}, {2, 1}, {2, 2}, {1, 2}, {2, 1}, {2, 0}},
                                 {{Value::int64(10)}, {Value::int64(11)}, {Value::int64(12)}, {Value::int64(13)},
                                  {Value::int64(14)}, {Value::int64(15)}});
  const std::vector<Value> ids{Value::int64(2), Value::int64(0), Value(), Value::int64(1),
                               Value::int64(2), Value::int64(9), Value::int64(1), Value::int64(2)};
  const std::vector<Value> ends{Value::int64(1), Value::int64(2), Value::int64(0), Value::int64(2),
                                Value(),         Value::int64(0), Value::int64(1), Value::int64(0)};
  const DataChunk input = chunk_of({ids, ends}, {"a._id", "b._id"});
  for (const std::string dst : {"", "b"}) {
    for (const Direction d : {Direction::LeftToRight, Direction::RightToLeft, Direction::Both}) {
      const planner::LogicalOptionalExtend op{{}, "Hub", hub, "r", "a", dst, d, 0};
      auto whole = execute_optional_extend(op, *tables_, {input});
      ASSERT_TRUE(whole) << whole.error().to_string();
      for (const uint64_t piece : {1u, 2u, 3u, 64u}) {
        for (const uint32_t seed : {1u, 2u, 3u}) {
          auto stream = OptionalExtendStream::open(op, *tables_, nullptr, piece);
          ASSERT_TRUE(stream) << stream.error().to_string();
          std::vector<DataChunk> pieces;
          for (const DataChunk& part : random_pieces(input, seed)) {
            ASSERT_TRUE(stream->run(part, [&](DataChunk c) -> ExecResult<void> {
              EXPECT_LE(c.num_rows(), piece);
              pieces.push_back(std::move(c));
              return {};
            }));
          }
          EXPECT_EQ(columns_text(pieces), columns_text(*whole)) << "dst '" << dst << "' piece " << piece;
        }
      }
    }
  }
}

}  // namespace extend_test
}  // namespace tolv::processor::testing
