// DELETE, DETACH DELETE and SET over rows that name their target variable.
#include "core/processor/plan_fields.h"
#include "core/processor/write/set_rows.h"
#include "tests/cpp/processor/chunk_fixture.h"
#include "tests/cpp/processor/write/write_fixture.h"

namespace tolv::processor::testing {
namespace delete_set_test {

using Strings = std::vector<std::string>;

class DeleteSetTest : public WriteTest {
 protected:
  // Person 0 (id 1, ann), 1 (id 2, bob), 2 (id 3, cy); KNOWS 0->1, 1->2.
  void SetUp() override {
    ASSERT_TRUE(statement("CREATE (:Person {id: 1, name: 'ann', age: 30})"));
    ASSERT_TRUE(statement("CREATE (:Person {id: 2, name: 'bob', age: 40})"));
    ASSERT_TRUE(statement("CREATE (:Person {id: 3, name: 'cy', age: 50})"));
    auto knows = registry_->rel_table_mut(2);
    ASSERT_TRUE((*knows)->insert_edge(0, 1, {Value::int64(2000)}));
    ASSERT_TRUE((*knows)->insert_edge(1, 2, {Value::int64(2001)}));
    context_.undo_log->entries.clear();
    context_.wal_records->take();
  }
  static planner::LogicalDelete delete_of(std::string variable, bool detach) {
    planner::LogicalDelete d;
    d.table_name = "Person";
    d.table_id = 0;
    d.is_node = true;
    d.detach = detach;
    d.variable = std::move(variable);
    return d;
  }
};

// The rows SET and MERGE give carry the input's columns by name, read in
// each input chunk at the position its own layout has (columns in another
// order, one more column, the first layout again).
TEST(WrittenRowsAssembly, InputColumnsFollowEachChunkLayout) {
  const std::vector<DataChunk> input{chunk_of({ints({1, 2}), ints({10, 20})}, {"a", "b"}),
                                     chunk_of({ints({30}), ints({3})}, {"b", "a"}),
                                     chunk_of({ints({4, 5}), ints({40, 50}), ints({400, 500})}, {"a", "b", "c"}),
                                     chunk_of({ints({6}), ints({60})}, {"a", "b"})};
  const write::Positions rows{{0, 0}, {1, 0}, {2, 1}, {3, 0}, {0, 1}};
  DataChunk target = chunk_of({ints({0, 0, 0, 0, 0})}, {"n.x"});
  write::append_input_columns(target, input, rows, write::result_skip);
  ASSERT_EQ(target.field_names(), (std::vector<std::string>{"n.x", "a", "b", "c"}));
  const std::vector<DataChunk> out{target};
  EXPECT_EQ(column_of(out, 1), ints({1, 3, 5, 6, 2}));
  EXPECT_EQ(column_of(out, 2), ints({10, 30, 50, 60, 20}));
  EXPECT_EQ(column_of(out, 3), (std::vector<Value>{Value(), Value(), Value::int64(500), Value(), Value()}));
}

// Carried columns the plan placed are taken at their positions; a position
// past the input's columns falls back to the names; check mode names the
// first column the name lookup finds elsewhere.
TEST(WrittenRowsAssembly, PlacedCarriedColumnsAreTakenAtTheirPositions) {
  const bool was_checked = plan_fields_checked();
  const std::vector<DataChunk> input{chunk_of({ints({1, 2}), ints({7, 8}), ints({10, 20})}, {"x", "n.k", "y"}),
                                     chunk_of({ints({3}), ints({9}), ints({30})}, {"x", "n.k", "y"})};
  const write::Positions rows{{1, 0}, {0, 1}};
  const write::SkipRule skip = [](const std::string& name, const std::vector<std::string>& existing) {
    return name.starts_with("n.") || std::find(existing.begin(), existing.end(), name) != existing.end();
  };
  struct Case {
    std::optional<std::vector<std::uint32_t>> placed;
    bool checked;
    std::string error;  // "" when the columns are appended
    std::vector<std::string> names;
    std::vector<Value> first;  // the first appended column
  };
  const std::vector<Case> cases = {
      {std::vector<std::uint32_t>{0, 2}, true, "", {"n._id", "x", "y"}, ints({3, 2})},
      {std::nullopt, true, "", {"n._id", "x", "y"}, ints({3, 2})},
      // Not foreseen: by name.
      {std::vector<std::uint32_t>{0, 5}, true, "", {"n._id", "x", "y"}, ints({3, 2})},
      // Off check mode a wrong position is what is read.
      {std::vector<std::uint32_t>{2, 0}, false, "", {"n._id", "y", "x"}, ints({30, 20})},
      {std::vector<std::uint32_t>{2, 0}, true,
       "Internal error: the carried column x of SET is placed at column 2 where the input has [x, n.k, y]", {}, {}},
      {std::vector<std::uint32_t>{0}, true,
       "Internal error: the carried column y of SET is placed at no column where the input has [x, n.k, y]", {}, {}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    set_plan_fields_checked(c.checked);
    DataChunk target = chunk_of({ints({0, 1})}, {"n._id"});
    const auto wrong = write::append_carried_columns(target, input, rows, skip, c.placed, "SET");
    EXPECT_EQ(wrong.value_or(""), c.error) << i;
    if (!c.error.empty()) continue;
    EXPECT_EQ(target.field_names(), c.names) << i;
    EXPECT_EQ(column_of({target}, 1), c.first) << i;
  }
  set_plan_fields_checked(was_checked);
}

TEST_F(DeleteSetTest, DetachDeleteTakesTheNamedVariable) {
  // a = 0, b = 2: b (cy) goes with its edge; a stays.
  auto out = op(delete_of("b", true), {int_chunk({"a._id", "b._id"}, {{0}, {2}})});
  ASSERT_TRUE(out) << out.error().to_string();
  // The deleted id first, then the input row (a later target and a RETURN
  // still read their variables).
  EXPECT_EQ(chunk_to_rows(out->front()), (std::vector<Row>{{Value::int64(2), Value::int64(0), Value::int64(2)}}));
  EXPECT_EQ(out->front().field_names(), (std::vector<std::string>{"", "a._id", "b._id"}));
  EXPECT_EQ(node_rows(0).size(), 2u);
  EXPECT_EQ(node_rows(0).front(), "0:Int64(1)|String(\"ann\")|Int64(30)|Null");
  EXPECT_EQ(edges(2), Strings{"0:0->1"});
  EXPECT_EQ(context_.wal_records->size(), 2u) << "one edge delete, one node delete";
  // Rollback restores the node and its edge.
  undo();
  EXPECT_EQ(node_rows(0).size(), 3u);
  EXPECT_EQ(edges(2), (Strings{"0:0->1", "1:1->2"}));
}

TEST_F(DeleteSetTest, DeleteRefusals) {
  auto attached = op(delete_of("n", false), {int_chunk({"n._id"}, {{2, 0}})});
  ASSERT_FALSE(attached);
  EXPECT_EQ(attached.error().to_string(), "Cannot delete node 2 because it has incident edges (use DETACH DELETE)");
  EXPECT_EQ(node_rows(0).size(), 3u);
  auto missing = op(delete_of("n", true), {int_chunk({"m._id"}, {{0}})});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "DELETE: input has no column 'n._id' (fields: [\"m._id\"])");
  auto beyond = op(delete_of("n", false), {int_chunk({"n._id"}, {{9}})});
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().to_string(),
            "DELETE of node 9 failed in 'Person': page: Row index 9 out of range (num_rows=3)");
  EXPECT_TRUE(context_.undo_log->entries.empty());
  // A null target deletes nothing, and its row is handed on.
  auto none = op(delete_of("n", false), {int_chunk({"n._id"}, {{std::nullopt}})});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->front().num_rows(), 1u);
  EXPECT_EQ(node_rows(0).size(), 3u);
}

