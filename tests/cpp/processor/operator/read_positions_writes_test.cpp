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
#include "core/processor/operator/group_widths.h"
#include "core/processor/plan_fields.h"
#include "core/processor/row_conversions.h"
#include "core/storage/storage_manager.h"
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
      // A SET reads its target's columns back from the table: its scan
      // reads the ids alone whoever reads the SET's rows. Found by name:
      // after a SET's own output.
      {"MATCH (a:P) SET a.name = 'x'", " Set:a@0"},
      {"MATCH (a:P) SET a.name = 'x' SET a.id = a.id + 1", " Set:a@0 Set:a@?"},
      // Past the decided columns of both sides of a product.
      {"MATCH (a:P), (b:P) CREATE (a)-[:K]->(b)", " CreateRel:a@2 CreateRel:b@5"},
  };
  for (const Case& c : cases) {
    auto plan = plan_of(c.statement);
    ASSERT_TRUE(plan.has_value()) << c.statement << ": " << plan.error().text();
    EXPECT_EQ(id_reads_text(*plan), c.ids) << c.statement;
  }
}

// P(id, name, n, note) holding 1 "a" 10, 2 "b" 20, 3 "c" 30, and one K
// edge (w: 5) from 1 to 2: the rows the SET cases below write.
std::shared_ptr<EngineDatabase> people() {
  auto opened = EngineDatabase::open(":memory:");
  EXPECT_TRUE(opened.has_value()) << opened.error();
  EngineConnection connection(*opened);
  for (const char* text : {"CREATE NODE TABLE P(id INT64, name STRING, n INT64, note STRING, PRIMARY KEY(id))",
                           "CREATE REL TABLE K(FROM P TO P, w INT64)",
                           "CREATE (:P {id: 1, name: 'a', n: 10, note: 'x'}), (:P {id: 2, name: 'b', n: 20, "
                           "note: 'y'}), (:P {id: 3, name: 'c', n: 30, note: 'z'})",
                           "MATCH (a:P {id: 1}), (b:P {id: 2}) CREATE (a)-[:K {w: 5}]->(b)"}) {
    EXPECT_TRUE(connection.query(text).has_value()) << text;
  }
  return *opened;
}

// The rows of `text` run on `db`, each as its values' debug texts "a, b",
// joined by " | "; the error's text when it fails.
std::string rows_of(const std::shared_ptr<EngineDatabase>& db, const std::string& text) {
  EngineConnection connection(db);
  auto ran = connection.query(text);
  if (!ran) return ran.error();
  std::string out;
  for (const DataChunk& chunk : ran->chunks) {
    for (const Row& row : chunk_to_rows(chunk)) {
      std::string line;
      for (const Value& v : row) {
        if (!line.empty()) line += ", ";
        v.fmt_debug(line);
      }
      out += (out.empty() ? "" : " | ") + line;
    }
  }
  return out;
}

// What the writes of `plan` read at placed positions: the target's ids as
// " Op:v@position" and the carried input columns as "[..]" ("?": mapped
// by name at run time).
std::string placed_writes_text(const planner::LogicalPlan& plan) {
  std::string text;
  const auto carried = [&text](const std::optional<std::vector<std::uint32_t>>& at) {
    if (!at) {
      text += "[?]";
      return;
    }
    text += "[";
    for (size_t i = 0; i < at->size(); ++i) text += (i > 0 ? "," : "") + std::to_string((*at)[i]);
    text += "]";
  };
  for (const planner::LogicalOperator& op : plan) {
    if (const auto* s = op.as<planner::LogicalSet>()) {
      text += " Set:" + s->variable + "@" + position_text(s->id_position);
      carried(s->carried_positions);
    } else if (const auto* d = op.as<planner::LogicalDelete>()) {
      text += " Delete:" + d->variable + "@" + position_text(d->id_position);
    } else if (const auto* m = op.as<planner::LogicalMerge>()) {
      text += " Merge:" + m->variable;
      carried(m->carried_positions);
    }
  }
  return text;
}

