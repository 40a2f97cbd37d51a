// A node scan builds only the columns the rest of its plan reads, and the
// results stay those of a scan that builds every column.
#include <fmt/format.h>

#include "core/common/task_system.h"
#include "core/processor/column_demand.h"
#include "core/processor/plan_shapes.h"
#include "core/processor/row_conversions.h"
#include "core/processor/scan/scan_chunks.h"
#include "tests/cpp/bound_tree_fixture.h"
#include "tests/cpp/processor/read_ops_fixture.h"

namespace tolv::processor::testing {
namespace column_demand_test {

using planner::LogicalOperator;

// The Person columns ("id", "name", "age", "flag", "_id") the operators
// after the plan's first scan read, "*" when everything.
std::string read_columns(const planner::LogicalPlan& plan, const ColumnDemand& tail = ColumnDemand::all()) {
  for (size_t i = 0; i < plan.size(); ++i) {
    if (!plan[i].is<planner::LogicalScanNode>()) continue;
    const ColumnDemand demand = demand_after(plan, i, tail);
    if (demand.all_read()) return "*";
    std::string out;
    for (const char* c : {"id", "name", "age", "flag", "_id"}) {
      if (demand.reads("p", c)) out += out.empty() ? c : std::string(",") + c;
    }
    return out;
  }
  return "<no scan>";
}

TEST_F(ReadOpsTest, DemandListsOnlyWhatLaterOperatorsRead) {
  const std::pair<const char*, const char*> cases[] = {
      {"MATCH (p:Person) WHERE p.age > 30 RETURN count(*)", ""},
      {"MATCH (p:Person) RETURN p.name, count(*), max(p.age)", "name,age"},
      {"MATCH (p:Person) WHERE p.age > 30 RETURN p.name ORDER BY p.name", "name"},
      {"MATCH (p:Person) RETURN p.name ORDER BY p.flag", "name,flag"},
      // The variable as a whole (a node value, id()) needs every column.
      {"MATCH (p:Person) RETURN p", "id,name,age,flag,_id"},
      {"MATCH (p:Person) RETURN id(p)", "id,name,age,flag,_id"},
      // A SET reads its target's ids and what its items read, and reads
      // back from the table the target's columns it hands on.
      {"MATCH (p:Person) SET p.age = p.age + 1, p.flag = true RETURN p.name", "age,_id"},
      {"MATCH (p:Person) SET p.age = 1 RETURN p", "_id"},
      {"MATCH (p:Person) SET p.age = p.name RETURN p.age", "name,_id"},
      // Also where an operator after the SET may read everything.
      {"MATCH (p:Person) SET p.age = 1 UNWIND [1, 2] AS x RETURN p.name, x", "_id"},
      // Operators the analysis does not see through keep everything.
      {"MATCH (p:Person) UNWIND [1, 2] AS x RETURN p.name, x", "*"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(read_columns(optimized(text)), expected) << text;
  // Rows no one reads (a write without RETURN): only what the SET reads.
  const ColumnDemand nothing(false, {});
  EXPECT_EQ(read_columns(optimized("MATCH (p:Person) WHERE p.id = 1 SET p.age = 5"), nothing), "_id");
  EXPECT_EQ(read_columns(optimized("MATCH (p:Person) SET p.age = p.age + 1"), nothing), "age,_id");
  // Rows read whole: all but the target's columns.
  EXPECT_EQ(read_columns(optimized("MATCH (p:Person) SET p.age = 5"), ColumnDemand::all()), "_id");
}

// Everything but a variable's columns: only the names listed of them are
// read, and joining another demand reads what either reads.
TEST(ColumnDemandExcept, ReadsAllButTheDroppedVariablesListedColumns) {
  const auto except = [](std::vector<std::string> dropped, std::vector<std::string> names) {
    ColumnDemand d = ColumnDemand::all();
    for (const std::string& v : dropped) d.drop_variable(v);
    d.names = std::move(names);
    d.normalize();
    return d;
  };
  const auto reads = [](const ColumnDemand& d) {
    std::string out;
    for (const char* v : {"a", "b"}) {
      for (const char* c : {"x", "_id"}) out += d.reads(v, c) ? std::string(" ") + v + "." + c : "";
    }
    return out;
  };
  ColumnDemand narrow(false, {"b.x"});
  narrow.normalize();
  struct Case {
    ColumnDemand demand;
    std::string reads;
  };
  std::vector<Case> cases = {
      {except({"a"}, {"a._id"}), " a._id b.x b._id"},
      // A variable read whole is no exception; other variables' names say
      // nothing more than everything.
      {except({"a"}, {"a", "b.x"}), " a.x a._id b.x b._id"},
      {except({"a", "b"}, {"b.x"}), " b.x"},
  };
  ColumnDemand joined = except({"a", "b"}, {"a._id"});
  joined.add(except({"b"}, {}));
  joined.normalize();
  cases.push_back({joined, " a.x a._id"});
  ColumnDemand onto = narrow;
  onto.add(except({"a", "b"}, {"a.x"}));
  onto.normalize();
  cases.push_back({onto, " a.x b.x"});
  // A Star reads everything again.
  ColumnDemand star = except({"a"}, {});
  star.add_expression(binder::BoundExpr(binder::BoundExpr::Star{}));
  cases.push_back({star, " a.x a._id b.x b._id"});
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(reads(cases[i].demand), cases[i].reads) << i;
  EXPECT_TRUE(star.all_read());
  EXPECT_FALSE(joined.all_read());
}

// A relationship a SET writes and a RETURN reads whole needs no column of
// its own from the step beside its ids, but its ends' ids still.
TEST_F(ReadOpsTest, ASetRelationshipReadWholeKeepsItsEndsIds) {
  const planner::LogicalPlan plan = optimized("MATCH (p:Person)-[k:KNOWS]->(q:Person) SET k.since = 1 RETURN k");
  size_t step = plan.size();
  for (size_t i = 0; i < plan.size(); ++i) {
    if (plan[i].is<planner::LogicalExtend>()) step = i;
  }
  ASSERT_LT(step, plan.size());
  const ColumnDemand demand = demand_after(plan, step, ColumnDemand::all());
  EXPECT_TRUE(demand.reads("p", "_id") && demand.reads("q", "_id") && demand.reads("k", "_id"));
  EXPECT_FALSE(demand.reads("k", "since"));
  EXPECT_FALSE(demand.reads("q", "name"));
}

// A property read only through fields of its structs names those fields;
// a read of the property itself (or of the variable) names none.
TEST(ColumnDemandFields, FieldReadsAloneNameTheirFields) {
  using E = ast::Expression;
  const auto prop = [](E object, const char* key) {
    return E(E::PropertyAccess{ast::Box<E>(std::move(object)), key});
  };
  const auto var = [](const char* name) { return E(E::Variable{name}); };
  const auto field = [&](const char* k, const char* f) { return prop(prop(var("p"), k), f); };
  const auto fields_of = [](std::initializer_list<const E*> reads, const char* column) {
    ColumnDemand demand;
    demand.everything = false;
    for (const E* e : reads) demand.add_expression(*tolv::testing::bound_tree(*e));
    demand.normalize();
    EXPECT_TRUE(demand.reads("p", column));
    const auto fields = demand.struct_fields("p", column);
    std::string out;
    for (const std::string& f : fields.value_or(std::vector<std::string>{"*"})) out += (out.empty() ? "" : ",") + f;
    return out;
  };
  const E a = field("s", "a"), b = field("s", "b"), a_again = field("s", "a"), other = field("t", "x");
  const E whole = prop(var("p"), "s"), node = var("p");
  const E deeper = prop(field("s", "a"), "z");
  EXPECT_EQ(fields_of({&a}, "s"), "a");
  EXPECT_EQ(fields_of({&b, &a, &a_again, &other}, "s"), "a,b");
  EXPECT_EQ(fields_of({&a, &whole}, "s"), "*");
  EXPECT_EQ(fields_of({&a, &node}, "s"), "*");
  EXPECT_EQ(fields_of({&deeper}, "s"), "a");
  EXPECT_EQ(fields_of({&other, &a}, "t"), "x");
  ColumnDemand unread;
  unread.everything = false;
  unread.add_expression(*tolv::testing::bound_tree(a));
  unread.normalize();
  EXPECT_FALSE(unread.reads("p", "t"));
  EXPECT_FALSE(unread.struct_fields("p", "t").has_value());
  EXPECT_FALSE(ColumnDemand::all().struct_fields("p", "s").has_value());
}

TEST_F(ReadOpsTest, PositionalNamesAndStarsReadEverything) {
  ColumnDemand demand;
  demand.everything = false;
  demand.add_expression(*tolv::testing::bound_tree(ast::Expression(ast::Expression::Variable{"1"})));
  EXPECT_TRUE(demand.everything);
  demand = ColumnDemand{};
  demand.everything = false;
  demand.add_expression(*tolv::testing::bound_tree(ast::Expression(ast::Expression::Star{})));
  EXPECT_TRUE(demand.everything);
}

// A walk hands on the input columns read after it and reads its sources'
// ids (and a bound destination's and a path head's): the scan before it
// builds only those, not every column.
TEST(ColumnDemandWalks, WalkPassesOnWhatIsReadAfterIt) {
  planner::LogicalScanNode scan;
  scan.table_name = "Person";
  scan.alias = "p";
  planner::LogicalRecursiveExtend walk;
  walk.source_var = "p";
  walk.target_var = "q";
  walk.edge_var = "r";
  planner::LogicalRecursiveExtend headed = walk;
  headed.bound_target_var = "t";
  headed.head_node_var = "h";
  headed.head_edge_var = "e";
  const ColumnDemand tail(false, {"p.name", "r._hops"});
  const std::pair<const planner::LogicalRecursiveExtend*, std::vector<std::string>> cases[] = {
      {&walk, {"p._id", "p.name", "r._hops"}},
      {&headed, {"e._id", "e._rels", "h._id", "p._id", "p.name", "r._hops", "t._id"}},
  };
  for (const auto& [record, expected] : cases) {
    const std::vector<LogicalOperator> plan{LogicalOperator(scan), LogicalOperator(*record)};
    const ColumnDemand demand = demand_after(plan, 0, tail);
    ASSERT_FALSE(demand.everything);
    EXPECT_EQ(demand.names, expected);
    EXPECT_FALSE(demand.reads("p", "age"));
  }
}

// "v.k" is found among names that sort right before or after it (a longer
// or shorter key, another separator, a longer variable, bytes above ASCII),
// in a short list and in a long one (searched differently).
TEST(ColumnDemandReads, FindsTheDottedNameAmongNeighbours) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"a", "b", true},   {"a", "bc", true},         {"a", "c", false},   {"a", "", false},
      {"ab", "c", true},  {"ab", "b", false},        {"a-", "b", false},  {"a", "\xc3\xa9", true},
      {"a", "\xc3", false}, {"q", "anything", true}, {"", "b", false},
  };
  for (const int fillers : {0, 12}) {
    ColumnDemand demand;
    demand.everything = false;
    for (const char* name : {"a.b", "a.bc", "a-b", "ab.c", "a.\xc3\xa9", "q"}) {
      demand.add_expression(binder::BoundExpr(binder::BoundExpr::ColumnRef{name}));
    }
    for (int i = 0; i < fillers; ++i) {
      demand.add_expression(binder::BoundExpr(binder::BoundExpr::ColumnRef{"z" + std::to_string(i) + ".k"}));
    }
    demand.normalize();
    for (const auto& [prefix, column, expected] : cases) {
      EXPECT_EQ(demand.reads(prefix, column), expected) << prefix << " . " << column << " among " << demand.names.size();
    }
  }
}

TEST_F(ReadOpsTest, ScanBuildsOnlyTheDemandedColumns) {
  person(10, "a", Value::int64(30));
  person(11, "b", Value::int64(40));
  planner::LogicalScanNode scan;
  scan.table_name = "Person";
  scan.alias = "p";
  ColumnDemand demand;
  demand.everything = false;
  demand.names = {"p.age", "p.name"};
  context_.output_demand = &demand;
  auto r = execute_plan(context_, std::vector<LogicalOperator>{scan});
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].field_names(), (Lines{"p.name", "p.age"}));
  EXPECT_EQ((*r)[0].get_value(1, 1), Value::int64(40));
  // Nothing demanded: the rows are still counted.
  demand.names.clear();
  r = execute_plan(context_, std::vector<LogicalOperator>{scan});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)[0].num_columns(), 0u);
  EXPECT_EQ((*r)[0].num_rows(), 2u);
  // The plan restores the caller's demand when it ends.
  EXPECT_EQ(context_.output_demand, &demand);
}

