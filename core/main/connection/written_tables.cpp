/*
 * Answers two questions about a bound statement by walking its clauses: which table ids it writes,
 * and whether it counts as a write at all. Both walks descend into FOREACH bodies, UNION sides and
 * the query of a COPY TO, and both list the writing clause kinds by hand, so a new writing clause
 * has to be added to each. The answers can differ: a DROP TABLE is a write but yields no table ids
 * here.
 */
#include "core/main/connection/written_tables.h"

#include <algorithm>

namespace tolv {
namespace {

using binder::BoundClause;
using binder::BoundStatement;

void add_set_items(const std::vector<binder::BoundSetItem>& items, std::vector<uint64_t>& out) {
  for (const auto& item : items) {
    // An empty table name marks an item without a table, so its table_id is not taken.
    if (!item.table_name.empty()) out.push_back(item.table_id);
  }
}

void add_write_patterns(const std::vector<binder::BoundWritePattern>& patterns, std::vector<uint64_t>& out) {
  for (const auto& pattern : patterns) {
    // Node and edge are tested separately, so a pattern holding both adds two ids.
    if (pattern.node) out.push_back(pattern.node->table_id);
    if (pattern.edge) out.push_back(pattern.edge->rel_table_id);
  }
}

void add_merge(const binder::BoundMerge& merge, std::vector<uint64_t>& out) {
  // The target is added unconditionally and may come up again in the patterns or SET items;
  // collect_written_tables removes the repeats.
  out.push_back(merge.table_id);
  add_write_patterns(merge.patterns, out);
  add_set_items(merge.on_create, out);
  add_set_items(merge.on_match, out);
}

// Declared ahead because add_query and add_statement call each other through FOREACH bodies.
void add_statement(const BoundStatement& statement, std::vector<uint64_t>& out);

void add_query(const binder::BoundQuery& query, std::vector<uint64_t>& out) {
  for (const BoundClause& clause : query.clauses) {
    if (const auto* del = clause.as<BoundClause::Delete>()) {
      for (const auto& target : del->del.targets) {
        if (!target.table_name.empty()) out.push_back(target.table_id);
      }
    } else if (const auto* set = clause.as<BoundClause::Set>()) {
      add_set_items(set->items, out);
    } else if (const auto* create = clause.as<BoundClause::Create>()) {
      for (const auto& element : create->match.patterns) {
        // Tests that an id is present, not its value; an element without one adds nothing.
        if (element.node_table_id) out.push_back(*element.node_table_id);
        if (element.edge && element.edge->rel_table_id) out.push_back(*element.edge->rel_table_id);
      }
    } else if (const auto* merge = clause.as<BoundClause::Merge>()) {
      add_merge(merge->merge, out);
    } else if (const auto* foreach = clause.as<BoundClause::Foreach>()) {
      // Body statements are full statements, so a FOREACH nested in a FOREACH is followed to any
      // depth.
      for (const BoundStatement& body : foreach->foreach.body) add_statement(body, out);
    }
  }
}

// Statement kinds without a branch leave `out` untouched, so an empty result does not mean that
// the statement is read-only; is_write_statement answers that.
void add_statement(const BoundStatement& statement, std::vector<uint64_t>& out) {
  if (const auto* query = statement.as<BoundStatement::Query>()) {
    add_query(*query, out);
  } else if (const auto* copy = statement.as<BoundStatement::CopyFrom>()) {
    out.push_back(copy->table_id);
  } else if (const auto* merge = statement.as<BoundStatement::Merge>()) {
    add_merge(merge->merge, out);
  } else if (const auto* create = statement.as<BoundStatement::CreateDml>()) {
    add_write_patterns(create->patterns, out);
  } else if (const auto* both = statement.as<BoundStatement::Union>()) {
    add_query(*both->left, out);
    add_query(*both->right, out);
  } else if (const auto* copy = statement.as<BoundStatement::CopyTo>()) {
    add_query(copy->query, out);
  }
}

}  // namespace

std::vector<uint64_t> collect_written_tables(const BoundStatement& statement) {
  std::vector<uint64_t> out;
  add_statement(statement, out);
  // Sorting has to come first, since std::unique drops only adjacent repeats: 7, 3, 7 becomes 3,
  // 7, 7 and then 3, 7.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace tolv

namespace tolv {
namespace {

bool clause_writes(const binder::BoundClause& clause) {
  using C = binder::BoundClause;
  if (clause.is<C::Delete>() || clause.is<C::Set>() || clause.is<C::Create>() || clause.is<C::Merge>()) return true;
  // A FOREACH counts only through its body: the first writing statement settles it, and an empty
  // or purely reading body gives false.
  if (const auto* foreach = clause.as<C::Foreach>()) {
    for (const binder::BoundStatement& body : foreach->foreach.body) {
      if (is_write_statement(body)) return true;
    }
  }
  return false;
}

bool query_writes(const binder::BoundQuery& query) {
  // Stops at the first writing clause; a query without clauses does not write.
  return std::any_of(query.clauses.begin(), query.clauses.end(), clause_writes);
}

}  // namespace

// Queries, UNIONs and COPY TOs are judged by their clauses, other statements by kind alone, so a
// MERGE counts even if it ends up changing nothing. A kind not listed here gives false, and
// plan_nested would then let it run inside another statement.
bool is_write_statement(const binder::BoundStatement& statement) {
  using BS = binder::BoundStatement;
  if (const auto* query = statement.as<BS::Query>()) return query_writes(*query);
  // A UNION or COPY TO whose query writes: without a transaction of its
  // own its rows were never logged, and were gone after a reopen.
  if (const auto* both = statement.as<BS::Union>()) return query_writes(*both->left) || query_writes(*both->right);
  // The output of the copy itself does not count: a COPY TO over a reading query gives false.
  if (const auto* copy = statement.as<BS::CopyTo>()) return query_writes(copy->query);
  // EXPORT and IMPORT DATABASE write only through the statements they run,
  // each in its own transaction: holding one around them would make those
  // statements wait for the writer slot it holds.
  return statement.is_any<BS::CreateNodeTable, BS::CreateRelTable, BS::DropTable, BS::CopyFrom, BS::AlterTable,
                          BS::CreateVectorIndex, BS::Merge, BS::CreateDml, BS::CreateFtsIndex>();
}

}  // namespace tolv