// A SET reads back from the table the target's columns it hands on, so
// what its caller reads of them is no demand on its scan: the scan reads
// the target's ids and its items' columns only, its group is decided, and
// the SET takes its ids and the columns it carries at placed positions.
// Run in check mode, each placed column is the one the name lookup finds.
TEST(SetPlans, WritesAfterMatchReadNarrowScansAtPlacedColumns) {
  const bool was_checked = plan_fields_checked();
  set_plan_fields_checked(true);
  struct Case {
    std::string statement;
    std::string scan;    // the first operator's fields
    std::string writes;  // placed_writes_text
    std::string rows;
    std::string after;  // each P's id, name and n after the statement
  };
  const std::string start = "Int64(1), String(\"a\"), Int64(10) | Int64(2), String(\"b\"), Int64(20) | "
                            "Int64(3), String(\"c\"), Int64(30)";
  const std::vector<Case> cases = {
      // One target: the scan reads its ids and the column the item reads.
      {"MATCH (a:P) WHERE a.id = 1 SET a.n = a.n + 1",
       "[a.[a.n, a._id]]", " Set:a@1[]",
       "",
       "Int64(1), String(\"a\"), Int64(11) | Int64(2), String(\"b\"), Int64(20) | Int64(3), String(\"c\"), Int64(30)"},
      {"MATCH (a:P {id: 1}) SET a.n = a.n + 1 RETURN a.n",
       "[a.[a.n, a._id]]", " Set:a@1[]",
       "Int64(11)",
       "Int64(1), String(\"a\"), Int64(11) | Int64(2), String(\"b\"), Int64(20) | Int64(3), String(\"c\"), Int64(30)"},
      // Two targets: the second SET's input is the first's output, whose
      // group the plan decides from the reads after it ("", a.name, a._id).
      {"MATCH (a:P)-[k:K]->(b:P) SET a.n = b.n, b.name = a.name RETURN a.id, b.id",
       "[a.[a._id]]", " Set:a@0[1,2] Set:b@5[0,1,2,3]",
       "Int64(1), Int64(2)",
       "Int64(1), String(\"a\"), Int64(20) | Int64(2), String(\"a\"), Int64(20) | Int64(3), String(\"c\"), Int64(30)"},
      // The whole node and its properties after the SET are read back from
      // the table, whatever the scan read.
      {"MATCH (a:P) SET a.n = 5 RETURN a ORDER BY a.id",
       "[a.[a._id]]", " Set:a@0[]",
       "Int64(1), String(\"a\"), Int64(5), String(\"x\"), Int64(0) | Int64(2), String(\"b\"), Int64(5), "
       "String(\"y\"), Int64(1) | Int64(3), String(\"c\"), Int64(5), String(\"z\"), Int64(2)",
       "Int64(1), String(\"a\"), Int64(5) | Int64(2), String(\"b\"), Int64(5) | Int64(3), String(\"c\"), Int64(5)"},
      {"MATCH (a:P) SET a.n = a.id * 10 RETURN a.name, a.n ORDER BY a.name",
       "[a.[a.id, a._id]]", " Set:a@1[]",
       "String(\"a\"), Int64(10) | String(\"b\"), Int64(20) | String(\"c\"), Int64(30)",
       start},
      // After WITH (which reads the whole node), UNWIND and OPTIONAL MATCH.
      {"MATCH (a:P) WITH a, a.n AS m SET a.n = m + 1 RETURN m, a.n ORDER BY m",
       "[a.[a.id, a.name, a.n, a.note, a._id]]", " Set:a@4[5]",
       "Int64(10), Int64(11) | Int64(20), Int64(21) | Int64(30), Int64(31)",
       "Int64(1), String(\"a\"), Int64(11) | Int64(2), String(\"b\"), Int64(21) | Int64(3), String(\"c\"), Int64(31)"},
      {"UNWIND [1, 2] AS i MATCH (a:P {id: i}) SET a.n = i RETURN i, a.n",
       "[i, a.[a.id, a._id]]", " Set:a@2[0]",
       "Int64(1), Int64(1) | Int64(2), Int64(2)",
       "Int64(1), String(\"a\"), Int64(1) | Int64(2), String(\"b\"), Int64(2) | Int64(3), String(\"c\"), Int64(30)"},
      {"MATCH (a:P) OPTIONAL MATCH (a)-[:K]->(b:P) SET b.n = 0 RETURN a.id, b.n ORDER BY a.id",
       "[a.[a.id, a.name, a.n, a.note, a._id], _anon_edge#1.[_anon_edge#1.w, _anon_edge#1._id], "
       "b.[b.id, b.name, b.n, b.note, b._id]]",
       " Set:b@11[0,1,2,3,4,5,6]",
       "Int64(1), Int64(0) | Int64(2), Null | Int64(3), Null",
       "Int64(1), String(\"a\"), Int64(10) | Int64(2), String(\"b\"), Int64(0) | Int64(3), String(\"c\"), Int64(30)"},
      // A relationship: the step carries the columns read after it, and
      // for the relationship read whole its ends' ids.
      {"MATCH (a:P)-[k:K]->(b:P) SET k.w = k.w + a.n RETURN k.w, a.id",
       "[a.[a.id, a.n, a._id]]", " Set:k@3[0,1]",
       "Int64(15), Int64(1)",
       start},
      {"MATCH (a:P)-[k:K]->(b:P) SET k.w = 9 RETURN k",
       "[a.[a._id]]", " Set:k@1[0,2]",
       "Int64(9), Int64(0)",
       start},
      // DELETE hands its input on as it came: its scan reads what its caller
      // may read, every column.
      {"MATCH (a:P)-[k:K]->(b:P) DELETE k RETURN a.name, b.name",
       "[a.[a.id, a.name, a.n, a.note, a._id]]", " Delete:k@6",
       "String(\"a\"), String(\"b\")",
       start},
      {"MATCH (a:P {id: 3}) DETACH DELETE a",
       "[a.[a.id, a.name, a.n, a.note, a._id]]", " Delete:a@4",
       "",
       "Int64(1), String(\"a\"), Int64(10) | Int64(2), String(\"b\"), Int64(20)"},
      // MERGE carries its input's columns at placed positions too.
      {"MATCH (a:P {id: 1}) MERGE (b:P {id: 4}) ON CREATE SET b.n = a.n RETURN a.name, b.n",
       "[a.[a.id, a.name, a.n, a.note, a._id]]", " Merge:b[0,1,2,3,4]",
       "String(\"a\"), Int64(10)",
       start + " | Int64(4), Null, Int64(10)"},
  };
  for (const Case& c : cases) {
    const std::shared_ptr<EngineDatabase> db = people();
    auto statement = parser::parse_query(c.statement);
    ASSERT_TRUE(statement.has_value()) << c.statement;
    binder::BinderContext context{db->catalog()};
    auto bound = binder::bind_statement(context, std::move(*statement));
    ASSERT_TRUE(bound.has_value()) << c.statement;
    auto plan = plan_and_optimize(*db, *bound);
    ASSERT_TRUE(plan.has_value()) << c.statement << ": " << plan.error().text();
    const TableColumns tables = registry_table_columns(*db->storage()->registry());
    const OperatorFields fields = plan_operator_fields(*plan, PlanFields{}, &tables);
    EXPECT_EQ(fields.front() ? fields_text(*fields.front()) : "?", c.scan) << c.statement;
    EXPECT_EQ(placed_writes_text(*plan), c.writes) << c.statement;
    EXPECT_EQ(rows_of(db, c.statement), c.rows) << c.statement;
    EXPECT_EQ(rows_of(db, "MATCH (p:P) RETURN p.id, p.name, p.n ORDER BY p.id"), c.after) << c.statement;
  }
  set_plan_fields_checked(was_checked);
}

