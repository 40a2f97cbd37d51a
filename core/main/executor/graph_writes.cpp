/*
 * Runs MERGE and CREATE in two passes over the bound patterns: the first finds or inserts nodes
 * and notes the row and table of their variables, the second resolves edge endpoints through those
 * two maps. Both statements build rows with property_row, draw missing numbers with
 * fill_serial_columns and add edges through insert_pattern_edge. WriteLog splits the bookkeeping:
 * written rows and undo entries enter run.changes as the writes happen, while log records wait in
 * a buffer until the last step. A return on failure therefore leaves the undo entries in place and
 * drops the buffered records.
 */
#include "core/main/executor/graph_writes.h"

#include <fmt/format.h>

#include <map>

#include "core/function/evaluator/value_ops.h"
#include "core/processor/write/column_coercion.h"
#include "core/processor/write/property_values.h"
#include "core/processor/write/set_rows.h"
#include "core/main/sequence_functions.h"
#include "core/storage/wal/wal_record_buffer.h"

namespace tolv {
namespace {

// What one statement records as it writes.
class WriteLog {
 public:
  // Keeps a reference, so the run must outlive the log. The buffer dies with this object, which is
  // how the records of a failed statement vanish.
  explicit WriteLog(StatementRun& run) : run_(run) {}
  bool transactional() const { return run_.txn_id.has_value(); }
  // Gives 0 without a transaction; insert_row receives it together with transactional(), which
  // tells that 0 apart from a real id.
  uint64_t txn() const { return run_.txn_id.value_or(0); }

  // Called after the insert, since the row number is known only then. The undo entry carries no
  // old bytes, because taking back an insert needs no earlier value.
  void node_inserted(uint64_t table, uint64_t row, std::span<const Value> values) {
    if (!transactional()) return;
    run_.changes.written_rows.emplace_back(table, row);
    WalRecordBuffer::log_insert_at(&buffer_, table, row, values);
    run_.changes.undo_log.push_back(UndoEntry{{}, table, row, 0, UndoKind::Insert});
  }
  // The edge number takes the place the row number has for nodes, in the written rows and in the
  // undo entry alike; the endpoints go into the log record only.
  void edge_inserted(uint64_t table, uint64_t edge, uint64_t src, uint64_t dst, std::span<const Value> values) {
    if (!transactional()) return;
    run_.changes.written_rows.emplace_back(table, edge);
    WalRecordBuffer::log_rel_insert_at(&buffer_, table, edge, src, dst, values);
    run_.changes.undo_log.push_back(UndoEntry{{}, table, edge, 0, UndoKind::Insert});
  }
  // Must run before the column is overwritten: old_bytes is the stored value the undo entry keeps.
  // No log record is made yet, as the write can still be refused.
  void before_update(uint64_t table, uint64_t row, int32_t column, std::vector<uint8_t> old_bytes) {
    if (!transactional()) return;
    run_.changes.written_rows.emplace_back(table, row);
    run_.changes.undo_log.push_back(UndoEntry{std::move(old_bytes), table, row, column, UndoKind::Update});
  }
  // Called only once set_value has succeeded, so the buffer holds no update that the table
  // refused.
  void updated(uint64_t table, uint64_t row, int32_t column, const Value& value) {
    if (transactional()) WalRecordBuffer::log_update(&buffer_, table, row, column, value);
  }
  // The records reach the statement's list only when it succeeds.
  void hand_off() {
    for (WalRecord& record : buffer_.take()) run_.changes.wal_records.push_back(std::move(record));
  }

 private:
  StatementRun& run_;
  WalRecordBuffer buffer_;
};

// Names are compared byte for byte and the first match wins. The index also addresses the value
// rows, which have one slot per column in the same order.
std::optional<size_t> column_named(const std::vector<StorageColumn>& columns, std::string_view name) {
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].name == name) return i;
  }
  return std::nullopt;
}