TEST_F(DeleteSetTest, RelationshipDeleteIsUndone) {
  planner::LogicalDelete d;
  d.table_name = "KNOWS";
  d.table_id = 2;
  d.variable = "r";
  ASSERT_TRUE(op(d, {int_chunk({"r._id"}, {{1}})}));
  EXPECT_EQ(edges(2), Strings{"0:0->1"});
  undo();
  EXPECT_EQ(edges(2), (Strings{"0:0->1", "1:1->2"}));
  EXPECT_EQ((*registry_->rel_table(2))->edge_properties(1), std::vector<Value>{Value::int64(2001)});
}

planner::LogicalSetItem item(std::string column, size_t idx, binder::BoundExprHandle value) {
  return planner::LogicalSetItem{idx, std::move(column), std::move(value)};
}

TEST_F(DeleteSetTest, SetReadsOtherVariablesAndSwaps) {
  planner::LogicalSet set;
  set.table_name = "Person";
  set.table_id = 0;
  set.is_node = true;
  set.variable = "n";
  // n.name = m.name (m's column has the target's property name) and
  // n.age = n.age + 1.
  set.items.push_back(item("name", 1, bound_property("m", "name")));
  set.items.push_back(item("age", 2,
                           bound_binary(binder::BinaryOperator::Add, bound_property("n", "age"),
                                        bound_constant(Value::int64(1), LogicalType::Int64))));
  DataChunk input = int_chunk({"n._id", "m._id"}, {{0, 1}, {2, 2}});
  {
    // m.name beside the ids, as a scan of m would carry it.
    std::vector<Value> names{Value::string("zed"), Value::string("zed")};
    auto columns = input.columns();
    auto types = input.column_types();
    auto built = values_to_column(names);
    columns.push_back(built.array);
    types.push_back(built.type);
    DataChunk with(std::move(columns), std::move(types));
    with.set_field_names({"n._id", "m._id", "m.name"});
    input = std::move(with);
  }
  auto out = op(set, {input});
  ASSERT_TRUE(out) << out.error().to_string();
  // Each variable keeps its own names: n's columns after the writes, then
  // m's id and name (a bare "name" would shadow m.name).
  EXPECT_EQ(out->front().field_names(),
            (Strings{"", "n.id", "n.name", "n.age", "n.flag", "n._id", "m._id", "m.name"}));
  EXPECT_EQ(node_rows(0), (Strings{"0:Int64(1)|String(\"zed\")|Int64(31)|Null",
                                   "1:Int64(2)|String(\"zed\")|Int64(41)|Null",
                                   "2:Int64(3)|String(\"cy\")|Int64(50)|Null"}));
  EXPECT_EQ(chunk_to_rows(out->front()).front().front(), Value::int64(4));
  const auto written = context_.written_rows();
  EXPECT_EQ(std::vector<WrittenRow>(written.end() - 2, written.end()), (std::vector<WrittenRow>{{0, 0}, {0, 1}}));
  undo();
  EXPECT_EQ(node_rows(0).front(), "0:Int64(1)|String(\"ann\")|Int64(30)|Null");
}