// What a plan places of a SET's or a MERGE's own output: the written rows'
// ids (" Set:a=>N", " Merge:n=>N", " MergeRel:r=>N"), FOREACH's reread
// columns (" Foreach:[..]"), then the reads of the operators after the
// write (Filter, Projection) with their positions.
std::string after_write_text(const planner::LogicalPlan& plan) {
  std::string text;
  bool written = false;
  for (const planner::LogicalOperator& op : plan) {
    const auto add = [&](const std::string& v, std::uint32_t at) {
      text += " " + std::string(op.variant_name()) + ":" + v + "=>" + position_text(at);
      written = true;
    };
    if (const auto* s = op.as<planner::LogicalSet>()) add(s->variable, s->written_id_position);
    if (const auto* m = op.as<planner::LogicalMerge>()) add(m->variable, m->written_id_position);
    if (const auto* m = op.as<planner::LogicalMergeRel>()) add(m->edge_var, m->written_id_position);
    if (const auto* f = op.as<planner::LogicalForeach>()) {
      text += " Foreach:[";
      for (const std::vector<std::uint32_t>& set : f->reread_column_positions) {
        for (std::uint32_t at : set) text += position_text(at) + ",";
      }
      text += "]";
      written = true;
    }
    if (!written) continue;
    if (const auto* f = op.as<planner::LogicalFilter>()) positions(*f->expression, text);
    if (const auto* p = op.as<planner::LogicalProjection>()) {
      for (const planner::ProjectionItem& item : p->expressions) positions(*item.bound, text);
    }
  }
  return text;
}

