// Reads inside join, cross-product, OPTIONAL MATCH and UNION sides, and
// after them and after an aggregate's groups, placed before the plan runs:
// which reads, step ids, key operands and OPTIONAL MATCH columns get
// positions, with the rows each statement gives in check mode equal to
// those it gives by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/processor/operator/group_widths.h"
#include "core/processor/operator/read_positions.h"
#include "core/processor/row_conversions.h"
#include "tests/cpp/processor/operator/placed_reads_text.h"
#include "tests/cpp/processor/read_ops_fixture.h"

namespace tolv::processor::testing {
namespace read_positions_sides_test {

using B = binder::BoundExpr;

// Placed and unplaced counts of the reads, step ids and join layouts of a
// plan, as "reads 5/1 ids 2/0 keys 1/0 optional 1/0" (placed/unplaced; a
// kind the plan has none of is left out).
struct Counts {
  size_t reads[2] = {0, 0};
  size_t ids[2] = {0, 0};
  size_t keys[2] = {0, 0};
  size_t optional[2] = {0, 0};

  void tree(const B& e) {
    if (const auto* v = e.as<B::ColumnRef>()) ++reads[v->position == binder::kNoPosition ? 1 : 0];
    if (e.is<B::Lambda>() || e.is<B::Exists>()) return;
    if (const auto* p = e.as<B::PropertyRef>(); p != nullptr && e.children[0].is<B::ColumnRef>()) {
      ++reads[p->position == binder::kNoPosition ? 1 : 0];
    }
    const size_t reached = e.is<B::ListPredicate>() ? 1 : e.children.size();
    for (size_t i = 0; i < reached; ++i) tree(e.children[i]);
  }
  void id(const std::optional<std::uint32_t>& at) { ++ids[at ? 0 : 1]; }
  void join_keys(const std::vector<binder::BoundExprHandle>& join_keys, const std::vector<bool>& turned) {
    for (const auto& key : join_keys) tree(*key);
    if (!join_keys.empty()) ++keys[turned.empty() ? 1 : 0];
  }

  void walk(const planner::LogicalOperator& op) {
    if (const auto* f = op.as<planner::LogicalFilter>()) tree(*f->expression);
    if (const auto* p = op.as<planner::LogicalProjection>()) {
      for (const planner::ProjectionItem& item : p->expressions) tree(*item.bound);
    }
    if (const auto* a = op.as<planner::LogicalAggregate>()) {
      for (const auto& key : a->group_by) tree(*key);
      for (const planner::AggregateCall& call : a->aggregates) tree(*call.call);
    }
    if (const auto* o = op.as<planner::LogicalOrderBy>()) {
      for (const planner::SortKey& key : o->sort_keys) tree(*key.first);
    }
    if (const auto* x = op.as<planner::LogicalExtend>()) id(x->bound_node_at);
    if (const auto* o = op.as<planner::LogicalOptionalExtend>()) id(o->src_node_at);
    if (const auto* r = op.as<planner::LogicalRecursiveExtend>()) id(r->source_at);
    if (const auto* j = op.as<planner::LogicalHashJoin>()) join_keys(j->join_keys, j->keys_turned);
    if (const auto* s = op.as<planner::LogicalSemiJoin>()) join_keys(s->join_keys, s->keys_turned);
    if (const auto* n = op.as<planner::LogicalAntiJoin>()) join_keys(n->join_keys, n->keys_turned);
    if (const auto* m = op.as<planner::LogicalOptionalMatch>()) {
      if (m->condition) tree(*m->condition);
      ++optional[m->columns ? 0 : 1];
    }
    for (const planner::LogicalOperator* child : op.children()) walk(*child);
  }