// SET and DELETE read their targets' ids from "n._id" at the place each
// input chunk's own layout has it.
TEST_F(DeleteSetTest, TargetIdsFollowEachChunkLayout) {
  planner::LogicalSet set;
  set.table_name = "Person";
  set.table_id = 0;
  set.is_node = true;
  set.variable = "n";
  set.items.push_back(item("age", 2, bound_constant(Value::int64(7), LogicalType::Int64)));
  auto out = op(set, {int_chunk({"n._id", "m._id"}, {{0}, {2}}), int_chunk({"m._id", "n._id"}, {{0}, {1}})});
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(node_rows(0), (Strings{"0:Int64(1)|String(\"ann\")|Int64(7)|Null", "1:Int64(2)|String(\"bob\")|Int64(7)|Null",
                                   "2:Int64(3)|String(\"cy\")|Int64(50)|Null"}));
  auto deleted = op(delete_of("n", true), {int_chunk({"n._id", "m._id"}, {{0}, {2}}), int_chunk({"m._id", "n._id"}, {{0}, {1}})});
  ASSERT_TRUE(deleted) << deleted.error().to_string();
  EXPECT_EQ(node_rows(0), (Strings{"2:Int64(3)|String(\"cy\")|Int64(50)|Null"}));
}

// A SET that found no target wrote nothing: its count of 0 is no row of
// the table (a later commit checks written rows for conflicts), and rows
// whose target is Null add none either.
TEST_F(DeleteSetTest, SetRecordsOnlyTheRowsItWrote) {
  planner::LogicalSet set;
  set.table_name = "Person";
  set.table_id = 0;
  set.is_node = true;
  set.variable = "n";
  set.emit_count = true;
  set.items.push_back(item("age", 2, bound_constant(Value::int64(7), LogicalType::Int64)));
  const size_t before = context_.written_rows().size();
  auto none = op(set, {});
  ASSERT_TRUE(none) << none.error().to_string();
  EXPECT_EQ(context_.written_rows().size(), before);
  const size_t mid = context_.written_rows().size();
  auto some = op(set, {int_chunk({"m._id", "n._id"}, {{0, 1}, {std::nullopt, 2}})});
  ASSERT_TRUE(some) << some.error().to_string();
  const auto all = context_.written_rows();
  EXPECT_EQ(std::vector<WrittenRow>(all.begin() + static_cast<std::ptrdiff_t>(mid), all.end()),
            (std::vector<WrittenRow>{{0, 2}}));
}

