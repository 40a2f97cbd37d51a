// What a plan decides for its writes before they run: the input columns of
// their property values' reads, and the refusal of a write whose node or
// relationship its input does not carry.
#include "core/processor/operator/read_positions_writes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/binder/bind_statement.h"
#include "core/main/connection/engine_connection.h"
#include "core/main/connection/query_processing.h"
#include "core/main/database/engine_database.h"
#include "core/parser/parse_query.h"
#include "tests/cpp/processor/operator/placed_reads_text.h"

namespace tolv::processor::testing {
namespace read_positions_writes_test {

using B = binder::BoundExpr;

class WritePlans : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = EngineDatabase::open(":memory:");
    ASSERT_TRUE(opened.has_value()) << opened.error();
    db_ = *opened;
    EngineConnection connection(db_);
    for (const char* ddl : {"CREATE NODE TABLE P(id INT64, name STRING, PRIMARY KEY(id))",
                            "CREATE REL TABLE K(FROM P TO P, w INT64)"}) {
      ASSERT_TRUE(connection.query(ddl).has_value()) << ddl;
    }
  }

  // The optimised plan of `text`, its reads placed.
  std::expected<planner::LogicalPlan, PlanError> plan_of(const std::string& text) {
    auto statement = parser::parse_query(text);
    EXPECT_TRUE(statement.has_value()) << text;
    binder::BinderContext context{db_->catalog()};
    auto bound = binder::bind_statement(context, std::move(*statement));
    EXPECT_TRUE(bound.has_value()) << text;
    return plan_and_optimize(*db_, *bound);
  }

  std::shared_ptr<EngineDatabase> db_;
};

const binder::BoundPropertyList* properties_of(const planner::LogicalOperator& op) {
  if (const auto* c = op.as<planner::LogicalCreateNode>()) return &c->properties;
  if (const auto* c = op.as<planner::LogicalCreateRel>()) return &c->properties;
  if (const auto* m = op.as<planner::LogicalMerge>()) return &m->properties;
  if (const auto* m = op.as<planner::LogicalMergeRel>()) return &m->properties;
  return nullptr;
}

TEST_F(WritePlans, PropertyValuesArePlacedAmongTheWritesInputFields) {
  struct Case {
    std::string statement;
    std::string reads;  // of the last write's property values
  };
  const std::vector<Case> cases = {
      {"UNWIND [1, 2] AS i CREATE (:P {id: i, name: 'n' + i})", " i@0 i@0"},
      {"UNWIND [1, 2] AS i MERGE (:P {id: i})", " i@0"},
      // Over a product of two sides, past the first side's columns.
      {"UNWIND [1] AS i MATCH (a:P {id: 1}) CREATE (a)-[:K {w: i + a.id}]->(a)", " i@0 a.id@1 a@-"},
      {"UNWIND [1] AS i MATCH (a:P {id: 1}) MERGE (a)-[:K {w: i}]->(a)", " i@0"},
      // A scanned node's columns the plan decides: the write reads them all.
      {"MATCH (a:P) CREATE (:P {id: a.id + 10})", " a.id@0 a@-"},
  };
  for (const Case& c : cases) {
    auto plan = plan_of(c.statement);
    ASSERT_TRUE(plan.has_value()) << c.statement << ": " << plan.error().text();
    const binder::BoundPropertyList* last = nullptr;
    for (const planner::LogicalOperator& op : *plan) {
      if (const auto* properties = properties_of(op)) last = properties;
    }
    ASSERT_NE(last, nullptr) << c.statement;
    std::string text;
    for (const binder::BoundProperty& property : *last) positions(*property.value, text);
    EXPECT_EQ(text, c.reads) << c.statement;
  }
}