// The value of a property expression for the statement's one row, by the
// evaluator queries use, converted to the column's declared type (a Double
// literal in a FLOAT column is stored as Float, so the column's scans can
// read it); the evaluator's error or the conversion's refusal otherwise.
// `row`: the one input row (the matched node for ON MATCH items); none: a
// row without columns.
std::expected<Value, std::string> column_value(const ast::Expression& expression, const StorageColumn& column,
                                               const FunctionRegistryHandle& functions,
                                               const DataChunk* row = nullptr) {
  // One expression is evaluated over one row, so the answer is the first row of the first result
  // list. The chunk without columns still counts as one row, which gives a literal something to be
  // evaluated for.
  auto values = processor::write::evaluate_for_rows(functions, {&expression},
                                                    row != nullptr ? *row : DataChunk::without_columns(1));
  if (!values) return std::unexpected(values.error().to_string());
  // An empty result counts as Null, which also keeps front() from being called on an empty vector.
  Value value = values->empty() || values->front().empty() ? Value::null() : std::move(values->front().front());
  return processor::write::coerce_to_column(std::move(value), column);
}

// One value per column, Null where no property names it (later properties
// win), or the first failure.
std::expected<std::vector<Value>, std::string> property_row(const std::vector<StorageColumn>& columns,
                                                           const ast::PropertyList& properties,
                                                           const FunctionRegistryHandle& functions) {
  // Starts with a Null in every slot, and values[i] belongs to columns[i]. For columns id, name,
  // age and the properties {age: 30, age: 31} the row ends as Null, Null, 31.
  std::vector<Value> values(columns.size());
  for (const auto& [name, expr] : properties) {
    auto c = column_named(columns, name);
    // A name without a column is passed over, and its expression is not evaluated.
    if (!c) continue;
    auto value = column_value(expr, columns[*c], functions);
    if (!value) return std::unexpected(std::move(value.error()));
    values[*c] = std::move(*value);
  }
  return values;
}

// The first live row whose columns equal every given property.
std::optional<uint64_t> find_by_properties(const NodeTable& table, const std::vector<std::pair<size_t, Value>>& wanted) {
  // A linear scan, so its cost grows with the table. An empty `wanted` would accept row 0 at once,
  // whatever it holds; callers must pass at least one pair.
  for (uint64_t row = 0; row < table.num_rows(); ++row) {
    bool all = true;
    for (const auto& [column, value] : wanted) {
      const std::optional<Value> stored = table.value_at(row, column);
      // A missing or Null stored value counts as different, so a property wanted as Null matches
      // no row.
      if (!stored || stored->is_null() || !values_equal(*stored, value)) {
        all = false;
        break;
      }
    }
    if (all) return row;
  }
  return std::nullopt;
}

ExecutorOutcome endpoint_mismatch(const RelTable& rel, uint64_t src_table, uint64_t dst_table) {
  return ExecutorOutcome::failed(fmt::format("Relationship '{}' connects node tables {} -> {}, but the endpoints are "
                                             "from {} -> {}",
                                             rel.name(), rel.src_table_id(), rel.dst_table_id(), src_table, dst_table));
}

// Fills SERIAL columns still Null from their sequences, under one hold of
// the catalog mutex.
std::expected<void, std::string> fill_serial_columns(EngineDatabase& db, std::string_view table,
                                                     const std::vector<StorageColumn>& columns,
                                                     std::vector<Value>& values) {
  // Advancing changes the sequence entry inside the catalog, so the lookup and the advance must
  // stay under the same hold.
  std::lock_guard lock(db.catalog()->mutex);
  for (size_t c = 0; c < columns.size(); ++c) {
    // A value already present is kept and draws nothing from the sequence.
    if (columns[c].logical_type != static_cast<uint8_t>(LogicalType::Serial) || !values[c].is_null()) continue;
    // For table Person and column id the entry looked up is Person_id_serial. When there is none,
    // or it is not a sequence, the column stays Null.
    CatalogEntry* entry = db.catalog()->catalog.get_entry_mut(fmt::format("{}_{}_serial", table, columns[c].name));
    SequenceEntry* seq = entry ? entry->get_if<SequenceEntry>() : nullptr;
    if (seq == nullptr) continue;
    auto value = advance_sequence(*seq);
    if (!value) return std::unexpected(std::move(value.error()));
    values[c] = Value::int64(*value);
  }
  return {};
}

