// Reads placed at their input columns before a plan runs: which reads get
// a position from an operator's input fields, that the evaluator takes the
// column there, and, over every statement of the statement-test files, that
// each placed read names the column the name lookup finds.
#include "core/processor/operator/read_positions.h"

#include <gtest/gtest.h>

#include <array>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/binder/bind_statement.h"
#include "core/binder/unsupplied_parameter.h"
#include "core/main/connection/engine_connection.h"
#include "core/main/connection/query_processing.h"
#include "core/main/database/engine_database.h"
#include "core/parser/parse_query.h"
#include "tests/cpp/binder/statement_files.h"
#include "tests/cpp/bound_tree_fixture.h"
#include "tests/cpp/processor/chunk_fixture.h"
#include "tests/cpp/processor/operator/placed_reads_text.h"

namespace tolv::processor::testing {
namespace read_positions_test {

using B = binder::BoundExpr;

// Fields written as names: "v.*" an element group, "k?" an optional column.
PlanFields fields_of(const std::vector<std::string>& names) {
  PlanFields out;
  for (const std::string& name : names) {
    if (name.ends_with(".*")) {
      out.push_back(PlanField{name.substr(0, name.size() - 2), true});
    } else if (name.ends_with("?")) {
      out.push_back(PlanField{name.substr(0, name.size() - 1), false, true});
    } else {
      out.push_back(PlanField{name});
    }
  }
  return out;
}

// How many reads of `e` have a position or a mark.
size_t marked_reads(const B& e) {
  size_t n = 0;
  if (const auto* v = e.as<B::ColumnRef>()) n += v->position != binder::kNoPosition ? 1 : 0;
  if (const auto* p = e.as<B::PropertyRef>()) n += p->position != binder::kNoPosition ? 1 : 0;
  for (const B& child : e.children) n += marked_reads(child);
  return n;
}

TEST(ReadPositions, ReadsArePlacedOnlyWhereTheInputFieldsDecideTheColumn) {
  struct Case {
    std::vector<std::string> fields;
    std::string expression;
    std::string placed;  // "" when no read gets a position or a mark
    bool all_placed;
  };
  const std::vector<Case> cases = {
      {{"x", "y"}, "x > 1 AND y < 2", " x@0 y@1", true},
      // The first column of a name, as the name lookup finds it.
      {{"a", "x", "x"}, "x", " x@1", true},
      // The property of a variable is the column "v.k"; the variable itself
      // is no column of this input.
      {{"a", "v.k"}, "v.k + 1", " v.k@1 v@-", true},
      // An element group's column count is known only at run time, and an
      // optional column may be missing: nothing after either is placed.
      {{"n.*", "x"}, "x + n.k", "", false},
      {{"x", "n.*", "y"}, "x + y", " x@0 y@?", false},
      {{"a", "b?", "c"}, "a + c", " a@0 c@?", false},
      // A list predicate's own rows hold its variable first: only the list
      // reads the operator's input.
      {{"xs", "y"}, "ALL(e IN xs WHERE e > y)", " xs@0 e@? y@?", true},
  };
  for (const Case& c : cases) {
    const binder::BoundExprHandle tree = tree_of(c.expression);
    const binder::BoundExprHandle placed = placed_tree(*tree, fields_of(c.fields));
    std::string text;
    if (placed) positions(*placed, text);
    EXPECT_EQ(text, c.placed) << c.expression;
    EXPECT_EQ(placed && reads_placed(*placed), c.all_placed) << c.expression;
    // The tree it was copied from stays as it was.
    EXPECT_EQ(marked_reads(*tree), 0u) << c.expression;
  }
}

TEST_F(OperatorTest, FilterReadsAPlacedColumnByItsPositionAndCheckModeVerifiesIt) {
  const bool was_checked = plan_fields_checked();
  const binder::BoundExprHandle condition = placed_tree(*tree_of("x > 1"), fields_of({"x", "y"}));
  ASSERT_NE(condition, nullptr);
  const DataChunk xy = chunk_of({ints({1, 2, 3}), ints({5, 0, 0})}, {"x", "y"});
  const DataChunk yx = chunk_of({ints({5, 0, 0}), ints({1, 2, 3})}, {"y", "x"});
  set_plan_fields_checked(false);
  EXPECT_EQ(row_counts(applied(planner::LogicalFilter{condition, {}, 0}, {xy})), std::vector<uint64_t>{2});
  // Over a chunk its plan did not foresee, the position is what is read.
  EXPECT_EQ(row_counts(applied(planner::LogicalFilter{condition, {}, 0}, {yx})), std::vector<uint64_t>{1});
  set_plan_fields_checked(true);
  auto checked = apply(planner::LogicalFilter{condition, {}, 0}, {yx});
  set_plan_fields_checked(was_checked);
  ASSERT_FALSE(checked.has_value());
  EXPECT_NE(checked.error().to_string().find(
                "Internal error: the read x is placed at column 0 where the input has [y, x]"),
            std::string::npos)
      << checked.error().to_string();
}

// An IS NULL of a variable read by name tests its own column, or, where no
// column is named after it, its property columns (absent as the Filter
// mapped its reads for the chunk).
TEST_F(OperatorTest, AnUnplacedIsNullOfAVariableTestsItsOwnColumnOrItsPropertyColumns) {
  const binder::BoundExprHandle condition = tree_of("b IS NULL");
  const DataChunk grouped = chunk_of({ints({1, 2, 3}), {Value::string("x"), Value::null(), Value::null()},
                                      {Value::int64(5), Value::null(), Value::int64(6)}},
                                     {"a", "b.name", "b._id"});
  const DataChunk own = chunk_of({ints({1, 2, 3}), {Value::null(), Value::int64(7), Value::null()}}, {"a", "b"});
  EXPECT_EQ(row_counts(applied(planner::LogicalFilter{condition, {}, 0}, {grouped})), std::vector<uint64_t>{1});
  EXPECT_EQ(row_counts(applied(planner::LogicalFilter{condition, {}, 0}, {own})), std::vector<uint64_t>{2});
}

// The trees the placing walk reaches, by reader: a Filter's condition,
// Projection items, an Unwind's list, the sort keys of OrderBy and TopK,
// Aggregate keys and calls, join keys and the property values of the
// writes over their input rows, the predicates of node scans and of steps'
// destinations, in a plan and in the children plans and join sides below
// it.
enum class Reader {
  Filter,
  Projection,
  Unwind,
  SortKey,
  Aggregate,
  JoinKey,
  OptionalCondition,
  WriteProperty,
  ScanPredicate,
  StepPredicate
};

void each_property(const binder::BoundPropertyList& properties, const std::function<void(Reader, const B&)>& visit) {
  for (const binder::BoundProperty& property : properties) visit(Reader::WriteProperty, *property.value);
}

void each_tree(const planner::LogicalOperator& op, const std::function<void(Reader, const B&)>& visit) {
  if (const auto* f = op.as<planner::LogicalFilter>()) visit(Reader::Filter, *f->expression);
  if (const auto* p = op.as<planner::LogicalProjection>()) {
    for (const planner::ProjectionItem& item : p->expressions) visit(Reader::Projection, *item.bound);
  }
  if (const auto* u = op.as<planner::LogicalUnwind>()) visit(Reader::Unwind, *u->expression);
  if (const auto* o = op.as<planner::LogicalOrderBy>()) {
    for (const planner::SortKey& key : o->sort_keys) visit(Reader::SortKey, *key.first);
  }
  if (const auto* t = op.as<planner::LogicalTopK>()) {
    for (const planner::SortKey& key : t->sort_keys) visit(Reader::SortKey, *key.first);
  }
  if (const auto* a = op.as<planner::LogicalAggregate>()) {
    for (const auto& key : a->group_by) visit(Reader::Aggregate, *key);
    for (const planner::AggregateCall& call : a->aggregates) visit(Reader::Aggregate, *call.call);
  }
  const auto keys = [&visit](const std::vector<binder::BoundExprHandle>& join_keys) {
    for (const auto& key : join_keys) visit(Reader::JoinKey, *key);
  };
  if (const auto* j = op.as<planner::LogicalHashJoin>()) keys(j->join_keys);
  if (const auto* s = op.as<planner::LogicalSemiJoin>()) keys(s->join_keys);
  if (const auto* n = op.as<planner::LogicalAntiJoin>()) keys(n->join_keys);
  if (const auto* m = op.as<planner::LogicalOptionalMatch>(); m != nullptr && m->condition) {
    visit(Reader::OptionalCondition, *m->condition);
  }
  if (const auto* c = op.as<planner::LogicalCreateNode>()) each_property(c->properties, visit);
  if (const auto* c = op.as<planner::LogicalCreateRel>()) each_property(c->properties, visit);
  if (const auto* m = op.as<planner::LogicalMerge>()) each_property(m->properties, visit);
  if (const auto* m = op.as<planner::LogicalMergeRel>()) each_property(m->properties, visit);
  if (const auto* s = op.as<planner::LogicalScanNode>(); s != nullptr && s->predicate) visit(Reader::ScanPredicate, *s->predicate);
  if (const auto* x = op.as<planner::LogicalExtend>(); x != nullptr && x->dst_predicate) {
    visit(Reader::StepPredicate, *x->dst_predicate);
  }
  for (const planner::LogicalOperator* child : op.children()) each_tree(*child, visit);
}

size_t placed_reads(const B& e) {
  size_t n = 0;
  if (const auto* v = e.as<B::ColumnRef>()) n += v->position < binder::kNoInputColumn ? 1 : 0;
  if (const auto* p = e.as<B::PropertyRef>()) n += p->position < binder::kNoInputColumn ? 1 : 0;
  for (const B& child : e.children) n += placed_reads(child);
  return n;
}

// How many reads of `e` the pass left to the name lookup (positional
// names, lambda bodies, EXISTS bodies and list predicates' own rows aside).
size_t unplaced_reads(const B& e) {
  if (const auto* v = e.as<B::ColumnRef>()) {
    return v->position == binder::kNoPosition && !column_position_of_name(v->name) ? 1 : 0;
  }
  if (e.is<B::Lambda>() || e.is<B::Exists>()) return 0;
  size_t n = 0;
  if (const auto* p = e.as<B::PropertyRef>(); p != nullptr && e.children[0].is<B::ColumnRef>()) {
    n += p->position == binder::kNoPosition ? 1 : 0;
  }
  const size_t reached = e.is<B::ListPredicate>() ? 1 : e.children.size();
  for (size_t i = 0; i < reached; ++i) n += unplaced_reads(e.children[i]);
  return n;
}

// Counts the keys and values EXISTS bodies read of their enclosing rows
// below `e`, and below the trees of those bodies' plans, placed (`counts[0]`)
// or found by name.
void count_exists_outer(const B& e, std::array<size_t, 2>& counts) {
  if (const auto* x = e.as<B::Exists>()) {
    if (const auto& shape = x->subquery->shape()) {
      counts[x->outer ? 0 : 1] += shape->keys.size() + shape->values.size();
    }
    // The statement's planning planned the body; a body it did not reach
    // stays unplanned.
    const auto* body = x->subquery->body_plan([](const binder::ExistsShape&) -> binder::ExistsSubquery::PlanResult {
      return std::unexpected(std::string("not planned with its statement"));
    });
    if (body != nullptr && body->has_value() && **body) {
      for (const planner::LogicalOperator& op : ***body) {
        each_tree(op, [&counts](Reader, const B& tree) { count_exists_outer(tree, counts); });
      }
    }
  }
  for (const B& child : e.children) count_exists_outer(child, counts);
}

// Counts the id columns the expansion steps of `op` (and of its children
// and sides) read at a placed position, and those found by name.
void count_step_ids(const planner::LogicalOperator& op, size_t& placed, size_t& unplaced) {
  const auto count = [&](const std::optional<std::uint32_t>& at) { ++(at ? placed : unplaced); };
  if (const auto* x = op.as<planner::LogicalExtend>()) count(x->bound_node_at);
  if (const auto* o = op.as<planner::LogicalOptionalExtend>()) {
    count(o->src_node_at);
    if (!o->dst_node_var.empty()) count(o->dst_node_at);
  }
  if (const auto* r = op.as<planner::LogicalRecursiveExtend>()) {
    count(r->source_at);
    if (r->bound_target_var) count(r->bound_target_at);
    if (r->head_node_var) count(r->head_node_at);
    if (r->head_edge_var) count(r->head_edge_at ? r->head_edge_at : r->head_path_at);
  }
  if (const auto* i = op.as<planner::LogicalIntersect>()) {
    count(i->probe_id_at);
    count(i->build_id_at);
  }
  for (const planner::LogicalOperator* child : op.children()) count_step_ids(*child, placed, unplaced);
}

// The id columns the writes of `op` read (SET's and DELETE's targets,
// CREATE's and MERGE's edge ends, FOREACH's rereads), counted placed or
// not into `counts`.
void count_id_reads(const planner::LogicalOperator& op, std::array<size_t, 2>& counts) {
  const auto count = [&counts](std::uint32_t at) { ++counts[at == binder::kNoPosition ? 1 : 0]; };
  if (const auto* c = op.as<planner::LogicalCreateRel>()) {
    count(c->src_id_position);
    count(c->dst_id_position);
  } else if (const auto* m = op.as<planner::LogicalMergeRel>()) {
    count(m->src_id_position);
    count(m->dst_id_position);
  } else if (const auto* set = op.as<planner::LogicalSet>(); set != nullptr && !set->variable.empty()) {
    count(set->id_position);
  } else if (const auto* d = op.as<planner::LogicalDelete>(); d != nullptr && !d->variable.empty()) {
    count(d->id_position);
  } else if (const auto* f = op.as<planner::LogicalForeach>()) {
    for (std::uint32_t at : f->reread_id_positions) count(at);
    if (f->reread_id_positions.empty()) {
      for (const planner::OperatorList& body : f->sub_plans) {
        for (const planner::LogicalOperator& step : body) {
          const auto* in_body = step.as<planner::LogicalSet>();
          if (in_body != nullptr && !in_body->variable.empty()) ++counts[1];
        }
      }
    }
  }
}

// Counts the SETs and MERGEs of a variable in `op` whose carried input
// columns are placed, and those mapped by name.
void count_carried(const planner::LogicalOperator& op, std::array<size_t, 2>& counts) {
  const auto count = [&counts](const std::string& variable, const auto& at) {
    if (!variable.empty()) ++counts[at ? 0 : 1];
  };
  if (const auto* set = op.as<planner::LogicalSet>()) count(set->variable, set->carried_positions);
  if (const auto* m = op.as<planner::LogicalMerge>()) count(m->variable, m->carried_positions);
}

// Counts the written rows' id columns of the SETs and MERGEs in `op` taken
// at a placed position, and those found by name; and the columns FOREACH's
// rereads replace the same way.
void count_written_ids(const planner::LogicalOperator& op, std::array<size_t, 2>& written,
                       std::array<size_t, 2>& reread) {
  const auto count = [&written](const std::string& variable, std::uint32_t at) {
    if (!variable.empty()) ++written[at == binder::kNoPosition ? 1 : 0];
  };
  if (const auto* set = op.as<planner::LogicalSet>()) count(set->variable, set->written_id_position);
  if (const auto* m = op.as<planner::LogicalMerge>()) count(m->variable, m->written_id_position);
  if (const auto* m = op.as<planner::LogicalMergeRel>()) count(m->edge_var, m->written_id_position);
  if (const auto* f = op.as<planner::LogicalForeach>()) {
    size_t k = 0;
    for (const planner::OperatorList& body : f->sub_plans) {
      for (const planner::LogicalOperator& step : body) {
        const auto* in_body = step.as<planner::LogicalSet>();
        if (in_body == nullptr || in_body->variable.empty()) continue;
        const bool placed = k < f->reread_column_positions.size() && !f->reread_column_positions[k].empty();
        reread[placed ? 0 : 1] += in_body->items.size();
        ++k;
      }
    }
  }
}

// The whole elements of `op` (and of its children and sides) whose columns
// were placed, and those left to the name lookup: a Projection item that is
// a variable, each group key that is a variable of an Aggregate with calls.
void count_element_reads(const planner::LogicalOperator& op, std::array<size_t, 2>& counts) {
  if (const auto* p = op.as<planner::LogicalProjection>()) {
    for (const planner::ProjectionItem& item : p->expressions) {
      if (item.bound->is<B::ColumnRef>()) ++counts[item.element_at ? 0 : 1];
    }
  }
  if (const auto* a = op.as<planner::LogicalAggregate>(); a != nullptr && !a->aggregates.empty()) {
    for (const auto& key : a->group_by) {
      if (key->is<B::ColumnRef>()) ++counts[a->key_columns_at ? 0 : 1];
    }
  }
  for (const planner::LogicalOperator* child : op.children()) count_element_reads(*child, counts);
}

TEST(ReadPositions, EveryStatementReadsThePlacedColumnsTheNameLookupFinds) {
  const bool was_checked = plan_fields_checked();
  set_plan_fields_checked(true);
  std::map<Reader, size_t> placed;
  size_t unplaced = 0;
  size_t placed_ids = 0;
  size_t unplaced_ids = 0;
  std::array<size_t, 2> id_reads{};  // placed, unplaced
  std::array<size_t, 2> carried{};   // placed, unplaced
  std::array<size_t, 2> element_reads{};  // placed, unplaced
  std::array<size_t, 2> written_ids{};    // placed, unplaced
  std::array<size_t, 2> reread{};         // placed, unplaced
  std::array<size_t, 2> exists_outer{};   // placed, unplaced
  for (const std::filesystem::path& file : binder::bound_expr_test::statement_files()) {
    auto db = EngineDatabase::open(":memory:");
    ASSERT_TRUE(db.has_value()) << db.error();
    EngineConnection connection(*db);
    for (const std::string& text : binder::bound_expr_test::statement_texts(file)) {
      if (auto statement = parser::parse_query(text)) {
        binder::BinderContext context{(*db)->catalog()};
        binder::for_each_parameter(*statement, [&](ast::Expression& e) {
          context.supplied_parameters.insert(e.as<ast::Expression::Parameter>()->name);
        });
        if (auto bound = binder::bind_statement(context, std::move(*statement))) {
          auto plan = plan_and_optimize(**db, *bound);
          // A write's node or relationship is always among its input fields.
          if (!plan) {
            EXPECT_EQ(plan.error().text().find(" reads the column "), std::string::npos) << text;
          }
          for (const planner::LogicalOperator& op : plan.value_or(planner::LogicalPlan{})) {
            count_step_ids(op, placed_ids, unplaced_ids);
            each_tree(op, [&](Reader reader, const B& tree) {
              placed[reader] += placed_reads(tree);
              unplaced += unplaced_reads(tree);
              count_exists_outer(tree, exists_outer);
            });
            count_id_reads(op, id_reads);
            count_carried(op, carried);
            count_element_reads(op, element_reads);
            count_written_ids(op, written_ids, reread);
          }
        }
      }
      // Run with check mode on: a placed read, sort key or step id whose
      // column the name lookup finds elsewhere fails its statement.
      const auto ran = connection.query(text);
      if (!ran) {
        EXPECT_EQ(ran.error().find(" is placed at "), std::string::npos) << file << ": " << text;
        EXPECT_EQ(ran.error().find(" gave the fields "), std::string::npos) << file << ": " << text;
      }
    }
  }
  set_plan_fields_checked(was_checked);
  size_t total = 0;
  for (const auto& [reader, n] : placed) total += n;
  std::printf("placed reads %zu, unplaced %zu (filter %zu, projection %zu, aggregate %zu, scan %zu, step %zu)\n", total,
              unplaced, placed[Reader::Filter], placed[Reader::Projection], placed[Reader::Aggregate],
              placed[Reader::ScanPredicate], placed[Reader::StepPredicate]);
  EXPECT_GT(placed[Reader::Filter] + placed[Reader::Projection], 100u);
  // Reads straight after a MATCH are placed too (over the groups of
  // scanned nodes whose columns the plan decides).
  EXPECT_GT(placed[Reader::Projection], 700u);
  EXPECT_GT(placed[Reader::Aggregate], 120u);
  EXPECT_LT(unplaced, total * 2);
  EXPECT_GT(placed[Reader::Unwind], 0u);
  EXPECT_GT(placed[Reader::SortKey], 0u);
  EXPECT_GT(placed[Reader::WriteProperty], 10u);
  std::printf("placed step ids %zu, unplaced %zu\n", placed_ids, unplaced_ids);
  // Steps straight after a scan or another step read placed ids.
  EXPECT_GT(placed_ids, 100u);
  EXPECT_GT(placed[Reader::ScanPredicate], 100u);
  EXPECT_GT(placed[Reader::StepPredicate], 0u);
  std::printf("write id reads placed %zu, unplaced %zu\n", id_reads[0], id_reads[1]);
  EXPECT_GT(id_reads[0], 20u);
  std::printf("carried columns of writes placed %zu, unplaced %zu\n", carried[0], carried[1]);
  // SET targets straight after a MATCH take their ids and carried columns
  // at placed positions.
  EXPECT_GT(id_reads[0], 45u);
  EXPECT_GT(carried[0], 50u);
  std::printf("whole elements placed %zu, unplaced %zu\n", element_reads[0], element_reads[1]);
  EXPECT_GT(element_reads[0], 100u);
  std::printf("written rows' id columns placed %zu, unplaced %zu\n", written_ids[0], written_ids[1]);
  std::printf("columns FOREACH rereads placed %zu, unplaced %zu\n", reread[0], reread[1]);
  std::printf("EXISTS enclosing keys and values placed %zu, unplaced %zu\n", exists_outer[0], exists_outer[1]);
  EXPECT_GT(exists_outer[0], 0u);
}

// The reads of the Unwind lists and sort keys of `text`'s plan, in walk
// order, as "name@position".
std::string unwind_and_key_reads(const EngineDatabase& db, const std::string& text) {
  const auto plan = optimised_plan(db, text);
  if (!plan) return plan.error();
  std::string out;
  for (const planner::LogicalOperator& op : *plan) {
    each_tree(op, [&](Reader reader, const B& tree) {
      if (reader == Reader::Unwind || reader == Reader::SortKey) positions(tree, out);
    });
  }
  return out;
}

TEST(ReadPositions, UnwindListsAndSortKeysArePlacedOnlyOverDecidedColumns) {
  auto db = EngineDatabase::open(":memory:");
  ASSERT_TRUE(db.has_value()) << db.error();
  EngineConnection connection(*db);
  ASSERT_TRUE(connection.query("CREATE NODE TABLE P(id INT64, age INT64, tags STRING[], PRIMARY KEY(id))"));
  ASSERT_TRUE(connection.query("CREATE REL TABLE L(FROM P TO P)"));
  struct Case {
    std::string text;
    std::string reads;
  };
  const std::vector<Case> cases = {
      // Over the rows a projection made: every read at its column.
      {"WITH [1, 2] AS xs, 3 AS y UNWIND xs AS x RETURN x, y", " xs@0"},
      {"UNWIND [3, 1] AS x WITH x, -x AS y RETURN y ORDER BY y + x", " y@1 x@0"},
      // Over a scanned node whose columns the plan decides: at the column
      // the scan gives it, past the columns before it.
      {"MATCH (n:P) UNWIND n.tags AS t RETURN t", " n.tags@2 n@-"},
      {"MATCH (n:P) RETURN n ORDER BY n.age + 1", " n.age@1 n@-"},
      // Past a step over decided columns too; a whole node a RETURN hands
      // on is a group of run-time width again.
      {"MATCH (n:P)-[:L]->(m:P) UNWIND m.tags AS t RETURN t", " m.tags@7 m@-"},
      {"MATCH (n:P)-[:L]->(m:P) RETURN m ORDER BY m.age", " m.age@? m@?"},
  };
  for (const Case& c : cases) EXPECT_EQ(unwind_and_key_reads(**db, c.text), c.reads) << c.text;
}

TEST_F(OperatorTest, ASortKeyIsThePlacedColumnAndCheckModeVerifiesIt) {
  const bool was_checked = plan_fields_checked();
  const PlanFields ax = fields_of({"a", "x"});
  const auto placed = [&](const binder::BoundExprHandle& key) {
    binder::BoundExprHandle done = placed_tree(*key, ax);
    return done ? done : key;
  };
  struct Case {
    binder::BoundExprHandle key;
    std::vector<std::string> names;
    std::optional<size_t> column;
  };
  const std::vector<Case> cases = {
      {placed(bound_var("x")), {"a", "x"}, 1},
      // Marked absent: computed.
      {placed(bound_var("y")), {"a", "x"}, std::nullopt},
      {placed(bound_property("v", "k")), {"a", "x"}, std::nullopt},
      // A property of a positional name is its base's column, as the name
      // lookup decides it.
      {placed(bound_property("1", "k")), {"a", "x"}, 1},
      // Names the plan did not foresee: the placed position is read.
      {placed(bound_var("x")), {"x", "a"}, 1},
      // Not placed: found by name.
      {bound_var("x"), {"x", "a"}, 0},
  };
  set_plan_fields_checked(false);
  for (const Case& c : cases) {
    auto found = sort_key_column(*c.key, c.names);
    ASSERT_TRUE(found.has_value()) << c.key->debug_string();
    EXPECT_EQ(*found, c.column) << c.key->debug_string();
  }
  set_plan_fields_checked(true);
  auto checked = sort_key_column(*placed(bound_var("x")), {"x", "a"});
  set_plan_fields_checked(was_checked);
  ASSERT_FALSE(checked.has_value());
  EXPECT_NE(checked.error().to_string().find(" is placed at column 1 where the input has [x, a]"), std::string::npos)
      << checked.error().to_string();
}

// The keys and values of the EXISTS in `text`'s plan (their bodies' plans
// included) as "placed/by name"; the step that failed otherwise.
std::string exists_outer_counts(const EngineDatabase& db, const std::string& text) {
  const auto plan = optimised_plan(db, text);
  if (!plan) return plan.error();
  std::array<size_t, 2> counts{};
  for (const planner::LogicalOperator& op : *plan) {
    each_tree(op, [&counts](Reader, const B& tree) { count_exists_outer(tree, counts); });
  }
  return std::to_string(counts[0]) + "/" + std::to_string(counts[1]);
}

// A correlated EXISTS reads the keys and values of its enclosing rows at
// the columns placed before the plan runs. In check mode each placed
// column is compared with the one the name lookup finds, so the rows are
// those the lookup gives.
TEST(ReadPositions, ExistsReadsItsEnclosingKeysAndValuesAtPlacedColumns) {
  const bool was_checked = plan_fields_checked();
  set_plan_fields_checked(true);
  auto db = EngineDatabase::open(":memory:");
  ASSERT_TRUE(db.has_value()) << db.error();
  EngineConnection connection(*db);
  for (const char* text : {"CREATE NODE TABLE P(id INT64, name STRING, age INT64, PRIMARY KEY(id))",
                           "CREATE REL TABLE K(FROM P TO P, w INT64)",
                           "UNWIND [[1, 'a', 30], [2, 'b', 40], [3, 'c', 50]] AS r "
                           "CREATE (:P {id: r[0], name: r[1], age: r[2]})",
                           "CREATE (:P {id: 4, name: 'd'})",
                           "UNWIND [[1, 2, 1], [1, 3, 2], [2, 3, 3]] AS r MATCH (a:P {id: r[0]}), (b:P {id: r[1]}) "
                           "CREATE (a)-[:K {w: r[2]}]->(b)"}) {
    ASSERT_TRUE(connection.query(text).has_value()) << text;
  }
  struct Case {
    std::string statement;
    std::string outer;  // exists_outer_counts
    std::string rows;
  };
  const std::vector<Case> cases = {
      // In WHERE and RETURN, over the columns of a scanned node.
      {"MATCH (a:P) WHERE EXISTS { MATCH (a)-[:K]->(:P) } RETURN a.id ORDER BY a.id", "1/0", "Int64(1) | Int64(2)"},
      {"MATCH (a:P) RETURN a.id, EXISTS { MATCH (a)<-[:K]-(:P) } ORDER BY a.id",
       "1/0", "Int64(1), Bool(false) | Int64(2), Bool(true) | Int64(3), Bool(true) | Int64(4), Bool(false)"},
      // Several enclosing nodes; properties of them and of a relationship.
      {"MATCH (a:P), (b:P) WHERE a.id < b.id AND EXISTS { MATCH (a)-[:K]->(b) } RETURN a.id, b.id "
       "ORDER BY a.id, b.id", "2/0", "Int64(1), Int64(2) | Int64(1), Int64(3) | Int64(2), Int64(3)"},
      {"MATCH (a:P) WHERE EXISTS { MATCH (c:P) WHERE c.age > a.age } RETURN a.id ORDER BY a.id",
       "1/0", "Int64(1) | Int64(2)"},
      {"MATCH (a:P)-[r:K]->(b:P) WHERE EXISTS { MATCH (c:P) WHERE c.age > b.age AND c.id <> a.id + r.w } "
       "RETURN a.id, b.id ORDER BY a.id, b.id", "3/0", "Int64(1), Int64(2)"},
      {"UNWIND [35, 45, 60] AS x RETURN x, EXISTS { MATCH (c:P) WHERE c.age > x } ORDER BY x",
       "1/0", "Int64(35), Bool(true) | Int64(45), Bool(true) | Int64(60), Bool(false)"},
      // Inside OPTIONAL MATCH; after WITH; after an aggregation.
      {"MATCH (a:P) OPTIONAL MATCH (a)-[:K]->(b:P) WHERE EXISTS { MATCH (b)-[:K]->(:P) } RETURN a.id, b.id "
       "ORDER BY a.id, b.id", "1/0", "Int64(1), Int64(2) | Int64(2), Null | Int64(3), Null | Int64(4), Null"},
      {"MATCH (a:P) WITH a, a.age AS g WHERE EXISTS { MATCH (a)-[:K]->(c:P) WHERE c.age > g + 15 } "
       "RETURN a.id ORDER BY a.id", "2/0", "Int64(1)"},
      {"MATCH (a:P) WITH a ORDER BY a.id LIMIT 3 RETURN a.id, EXISTS { MATCH (a)-[:K]->(x:P) WHERE x.name = 'c' }",
       "1/0", "Int64(1), Bool(true) | Int64(2), Bool(true) | Int64(3), Bool(false)"},
      // A node key of an aggregation carries the group of its input's
      // columns, decided where the scan's is.
      {"MATCH (a:P)-[:K]->(b:P) WITH a, count(b) AS n WHERE EXISTS { MATCH (a)<-[:K]-(:P) } RETURN a.id, n "
       "ORDER BY a.id", "1/0", "Int64(2), Int64(1)"},
      {"MATCH (a:P) WITH a.age AS g, count(*) AS n WHERE EXISTS { MATCH (c:P) WHERE c.age = g + 10 } "
       "RETURN g, n ORDER BY g", "1/0", "Int64(30), Int64(1) | Int64(40), Int64(1)"},
      // Nested: the inner EXISTS reads the body's rows.
      {"MATCH (a:P) WHERE EXISTS { MATCH (a)-[:K]->(b:P) WHERE EXISTS { MATCH (b)-[:K]->(:P) } } RETURN a.id "
       "ORDER BY a.id", "2/0", "Int64(1)"},
      {"MATCH (a:P) WHERE EXISTS { MATCH (a)-[:K]->(b:P) WHERE EXISTS { MATCH (b)-[:K]->(c:P) WHERE c.age > a.age } } "
       "RETURN a.id ORDER BY a.id", "3/0", "Int64(1)"},
      // An enclosing node an OPTIONAL MATCH left null never matches.
      {"MATCH (a:P) OPTIONAL MATCH (a)<-[:K]-(b:P) RETURN a.id, b.id, EXISTS { MATCH (b)-[:K]->(:P) } "
       "ORDER BY a.id, b.id",
       "1/0",
       "Int64(1), Null, Bool(false) | Int64(2), Int64(1), Bool(true) | Int64(3), Int64(1), Bool(true) | "
       "Int64(3), Int64(2), Bool(true) | Int64(4), Null, Bool(false)"},
      {"MATCH (a:P) OPTIONAL MATCH (a)<-[:K]-(b:P) RETURN a.id, b.id, EXISTS { MATCH (c:P) WHERE c.age < b.age } "
       "ORDER BY a.id, b.id",
       "1/0",
       "Int64(1), Null, Bool(false) | Int64(2), Int64(1), Bool(false) | Int64(3), Int64(1), Bool(false) | "
       "Int64(3), Int64(2), Bool(true) | Int64(4), Null, Bool(false)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(exists_outer_counts(**db, c.statement), c.outer) << c.statement;
    const auto ran = connection.query(c.statement);
    ASSERT_TRUE(ran.has_value()) << c.statement << ": " << ran.error();
    std::string rows;
    for (const std::string& row : rows_text(ran->chunks)) rows += (rows.empty() ? "" : " | ") + row;
    EXPECT_EQ(rows, c.rows) << c.statement;
  }
  set_plan_fields_checked(was_checked);
}

}  // namespace read_positions_test
}  // namespace tolv::processor::testing