// A SET hands on the target's columns read after it (in table order, then
// its ids) and a MERGE every column of its node or edge: the plan decides
// those groups from the tables and the reads after the write, so the
// written rows' ids and the reads after it are placed. Check mode compares
// each with the name lookup while the statement runs.
TEST(SetPlans, ReadsAfterAWriteAndItsWrittenRowsArePlaced) {
  const bool was_checked = plan_fields_checked();
  set_plan_fields_checked(true);
  struct Case {
    std::string statement;
    std::string placed;  // after_write_text
    std::string rows;
  };
  const std::vector<Case> cases = {
      // "", a.n, a._id, then b's columns the SET carries.
      {"MATCH (a:P)-[k:K]->(b:P) SET a.n = 0 RETURN a.n, b.name",
       " Set:a=>2 a.n@1 a@- b.name@3 b@-", "Int64(0), String(\"b\")"},
      // Several targets: the second SET reads the first's decided output.
      {"MATCH (a:P)-[k:K]->(b:P) SET a.n = b.n, b.name = a.name RETURN a.n, b.name",
       " Set:a=>3 Set:b=>2 a.n@5 a@- b.name@1 b@-", "Int64(20), String(\"a\")"},
      {"MATCH (a:P)-[k:K]->(b:P) SET k.w = 7 RETURN k.w, a.id",
       " Set:k=>2 k.w@1 k@- a.id@3 a@-", "Int64(7), Int64(1)"},
      // A SET whose output no later read decides: by name.
      {"MATCH (a:P {id: 1}) SET a.n = 1", " Set:a=>?", ""},
      // Through a WITH after the SET.
      {"MATCH (a:P {id: 2}) SET a.n = 5 WITH a, a.n + 1 AS m RETURN a.name, m",
       " Set:a=>5 a@- a.n@3 a@- a.name@1 a@- m@5", "String(\"b\"), Int64(6)"},
      {"MERGE (n:P {id: 1}) ON MATCH SET n.n = n.n + 1 RETURN n.n, n.note",
       " Merge:n=>4 n.n@2 n@- n.note@3 n@-", "Int64(11), String(\"x\")"},
      {"MATCH (a:P {id: 2}), (b:P {id: 3}) MERGE (a)-[r:K]->(b) ON CREATE SET r.w = 8 RETURN r.w, b.n",
       " MergeRel:r=>0 r.w@1 r@- b.n@9 b@-", "Int64(8), Int64(30)"},
      {"MATCH (a:P) WHERE a.id < 3 FOREACH (i IN [1] | SET a.n = a.n + i, a.note = 'f') RETURN a.n ORDER BY a.n",
       " Foreach:[2,3,] a.n@2 a@-", "Int64(11) | Int64(21)"},
  };
  for (const Case& c : cases) {
    const std::shared_ptr<EngineDatabase> db = people();
    auto plan = optimised_plan(*db, c.statement);
    ASSERT_TRUE(plan.has_value()) << c.statement << ": " << plan.error();
    EXPECT_EQ(after_write_text(*plan), c.placed) << c.statement;
    EXPECT_EQ(rows_of(db, c.statement), c.rows) << c.statement;
  }
  set_plan_fields_checked(was_checked);
}

}  // namespace read_positions_writes_test
}  // namespace tolv::processor::testing