// Inserts one edge of a pattern with its properties and logs it, or the
// failure text.
std::expected<void, std::string> insert_pattern_edge(RelTable& r, uint64_t src, uint64_t dst,
                                                     const ast::PropertyList& properties,
                                                     const FunctionRegistryHandle& functions, WriteLog& log) {
  auto values = property_row(r.columns(), properties, functions);
  if (!values) return std::unexpected(std::move(values.error()));
  // The count before the insert serves as the new edge's number: with 5 edges present, numbered
  // from 0, the log names edge 5. Reading it after the insert would be one too high.
  const uint64_t edge_no = r.num_edges();
  // The insert takes the values by move, so the log needs its own copy.
  std::vector<Value> logged = *values;
  if (auto inserted = r.insert_edge(src, dst, std::move(*values)); !inserted) {
    return std::unexpected(fmt::format("storage: {}", inserted.error().to_string()));
  }
  log.edge_inserted(r.table_id(), edge_no, src, dst, logged);
  return {};
}

}  // namespace

// The values of a node pattern are computed once and serve both as the search key and, when
// nothing is found, as the row to insert. Nodes outside the target table are found or created too,
// but the ON MATCH and ON CREATE items do not touch them.
ExecutorOutcome execute_merge(EngineDatabase& db, const binder::BoundMerge& merge, StatementRun& run) {
  TableRegistry& registry = *db.storage()->registry();
  const FunctionRegistryHandle& functions = db.function_registry();
  WriteLog log(run);
  std::map<std::string, uint64_t> row_of;
  std::map<std::string, uint64_t> table_of;
  uint64_t created = 0;
  bool matched = false;

  for (const binder::BoundWritePattern& element : merge.patterns) {
    if (!element.node) continue;
    const binder::BoundWriteNode& node = *element.node;
    const std::string var = node.variable.value_or("");
    auto table = registry.node_table_by_name_mut(node.table_name);
    if (!table) return ExecutorOutcome::failed(fmt::format("Table '{}' not found in storage", node.table_name));
    NodeTable& t = **table;
    const uint64_t table_id = t.table_id();
    const bool is_target = node.table_id == merge.table_id;

    auto values_row = property_row(t.columns(), node.properties, functions);
    if (!values_row) return ExecutorOutcome::failed(std::move(values_row.error()));
    std::vector<Value> values = std::move(*values_row);
    std::optional<uint64_t> found;
    const std::optional<size_t> key = t.primary_key_column();
    bool key_given = false;
    if (key) {
      // Asks whether the pattern names the key, not whether its value is set: a key written as
      // Null still goes to the key lookup and not to the property scan.
      for (const auto& [name, expr] : node.properties) key_given = key_given || name == t.columns()[*key].name;
    }
    if (key_given) {
      // The key alone decides here: {id: 7, name: 'Ann'} finds the row with id 7 whatever its
      // name, and when no row has that key there is no second search by name.
      found = t.lookup_primary_key(values[*key]);
    } else if (!node.properties.empty()) {
      // Without the key the pattern's properties identify the node; creating
      // blindly would duplicate an equal node (or fail on the Null key).
      std::vector<std::pair<size_t, Value>> wanted;
      for (const auto& [name, expr] : node.properties) {
        if (auto c = column_named(t.columns(), name)) wanted.emplace_back(*c, values[*c]);
      }
      // A pattern without properties, or with none that names a column, leaves `found` empty and
      // so creates a node.
      if (!wanted.empty()) found = find_by_properties(t, wanted);
    }

    if (found) {
      row_of[var] = *found;
      if (is_target) {
        // Every item converted first: a refused value writes nothing.
        // The items read the matched node under "{variable}.{column}".
        const DataChunk matched_row =
            processor::write::read_node_rows(t, {static_cast<int64_t>(*found)}, var.empty() ? "" : var + ".");
        std::vector<Value> set_values;
        for (const binder::BoundSetItem& item : merge.on_match) {
          // Checked before the index is used on the columns. ON CREATE passes over such an item
          // instead of failing.
          if (item.column_idx >= t.columns().size()) {
            return ExecutorOutcome::failed(fmt::format("MERGE ON MATCH SET: Column index {} out of range",
                                                       item.column_idx));
          }
          auto value = column_value(item.value, t.columns()[item.column_idx], functions, &matched_row);
          if (!value) return ExecutorOutcome::failed(std::move(value.error()));
          set_values.push_back(std::move(*value));
        }
        // The writes start only after the last item was evaluated, so the items see the row as it
        // was before them. With p.a = 1 and p.b = 2, SET p.a = p.b, p.b = p.a computes 2 and 1
        // first and swaps the two.
        for (size_t i = 0; i < merge.on_match.size(); ++i) {
          const binder::BoundSetItem& item = merge.on_match[i];
          const Value& value = set_values[i];
          const auto column = static_cast<int32_t>(item.column_idx);
          log.before_update(table_id, *found, column, t.get_value(*found, item.column_idx));
          if (auto set = t.set_value(*found, item.column_idx, value); !set) {
            return ExecutorOutcome::failed(fmt::format("MERGE ON MATCH SET: {}", set.error().to_string()));
          }
          log.updated(table_id, *found, column, value);
        }
        // Set even when there are no ON MATCH items, since it picks the reply.
        matched = true;
      }
    } else {
      if (is_target) {
        for (const binder::BoundSetItem& item : merge.on_create) {
          if (item.column_idx >= values.size()) continue;
          // No input row is passed, so these items cannot read the new node's columns. Their
          // values replace the pattern's: {age: 1} with ON CREATE SET age = 2 inserts 2.
          auto value = column_value(item.value, t.columns()[item.column_idx], functions);
          if (!value) return ExecutorOutcome::failed(std::move(value.error()));
          values[item.column_idx] = std::move(*value);
        }
      }
      // A SERIAL key left out of the pattern is drawn as CREATE draws it;
      // a Null key would only fail the insert.
      if (auto filled = fill_serial_columns(db, node.table_name, t.columns(), values); !filled) {
        return ExecutorOutcome::failed(std::move(filled.error()));
      }
      std::vector<Value> logged = values;
      auto row = t.insert_row(std::move(values), log.transactional(), log.txn());
      if (!row) return ExecutorOutcome::failed(fmt::format("storage: {}", row.error().to_string()));
      log.node_inserted(table_id, *row, logged);
      row_of[var] = *row;
      ++created;
    }
    table_of[var] = table_id;
  }

  // Edges wait until the node patterns have their rows, so an edge may stand before its endpoints
  // in the list.
  for (const binder::BoundWritePattern& element : merge.patterns) {
    if (!element.edge) continue;
    const binder::BoundWriteRel& edge = *element.edge;
    // Uses find, because operator[] would enter an unknown variable with row 0.
    auto src = row_of.find(edge.src_node_var);
    if (src == row_of.end()) {
      return ExecutorOutcome::failed(fmt::format("MERGE relationship '{}': source node '{}' has no row id",
                                                 edge.rel_table_name, edge.src_node_var));
    }
    auto dst = row_of.find(edge.dst_node_var);
    if (dst == row_of.end()) {
      return ExecutorOutcome::failed(fmt::format("MERGE relationship '{}': destination node '{}' has no row id",
                                                 edge.rel_table_name, edge.dst_node_var));
    }
    auto rel = registry.rel_table_by_name_mut(edge.rel_table_name);
    if (!rel) return ExecutorOutcome::failed(fmt::format("Rel table '{}' not found in storage", edge.rel_table_name));
    RelTable& r = **rel;
    // Both maps receive the same variables, so once row_of has the name this subscript finds an
    // entry.
    const uint64_t src_table = table_of[edge.src_node_var];
    const uint64_t dst_table = table_of[edge.dst_node_var];
    if (src_table != r.src_table_id() || dst_table != r.dst_table_id()) return endpoint_mismatch(r, src_table, dst_table);
    bool exists = false;
    // Maps a source row to pairs of destination row and edge number. Only the rows and the
    // direction are compared, not the properties: with 3 -> 8 stored, another 3 -> 8 adds nothing,
    // while 8 -> 3 in a relationship from a table to itself is still inserted.
    if (auto out = r.forward().find(src->second); out != r.forward().end()) {
      for (const auto& [other, edge_no] : out->second) exists = exists || other == dst->second;
    }
    if (exists) continue;
    if (auto inserted = insert_pattern_edge(r, src->second, dst->second, edge.properties, functions, log); !inserted) {
      return ExecutorOutcome::failed(std::move(inserted.error()));
    }
    ++created;
  }

  // Nothing after this point can fail the statement, so the records may now join the run's list.
  log.hand_off();
  // One match in the target table is enough for this reply, even when other nodes or edges were
  // created.
  if (matched) return ExecutorOutcome::message(fmt::format("Matched existing node in '{}'", merge.table_name));
  return ExecutorOutcome::message(
      fmt::format("Created new node in '{}' ({} element(s) created)", merge.table_name, created));
}