TEST_F(ReadOpsTest, NarrowedScansGiveTheFullResults) {
  person(10, "a", Value::int64(30));
  person(11, "b", Value::int64(40));
  person(12, "c", Value::int64(30));
  const std::pair<const char*, Lines> cases[] = {
      {"MATCH (p:Person) WHERE p.age > 30 RETURN count(*)", {"Int64(1)"}},
      {"MATCH (p:Person) RETURN p.age, count(*) ORDER BY p.age", {"Int64(30), Int64(2)", "Int64(40), Int64(1)"}},
      // Both join sides narrowed; the probe side's columns reach the end.
      {"MATCH (a:Person) WITH a.age AS x MATCH (b:Person) WHERE b.age = x RETURN b.name, x ORDER BY b.name",
       {"String(\"a\"), Int64(30)", "String(\"a\"), Int64(30)", "String(\"b\"), Int64(40)", "String(\"c\"), Int64(30)",
        "String(\"c\"), Int64(30)"}},
      {"MATCH (a:Person) WITH a.age AS x MATCH (b:Person) WHERE b.age = x AND b.name = 'b' RETURN b.id, x",
       {"Int64(11), Int64(40)"}},
      {"MATCH (a:Person), (b:Person) RETURN count(*)", {"Int64(9)"}},
      {"MATCH (p:Person) WHERE p.age > 30 RETURN p", {"Int64(11), String(\"b\"), Int64(40), Bool(true), Int64(1)"}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(table(text), expected) << text;
}

// A SET hands on only the target's columns that later operators read: a
// write without RETURN reads none of them back after writing; rows read
// afterwards still see the written values.
TEST_F(ReadOpsTest, SetHandsOnOnlyTheColumnsReadAfterIt) {
  person(10, "a", Value::int64(30));
  person(11, "b", Value::int64(40));
  const ColumnDemand nothing(false, {});
  const planner::LogicalPlan plan = optimized("MATCH (p:Person) WHERE p.id = 11 SET p.age = 41");
  const PlanDemands demands = plan_demands(plan, nothing);
  size_t set = plan.size();
  for (size_t i = 0; i < plan.size(); ++i) {
    if (plan[i].is<planner::LogicalSet>()) set = i;
  }
  ASSERT_LT(set, plan.size());
  ASSERT_TRUE(demands.demands[set].has_value());
  EXPECT_FALSE(demands.demands[set]->reads("p", "age"));
  context_.output_demand = &nothing;
  auto r = execute_plan(context_, plan);
  context_.output_demand = nullptr;
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  ASSERT_FALSE(r->empty());
  for (const char* column : {"p.id", "p.name", "p.age", "p.flag"}) {
    EXPECT_FALSE((*r)[0].find_field(column).has_value()) << column;
  }
  EXPECT_EQ(table("MATCH (p:Person) WHERE p.id = 11 RETURN p.age"), (Lines{"Int64(41)"}));
  // Read after the write: the new value, and the columns named.
  EXPECT_EQ(table("MATCH (p:Person) WHERE p.id = 10 SET p.age = 31 RETURN p.age, p.name"),
            (Lines{"Int64(31), String(\"a\")"}));
  EXPECT_EQ(table("MATCH (p:Person) SET p.flag = false RETURN count(*)"), (Lines{"Int64(2)"}));
}

bool same_demand(const std::optional<ColumnDemand>& a, const std::optional<ColumnDemand>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->everything == b->everything && a->names == b->names && a->fields == b->fields &&
                a->except == b->except);
}

// Each nested entry holds the demands a run of its plan under its caller's
// demand works out, and is found only under that very demand.
void expect_nested_demands(const PlanDemands& top, const PlanDemands& entry, size_t& seen) {
  for (const PlanDemands& child : entry.nested) {
    ++seen;
    const std::span<const LogicalOperator> operators(child.plan, child.demands.size());
    EXPECT_EQ(prepared_demands(&top, operators, child.tail), &child);
    const ColumnDemand tail = child.tail != nullptr ? *child.tail : ColumnDemand::all();
    for (size_t i = 0; i < operators.size(); ++i) {
      EXPECT_TRUE(same_demand(child.demands[i], operator_demand(operators, i, tail))) << i;
    }
    // Another demand object, even one of the same content, finds nothing.
    const ColumnDemand other = tail;
    EXPECT_EQ(prepared_demands(&top, operators, &other), nullptr);
    expect_nested_demands(top, child, seen);
  }
}

// A prepared statement's nested plans (a walk's source side) take their
// demands from the prepared entry, and the rows stay those of a run that
// works them out.
TEST_F(ReadOpsTest, NestedPlansTakeTheirPreparedDemands) {
  person(10, "a", Value::int64(30));
  person(11, "b", Value::int64(40));
  person(12, "c", Value::int64(50));
  edge("KNOWS", 0, 1, {Value::int64(2020)});
  edge("KNOWS", 1, 2, {Value::int64(2021)});
  const char* statements[] = {
      "MATCH (p:Person)-[r:KNOWS*1..3]->(q:Person) WHERE p.id = 10 AND q.id = 12 RETURN q.name, length(r)",
      "MATCH (p:Person)-[:KNOWS*1..3]->(q:Person) WHERE p.id = 10 RETURN q.name, q.age ORDER BY q.name",
  };
  for (const char* text : statements) {
    SCOPED_TRACE(text);
    const planner::LogicalPlan plan = optimized(text);
    auto prepared = std::make_shared<const PlanDemands>(plan_demands(plan));
    EXPECT_EQ(prepared_demands(prepared.get(), plan, nullptr), prepared.get());
    const ColumnDemand everything = ColumnDemand::all();
    EXPECT_EQ(prepared_demands(prepared.get(), plan, &everything), nullptr);
    size_t seen = 0;
    expect_nested_demands(*prepared, *prepared, seen);
    EXPECT_GT(seen, 0u);
    auto worked_out = execute_plan(context_, plan);
    context_.plan_demands = prepared;
    auto kept = execute_plan(context_, plan);
    context_.plan_demands.reset();
    ASSERT_TRUE(worked_out.has_value()) << worked_out.error().to_string();
    ASSERT_TRUE(kept.has_value()) << kept.error().to_string();
    std::vector<Row> a, b;
    for (const DataChunk& c : *worked_out) for (Row& r : chunk_to_rows(c)) a.push_back(std::move(r));
    for (const DataChunk& c : *kept) for (Row& r : chunk_to_rows(c)) b.push_back(std::move(r));
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, b);
  }
}