TEST_F(DeleteSetTest, SetCoercesOrRefusesBeforeWriting) {
  planner::LogicalSet set;
  set.table_name = "Person";
  set.table_id = 0;
  set.is_node = true;
  set.variable = "n";
  set.items.push_back(item("name", 1, bound_constant(Value::string("x"), LogicalType::String)));
  set.items.push_back(item("age", 2, bound_constant(Value::float64(2.5), LogicalType::Double)));
  auto out = op(set, {int_chunk({"n._id"}, {{0}})});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().to_string(), "Cannot write Double value Double(2.5) into column 'age' of type Int64");
  EXPECT_EQ(node_rows(0).front(), "0:Int64(1)|String(\"ann\")|Int64(30)|Null");
  set.items.pop_back();
  set.items.push_back(item("age", 2, bound_constant(Value::float64(2.0), LogicalType::Double)));
  ASSERT_TRUE(op(set, {int_chunk({"n._id"}, {{0}})}));
  EXPECT_EQ(node_rows(0).front(), "0:Int64(1)|String(\"x\")|Int64(2)|Null");
}

// A target id column the plan placed is taken at its position, whatever
// the names say; check mode compares it with the name lookup once per
// input layout. A position beyond the chunk's columns is looked up.
TEST_F(DeleteSetTest, PlacedTargetIdsAreTakenAtTheirPositionAndCheckedAgainstTheNames) {
  struct Case {
    bool set;              // a SET of age, else a DETACH DELETE
    std::uint32_t placed;  // of "n._id" among [m._id, n._id]
    bool checked;
    std::string result;  // the Person rows after, or the error
  };
  const std::string misplaced = "Internal error: the id column n._id is placed at column 0 where the input has [m._id, n._id]";
  const std::vector<Case> cases = {
      {true, 1, true, "0:30 1:40 2:7"},
      {true, 0, false, "0:7 1:40 2:50"},
      {true, 0, true, misplaced},
      {true, 5, true, "0:30 1:40 2:7"},
      {false, 1, true, "0:30 1:40"},
      {false, 0, false, "1:40 2:50"},
      {false, 0, true, misplaced},
  };
  const bool was = plan_fields_checked();
  for (const Case& c : cases) {
    set_plan_fields_checked(c.checked);
    planner::LogicalOperator write{delete_of("n", true)};
    if (c.set) {
      planner::LogicalSet set;
      set.table_name = "Person";
      set.is_node = true;
      set.variable = "n";
      set.items.push_back(item("age", 2, bound_constant(Value::int64(7), LogicalType::Int64)));
      set.id_position = c.placed;
      write = planner::LogicalOperator{std::move(set)};
    } else {
      write.as<planner::LogicalDelete>()->id_position = c.placed;
    }
    auto out = op(write, {int_chunk({"m._id", "n._id"}, {{0}, {2}})});
    std::string result;
    if (!out) result = out.error().to_string();
    for (const std::string& row : out ? node_rows(0) : Strings{}) {
      // "0:Int64(1)|..|Int64(30)|Null" as "0:30".
      const auto age = row.rfind("|Int64(");
      result += (result.empty() ? "" : " ") + row.substr(0, row.find(':') + 1) +
                row.substr(age + 7, row.find(')', age) - age - 7);
    }
    EXPECT_EQ(result, c.result) << c.set << " " << c.placed << " " << c.checked;
    undo();
  }
  set_plan_fields_checked(was);
}