// Searches for nothing: node patterns insert a row, and edge patterns add an edge even when one
// already joins the two rows.
ExecutorOutcome execute_create(EngineDatabase& db, const std::vector<binder::BoundWritePattern>& patterns,
                               StatementRun& run) {
  TableRegistry& registry = *db.storage()->registry();
  const FunctionRegistryHandle& functions = db.function_registry();
  WriteLog log(run);
  std::map<std::string, uint64_t> row_of;
  std::map<std::string, uint64_t> table_of;
  uint64_t created = 0;

  for (const binder::BoundWritePattern& element : patterns) {
    if (!element.node) continue;
    const binder::BoundWriteNode& node = *element.node;
    auto table = registry.node_table_by_name_mut(node.table_name);
    if (!table) return ExecutorOutcome::failed(fmt::format("Table '{}' not found in storage", node.table_name));
    NodeTable& t = **table;
    auto values_row = property_row(t.columns(), node.properties, functions);
    if (!values_row) return ExecutorOutcome::failed(std::move(values_row.error()));
    std::vector<Value> values = std::move(*values_row);
    // Comes before the copy for the log, so the logged row carries the drawn numbers.
    if (auto filled = fill_serial_columns(db, node.table_name, t.columns(), values); !filled) {
      return ExecutorOutcome::failed(std::move(filled.error()));
    }
    std::vector<Value> logged = values;
    auto row = t.insert_row(std::move(values), log.transactional(), log.txn());
    if (!row) return ExecutorOutcome::failed(fmt::format("storage: {}", row.error().to_string()));
    log.node_inserted(t.table_id(), *row, logged);
    // A node without a variable is inserted and counted but enters neither map, so no edge can
    // refer to it.
    if (node.variable) {
      row_of[*node.variable] = *row;
      table_of[*node.variable] = t.table_id();
    }
    ++created;
    // The new row reaches the table's vector indexes through the upkeep
    // that follows the statement (vector_index_upkeep.h): a statement that
    // fails later adds nothing there.
  }

  for (const binder::BoundWritePattern& element : patterns) {
    if (!element.edge) continue;
    const binder::BoundWriteRel& edge = *element.edge;
    auto src = row_of.find(edge.src_node_var);
    if (src == row_of.end()) {
      return ExecutorOutcome::failed(fmt::format("CREATE relationship '{}': source node '{}' not created in this "
                                                 "statement",
                                                 edge.rel_table_name, edge.src_node_var));
    }
    auto dst = row_of.find(edge.dst_node_var);
    if (dst == row_of.end()) {
      return ExecutorOutcome::failed(fmt::format("CREATE relationship '{}': destination node '{}' not created in "
                                                 "this statement",
                                                 edge.rel_table_name, edge.dst_node_var));
    }
    auto rel = registry.rel_table_by_name_mut(edge.rel_table_name);
    if (!rel) return ExecutorOutcome::failed(fmt::format("Rel table '{}' not found in storage", edge.rel_table_name));
    RelTable& r = **rel;
    const uint64_t src_table = table_of[edge.src_node_var];
    const uint64_t dst_table = table_of[edge.dst_node_var];
    // The ids must agree in order: a relationship declared 1 -> 2 refuses endpoints from 2 -> 1
    // before anything is inserted for that edge.
    if (src_table != r.src_table_id() || dst_table != r.dst_table_id()) return endpoint_mismatch(r, src_table, dst_table);
    if (auto inserted = insert_pattern_edge(r, src->second, dst->second, edge.properties, functions, log); !inserted) {
      return ExecutorOutcome::failed(std::move(inserted.error()));
    }
    ++created;
  }

  log.hand_off();
  return ExecutorOutcome::message(fmt::format("Created {} element(s)", created));
}

}  // namespace tolv