  std::string text() const {
    std::string out;
    const auto put = [&out](const char* kind, const size_t (&n)[2]) {
      if (n[0] + n[1] == 0) return;
      out += fmt::format("{}{} {}/{}", out.empty() ? "" : " ", kind, n[0], n[1]);
    };
    put("reads", reads);
    put("ids", ids);
    put("keys", keys);
    put("optional", optional);
    return out;
  }
};

std::string operator_names(const planner::LogicalOperator& op) {
  std::string out(op.variant_name());
  std::string inner;
  for (const planner::LogicalOperator* child : op.children()) inner += (inner.empty() ? "" : " ") + operator_names(*child);
  return inner.empty() ? out : out + "(" + inner + ")";
}

// The chunks' rows as text, sorted.
std::vector<std::string> sorted_rows(const std::vector<DataChunk>& chunks) {
  std::vector<std::string> rows = rows_text(chunks);
  std::sort(rows.begin(), rows.end());
  return rows;
}

class SidesTest : public ReadOpsTest {
 protected:
  // A statement and the counts of its placed reads.
  struct PlacedCase {
    std::string text;
    std::string counts;
  };

  // Ann (30) knows Bob (40), who knows Cy (30).
  void people() {
    person(1, "Ann", Value::int64(30));
    person(2, "Bob", Value::int64(40));
    person(3, "Cy", Value::int64(30));
    edge("KNOWS", 0, 1, {Value::int64(2020)});
    edge("KNOWS", 1, 2, {Value::int64(2021)});
  }

  // Every case of `cases` in check mode, as `expect_placed_rows`.
  void expect_placed_cases(const std::vector<PlacedCase>& cases) {
    const bool was = plan_fields_checked();
    set_plan_fields_checked(true);
    const TableColumns tables = registry_table_columns(*registry_);
    for (const PlacedCase& c : cases) expect_placed_rows(c.text, c.counts, tables);
    set_plan_fields_checked(was);
  }