// Above kParallelColumnRows rows a scan with a worker pool builds its
// columns in parallel: same chunk, and the first bad column in column order
// names the error.
TEST_F(ReadOpsTest, ParallelColumnBuildMatchesTheSequentialOne) {
  std::vector<std::vector<Value>> rows;
  const auto n = static_cast<int64_t>(kParallelColumnRows) + 5;
  size_t kept = 0;
  for (int64_t i = 0; i < n; ++i) {
    kept += i % 7 > 2 ? 1 : 0;
    rows.push_back({Value::int64(i), Value::int32(static_cast<int32_t>(i % 7)), Value::int16(3), Value(), Value(),
                    Value(), Value(), Value(), Value::float64(0.5 * static_cast<double>(i)), Value::string("g")});
  }
  auto t = registry_->node_table_by_name_mut("Sample");
  ASSERT_TRUE(t.has_value());
  ASSERT_TRUE((*t)->insert_rows(rows, false, 0).has_value());
  const char* text = "MATCH (s:Sample) WHERE s.i32 > 2 RETURN s.id, s.i32, s.x, s.g";
  const Lines sequential = table(text);
  ASSERT_EQ(sequential.size(), kept);
  context_.worker_pool = std::make_shared<WorkerPool>(4);
  EXPECT_EQ(table(text), sequential);
  // Two columns that do not fit: the earlier one is reported.
  ASSERT_TRUE((*t)->insert_row({Value::int64(n), Value::int64(int64_t{1} << 40), Value::int64(int64_t{1} << 20), Value(),
                                Value(), Value(), Value(), Value(), Value(), Value()},
                               false, 0)
                  .has_value());
  const std::string error = failure("MATCH (s:Sample) RETURN s.i16, s.i32, s.id");
  EXPECT_NE(error.find("Cannot read column 'i32'"), std::string::npos) << error;
}