// The rows a SET records as written are read from its own output's
// "{v}._id", at the position the plan placed (whatever the names say) or,
// past the output's columns, by name; check mode compares the placed
// column with the name lookup.
TEST_F(DeleteSetTest, WrittenRowsAreTakenAtThePlacedColumnAndCheckedAgainstTheNames) {
  struct Case {
    std::uint32_t placed;  // of "n._id" in [, n.id, n.name, n.age, n.flag, n._id, m._id]
    bool checked;
    std::string written;  // the rows recorded, or the error
  };
  const std::vector<Case> cases = {
      {5, true, "0:2"},
      {6, false, "0:0"},
      {6, true,
       "Internal error: the written rows' column n._id is placed at column 6 where the output has [, n.id, n.name, "
       "n.age, n.flag, n._id, m._id]"},
      {9, true, "0:2"},
  };
  const bool was = plan_fields_checked();
  for (const Case& c : cases) {
    set_plan_fields_checked(c.checked);
    planner::LogicalSet set;
    set.table_name = "Person";
    set.is_node = true;
    set.variable = "n";
    set.items.push_back(item("age", 2, bound_constant(Value::int64(7), LogicalType::Int64)));
    set.written_id_position = c.placed;
    const size_t before = context_.written_rows().size();
    auto out = op(planner::LogicalOperator{std::move(set)}, {int_chunk({"m._id", "n._id"}, {{0}, {2}})});
    std::string written = out ? "" : out.error().to_string();
    const auto all = context_.written_rows();
    for (size_t k = before; out && k < all.size(); ++k) {
      written += (written.empty() ? "" : " ") + std::to_string(all[k].first) + ":" + std::to_string(all[k].second);
    }
    EXPECT_EQ(written, c.written) << c.placed << " " << c.checked;
    undo();
  }
  set_plan_fields_checked(was);
}

}  // namespace delete_set_test
}  // namespace tolv::processor::testing

namespace tolv::processor::testing {
namespace delete_set_test {

using Strings = std::vector<std::string>;

// Through whole statements: the target is the named variable's "_id".
class MatchWriteTest : public WriteTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(statement("UNWIND [1, 2, 3] AS x CREATE (:Person {id: x, age: x * 10})"));
    auto knows = registry_->rel_table_mut(2);
    ASSERT_TRUE((*knows)->insert_edge(0, 2, {Value::int64(1)}));
  }
};

TEST_F(MatchWriteTest, DetachDeleteOfTheSecondVariable) {
  auto out = statement("MATCH (a:Person), (b:Person) WHERE a.id = 1 AND b.id = 3 DETACH DELETE b");
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(node_rows(0), (Strings{"0:Int64(1)|Null|Int64(10)|Null", "1:Int64(2)|Null|Int64(20)|Null"}));
  EXPECT_EQ(edges(2), Strings{});
}

TEST_F(MatchWriteTest, DeleteWithEdgesIsRefusedWhole) {
  EXPECT_EQ(error_of_statement("MATCH (n:Person) DELETE n"),
            "Cannot delete node 0 because it has incident edges (use DETACH DELETE)");
  EXPECT_EQ(node_rows(0).size(), 3u);
}

TEST_F(MatchWriteTest, SetThroughAStatement) {
  auto out = statement("MATCH (n:Person) WHERE n.id > 1 SET n.age = n.age + 1");
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(node_rows(0), (Strings{"0:Int64(1)|Null|Int64(10)|Null", "1:Int64(2)|Null|Int64(21)|Null",
                                   "2:Int64(3)|Null|Int64(31)|Null"}));
}

}  // namespace delete_set_test
}  // namespace tolv::processor::testing