  // Plans `text`, runs it unplaced and placed: the placed reads count as
  // `counts` and both runs give the same rows, not none.
  void expect_placed_rows(const std::string& text, const std::string& counts, const TableColumns& tables) {
    planner::LogicalPlan plan = optimized(text);
    auto plain = execute_plan(context_, plan);
    ASSERT_TRUE(plain.has_value()) << text << ": " << plain.error().to_string();
    place_reads(plan, &tables);
    Counts placed_counts;
    std::string names;
    for (const planner::LogicalOperator& op : plan) {
      placed_counts.walk(op);
      names += operator_names(op) + " ";
    }
    EXPECT_EQ(placed_counts.text(), counts) << text << "\n" << names;
    auto placed = execute_plan(context_, plan);
    ASSERT_TRUE(placed.has_value()) << text << ": " << placed.error().to_string();
    EXPECT_FALSE(sorted_rows(*plain).empty()) << text;
    EXPECT_EQ(sorted_rows(*placed), sorted_rows(*plain)) << text;
  }
};

TEST_F(SidesTest, ReadsInsideAndAfterJoinSidesArePlacedWithTheRowsTheNamesGive) {
  people();
  expect_placed_cases({
      // Two patterns joined on a value: each key operand among its own
      // side's decided columns, the key's way round kept; the reads after
      // the join past both sides' groups.
      {"MATCH (a:Person), (b:Person) WHERE a.age = b.age AND a.id < b.id RETURN a.name, b.name", "reads 12/0 keys 1/0"},
      // Two patterns joined on a shared node (a walk inside a side, a walk
      // over the join's output).
      {"MATCH (a:Person)-[:KNOWS*1..2]->(b:Person) MATCH (c:Person)-[:KNOWS*1..2]->(b) RETURN a.name, c.name, b.age",
       "reads 10/0 ids 2/0 keys 1/0"},
      // Comma patterns without shared variables: steps over the product.
      {"MATCH (a:Person)-[:KNOWS]->(b:Person), (c:Person)-[:KNOWS]->(b) RETURN a.name, b.name, c.name",
       "reads 10/0 ids 2/0"},
      {"MATCH (a:Person), (b:Person) RETURN a.name, b", "reads 3/0"},
      // OPTIONAL MATCH with and without WHERE, with a step, two steps and
      // a walk inside: its key and kept columns placed too.
      {"MATCH (a:Person) OPTIONAL MATCH (a)-[k:KNOWS]->(b:Person) RETURN a.name, b.name, k.since",
       "reads 6/0 ids 1/0 optional 1/0"},
      {"MATCH (a:Person) OPTIONAL MATCH (a)-[:KNOWS]->(b:Person) WHERE b.age > a.age RETURN a.name, b",
       "reads 7/0 ids 1/0 optional 1/0"},
      {"MATCH (a:Person) OPTIONAL MATCH (a)-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Person) RETURN a.name, c.name",
       "reads 4/0 ids 2/0 optional 1/0"},
      {"MATCH (a:Person) OPTIONAL MATCH (a)-[:KNOWS*1..2]->(b:Person) RETURN a.name, b.name",
       "reads 8/0 ids 1/0 keys 1/0 optional 1/0"},
  });
}

// A union's sides are plans of their own; an aggregate's whole element
// key carries its group's columns as its input decides them, so reads,
// steps and WITHs after it are placed past them; an IS NULL of a variable
// present through its columns alone reads them wherever it is placed or
// mapped.
TEST_F(SidesTest, UnionSidesAndGroupsAfterAnAggregateArePlacedWithTheRowsTheNamesGive) {
  people();
  edge("KNOWS", 2, 1, {Value::int64(2022)});
  expect_placed_cases({
      // UNION and UNION ALL: reads and steps on each side.
      {"MATCH (a:Person) WHERE a.age > 30 RETURN a.name AS n UNION MATCH (a:Person)-[:KNOWS]->(b:Person) RETURN b.name AS n",
       "reads 6/0 ids 1/0"},
      {"MATCH (a:Person) RETURN a.name AS n, a.age AS x UNION ALL MATCH (a:Person) WHERE a.id < 3 RETURN a.name AS n, a.age + 1 AS x",
       "reads 10/0"},
      // A WITH after an aggregate, reading its groups and counts.
      {"MATCH (a:Person)-[:KNOWS]->(b:Person) WITH b, count(*) AS n RETURN b.name, n", "reads 6/0 ids 1/0"},
      {"MATCH (a:Person)-[k:KNOWS]->(b:Person) WITH k, collect(a.name) AS l RETURN k.since, size(l)", "reads 8/0 ids 1/0"},
      {"MATCH (a:Person)-[:KNOWS]->(b:Person) RETURN b, count(*) ORDER BY b.age", "reads 5/0 ids 1/0"},
      // Steps from an aggregate's group, and a join over one.
      {"MATCH (a:Person)-[:KNOWS]->(b:Person) WITH b AS x, count(*) AS n MATCH (x)-[:KNOWS]->(c:Person) RETURN x.name, n, c.name",
       "reads 8/0 ids 2/0"},
      {"MATCH (a:Person), (b:Person) WITH a, b, count(*) AS n MATCH (a)-[e:KNOWS]->(b) RETURN a.name, b.name, e.since", "reads 15/0 ids 1/0"},
      {"MATCH (a:Person) WITH a, count(*) AS n MATCH (a)-[:KNOWS*1..2]->(b:Person) RETURN a.name, b.name", "reads 7/0 ids 1/0"},
      // Reads after a degree count and after a step over an OPTIONAL MATCH's
      // node.
      {"MATCH (a:Person) MATCH (a)-[:KNOWS]->(b:Person) RETURN a.name, count(*)", "reads 6/0 ids 1/0"},
      {"MATCH (a:Person) OPTIONAL MATCH (a)-[e:KNOWS]->(:Person) RETURN a.name, e.since ORDER BY a.name", "reads 6/0 ids 1/0"},
      // IS NULL of an OPTIONAL MATCH variable, before and after a group.
      {"MATCH (a:Person) OPTIONAL MATCH (a)-[:KNOWS]->(b:Person) WHERE b.age > 35 WITH a, b WHERE b IS NULL RETURN a.name", "reads 7/0 ids 1/0 optional 1/0"},
      {"MATCH (p:Person) OPTIONAL MATCH (p)-[:KNOWS]->(q:Person) WITH p, collect(q.name) AS l WHERE size(l) = 1 RETURN p.name",
       "reads 8/0 ids 1/0 optional 1/0"},
  });
}

// Planning reads the tables for a join or a union only where a side may
// decide a group its keys, its OPTIONAL MATCH layout or a later read is
// placed past.
TEST_F(SidesTest, WidthsAreSettledForAJoinWhereItsLayoutOrALaterReadIsPlaced) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"MATCH (a:Person), (b:Person) RETURN count(*)", false},
      {"MATCH (a:Person), (b:Person) RETURN b.name", true},
      {"MATCH (a:Person), (b:Person) WHERE a.age = b.age RETURN count(*)", true},
      {"MATCH (a:Person) OPTIONAL MATCH (a)-[:KNOWS*1..2]->(b:Person) RETURN count(*)", true},
      // A union's sides, and the reads after a step over an OPTIONAL
      // MATCH's node.
      {"MATCH (a:Person) RETURN a.name AS n UNION MATCH (a:Person) RETURN a.name AS n", true},
      {"MATCH (a:Person) RETURN count(*) AS n UNION MATCH (a:Person) RETURN count(*) AS n", false},
      {"MATCH (a:Person) OPTIONAL MATCH (a)-[e:KNOWS]->(:Person) RETURN a.name, e.since", true},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(widths_may_place(optimized(text)), expected) << text;
}