// Rows a key names are built the way every scan builds them, whether their
// bytes fit inside a small buffer or not (around 64 bytes, one row or two).
TEST_F(ReadOpsTest, KeyRowsOfShortAndLongTextReadBack) {
  const std::pair<int64_t, size_t> lengths[] = {{1, 0}, {2, 15}, {3, 32}, {4, 33}, {5, 63}, {6, 64}, {7, 65}, {8, 200}};
  for (const auto& [id, length] : lengths) person(id, std::string(length, static_cast<char>('a' + id)), Value::int64(id));
  const auto line = [&](int64_t id) {
    std::string out;
    Value::string(std::string(lengths[id - 1].second, static_cast<char>('a' + id))).fmt_debug(out);
    out += ", ";
    Value::int64(id).fmt_debug(out);
    return out;
  };
  for (const auto& [id, length] : lengths) {
    EXPECT_EQ(table(fmt::format("MATCH (p:Person) WHERE p.id = {} RETURN p.name, p.age", id)), (Lines{line(id)}))
        << length;
  }
  const std::pair<int64_t, int64_t> pairs[] = {{3, 3}, {3, 4}, {5, 1}, {6, 1}, {7, 8}};
  for (const auto& [a, b] : pairs) {
    // In stored order, each row once.
    const Lines expected = a == b ? Lines{line(a)} : Lines{line(std::min(a, b)), line(std::max(a, b))};
    EXPECT_EQ(table(fmt::format("MATCH (p:Person) WHERE p.id IN [{}, {}] RETURN p.name, p.age", a, b)), expected)
        << a << " " << b;
  }
}

}  // namespace column_demand_test
}  // namespace tolv::processor::testing