TEST_F(WritePlans, AWriteWhoseNodeItsInputDoesNotCarryIsRefusedBeforeItRuns) {
  struct Case {
    std::string statement;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"MATCH (a:P), (b:P) CREATE (a)-[:K]->(b)", "Internal error: CreateRel reads the column z._id where its input has"},
      {"MATCH (a:P), (b:P) MERGE (a)-[:K]->(b)", "Internal error: MergeRel reads the column z._id where its input has"},
      {"MATCH (a:P) SET a.name = 'x'", "Internal error: Set reads the column z._id where its input has [a.*]"},
      {"MATCH (a:P) DELETE a", "Internal error: Delete reads the column z._id where its input has [a.*]"},
  };
  for (const Case& c : cases) {
    auto plan = plan_of(c.statement);
    ASSERT_TRUE(plan.has_value()) << c.statement << ": " << plan.error().text();
    EXPECT_EQ(unresolved_write_target(*plan), std::nullopt) << c.statement;
    // The same plan with its write's first variable renamed to one no
    // operator before it gives.
    for (planner::LogicalOperator& op : *plan) {
      if (auto* r = op.as<planner::LogicalCreateRel>()) r->src_node_name = "z";
      if (auto* r = op.as<planner::LogicalMergeRel>()) r->src_node_var = "z";
      if (auto* s = op.as<planner::LogicalSet>()) s->variable = "z";
      if (auto* d = op.as<planner::LogicalDelete>()) d->variable = "z";
    }
    const auto refused = unresolved_write_target(*plan);
    ASSERT_TRUE(refused.has_value()) << c.statement;
    EXPECT_TRUE(refused->starts_with(c.error)) << *refused;
    EXPECT_EQ(unresolved_write_target(*plan, plan_operator_fields(*plan, PlanFields{})), refused) << c.statement;
  }
}

// The id columns the plan's writes read, in plan order, as " Op:v@position"
// ("?": found by name at run time); FOREACH's reread as " Foreach:[..]",
// then its body's in braces.
std::string id_reads_text(const planner::LogicalPlan& plan) {
  std::string text;
  const auto add = [&text](const planner::LogicalOperator& op, const std::string& v, std::uint32_t at) {
    text += " " + std::string(op.variant_name()) + ":" + v + "@" + position_text(at);
  };
  for (const planner::LogicalOperator& op : plan) {
    if (const auto* c = op.as<planner::LogicalCreateRel>()) {
      add(op, c->src_node_name, c->src_id_position);
      add(op, c->dst_node_name, c->dst_id_position);
    } else if (const auto* m = op.as<planner::LogicalMergeRel>()) {
      add(op, m->src_node_var, m->src_id_position);
      add(op, m->dst_node_var, m->dst_id_position);
    } else if (const auto* s = op.as<planner::LogicalSet>()) {
      add(op, s->variable, s->id_position);
    } else if (const auto* d = op.as<planner::LogicalDelete>()) {
      add(op, d->variable, d->id_position);
    } else if (const auto* f = op.as<planner::LogicalForeach>()) {
      text += " Foreach:[";
      for (std::uint32_t at : f->reread_id_positions) text += position_text(at) + ",";
      text += "]";
      for (const planner::OperatorList& body : f->sub_plans) text += " {" + id_reads_text(body) + " }";
    }
  }
  return text;
}

TEST_F(WritePlans, WritesTakeTheirIdColumnsAtPositionsTheInputFieldsDecide) {
  struct Case {
    std::string statement;
    std::string ids;
  };
  const std::vector<Case> cases = {
      // After a scan's and a step's decided columns (every column: a
      // DELETE's caller may read them all).
      {"MATCH (a:P) DELETE a", " Delete:a@2"},
      {"MATCH (a:P)-[r:K]->(b:P) DELETE r", " Delete:r@4"},
      // Through a WITH that carries the whole node, renamed or not.
      {"MATCH (a:P) WITH a, 1 AS one CREATE (a)-[:K {w: one}]->(a)", " CreateRel:a@2 CreateRel:a@2"},
      {"MATCH (a:P) WITH a AS b MERGE (b)-[:K]->(b) ON CREATE SET b.name = 'm'", " MergeRel:b@2 MergeRel:b@2"},
      {"MATCH (a:P) WITH a AS b UNWIND [1, 2] AS i DELETE b", " Delete:b@2"},
      // FOREACH's reread, and its body's SET over the rows it runs from.
      {"MATCH (a:P) FOREACH (i IN [1] | SET a.name = 'f')", " Foreach:[2,] { Set:a@2 }"},
      // Found by name: a SET hands its caller's demand on to the scan, so
      // the scan's columns are the run's to decide; after a SET's own
      // output likewise.
      {"MATCH (a:P) SET a.name = 'x'", " Set:a@?"},
      {"MATCH (a:P) SET a.name = 'x' SET a.id = a.id + 1", " Set:a@? Set:a@?"},
      // Past the decided columns of both sides of a product.
      {"MATCH (a:P), (b:P) CREATE (a)-[:K]->(b)", " CreateRel:a@2 CreateRel:b@5"},
  };
  for (const Case& c : cases) {
    auto plan = plan_of(c.statement);
    ASSERT_TRUE(plan.has_value()) << c.statement << ": " << plan.error().text();
    EXPECT_EQ(id_reads_text(*plan), c.ids) << c.statement;
  }
}

}  // namespace read_positions_writes_test
}  // namespace tolv::processor::testing