// The first operator of `plan` (or of its children and sides) of record
// type `Op`.
template <typename Op>
Op* first_of(planner::LogicalOperator& op) {
  if (auto* found = op.as<Op>()) return found;
  for (planner::LogicalOperator* child : op.children_mut()) {
    if (Op* found = first_of<Op>(*child)) return found;
  }
  return nullptr;
}

// In check mode a join layout placed otherwise than the names find it
// fails its statement instead of reading other columns.
TEST_F(SidesTest, CheckModeRefusesAJoinLayoutPlacedOtherwiseThanTheNamesFindIt) {
  const bool was = plan_fields_checked();
  set_plan_fields_checked(true);
  person(1, "Ann", Value::int64(30));
  person(2, "Bob", Value::int64(30));
  edge("KNOWS", 0, 1, {Value::int64(2020)});
  const TableColumns tables = registry_table_columns(*registry_);
  struct Case {
    std::string text;
    std::function<void(planner::LogicalOperator&)> misplace;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"MATCH (a:Person), (b:Person) WHERE a.age = b.age RETURN a.name, b.name",
       [](planner::LogicalOperator& op) {
         auto* join = first_of<planner::LogicalHashJoin>(op);
         ASSERT_NE(join, nullptr);
         ASSERT_EQ(join->keys_turned.size(), 1u);
         join->keys_turned[0] = !join->keys_turned[0];
       },
       "Internal error: the join key "},
      {"MATCH (a:Person) OPTIONAL MATCH (a)-[:KNOWS*1..2]->(b:Person) RETURN a.name, b.name",
       [](planner::LogicalOperator& op) {
         auto* match = first_of<planner::LogicalOptionalMatch>(op);
         ASSERT_NE(match, nullptr);
         ASSERT_TRUE(match->columns && match->columns->key);
         match->columns->key->first += 1;
       },
       "Internal error: the key of OptionalMatch is placed at columns "},
  };
  for (const Case& c : cases) {
    planner::LogicalPlan plan = optimized(c.text);
    place_reads(plan, &tables);
    for (planner::LogicalOperator& op : plan) {
      if (first_of<planner::LogicalHashJoin>(op) != nullptr || first_of<planner::LogicalOptionalMatch>(op) != nullptr) {
        c.misplace(op);
      }
    }
    auto result = execute_plan(context_, plan);
    ASSERT_FALSE(result.has_value()) << c.text;
    EXPECT_NE(result.error().to_string().find(c.error), std::string::npos) << result.error().to_string();
  }
  set_plan_fields_checked(was);
}

}  // namespace read_positions_sides_test
}  // namespace tolv::processor::testing
