// The transaction side of `EngineConnection`: begin, commit, rollback, the
// explicit transaction and the statement path (engine_connection.h).
#include <fmt/format.h>

#include <algorithm>

#include "core/main/connection/engine_connection.h"
#include "core/processor/write/early_conflicts.h"
#include "core/storage/column/value_encoding.h"
#include "core/storage/fail_point.h"
#include "core/storage/table/edge_versions.h"
#include "core/storage/table/node_table.h"
#include "core/storage/table/rel_table.h"
#include "core/storage/table_registry.h"
#include "core/storage/transaction/transaction_manager.h"
#include "core/storage/undo_log.h"
#include "core/vector/vector_index_upkeep.h"

namespace tolv {

namespace {

// A CHECKPOINT that found transactions active is run by the end of the
// transaction that leaves none active; when another one began meanwhile it
// waits for the next such end.
void run_requested_checkpoint(EngineDatabase& database) {
  TransactionManager& manager = *database.transaction_manager();
  if (manager.active_count() != 0 || !manager.take_checkpoint_request()) return;
  auto done = database.storage()->checkpoint(&manager, CheckpointWait::Skip, database.worker_pool().get());
  if (done && *done == CheckpointOutcome::Skipped) manager.request_checkpoint();
}

// Node groups pruned under one hold of a table's write guard when the
// pass goes in slices.
constexpr size_t kPruneGroupsPerHold = 16;

// After a transaction ended: its own before-images go when it rolled back
// (the cells hold the old values again); otherwise those every reader now
// counts go, all of them when no transaction is active and no read
// statement holds an older view. `in_turn`: the caller holds the writers'
// turn, so no write comes between the slices of a node table's pass, and
// the pass lets the table's readers in between slices (pruning a million
// before-images at once held them out for the whole pass).
void prune_before_images(EngineDatabase& database, const TransactionState& state, bool rolled_back,
                         bool in_turn) {
  TransactionManager& manager = *database.transaction_manager();
  const bool idle = manager.quiet();
  const uint64_t floor = manager.visibility_floor();
  const uint64_t txn = state.txn_id;
  TableRegistry& registry = *database.storage()->registry();
  const auto prune = [&](auto& table, auto method) {
    if (idle) {
      (table.*method)([](uint64_t) { return true; }, true);
    } else if (rolled_back) {
      (table.*method)([txn, floor](uint64_t t) { return t == txn || t < floor; }, true);
    } else {
      (table.*method)([floor](uint64_t t) { return t < floor; }, false);
    }
  };
  // Asked under a read guard first: the write guard waits for the table's
  // readers, and most commits find nothing to prune. Nothing else writes
  // the table meanwhile (this runs in the writers' turn). A rollback's
  // undo has already taken back the before-images of its node writes
  // (a leftover one names the value the cell holds again, which every
  // snapshot reads alike), so a node table is pruned then only when its
  // count is due, as after a commit.
  for (uint64_t id : state.touched_tables) {
    bool node = false;
    bool due = false;
    if (auto table = registry.node_table(id)) {
      node = true;
      due = (*table)->before_images_due(idle);
    } else if (auto rel = registry.rel_table(id)) {
      due = (*rel)->edge_versions_due(idle || rolled_back);
    }
    if (!due) continue;
    if (node && in_turn) {
      const std::function<bool(uint64_t)> drop =
          idle ? std::function<bool(uint64_t)>([](uint64_t) { return true; })
               : rolled_back ? std::function<bool(uint64_t)>([txn, floor](uint64_t t) { return t == txn || t < floor; })
                             : std::function<bool(uint64_t)>([floor](uint64_t t) { return t < floor; });
      for (size_t group = 0;; group += kPruneGroupsPerHold) {
        auto table = registry.node_table_mut(id);
        if (!table) break;
        const size_t end = std::min((*table)->node_groups().size(), group + kPruneGroupsPerHold);
        for (size_t g = group; g < end; ++g) (*table)->prune_group_before_images(g, drop);
        if (end < group + kPruneGroupsPerHold) {
          (*table)->pruned_before_images();
          break;
        }
      }
    } else if (node) {
      if (auto table = registry.node_table_mut(id)) prune(**table, &NodeTable::prune_before_images);
    } else if (auto rel = registry.rel_table_mut(id)) {
      prune(**rel, &RelTable::prune_edge_versions);
    }
  }
}

// After a transaction ended: the insert and delete bookkeeping that every
// reader now decides alike goes from the node groups it wrote (all of it
// when no transaction or registered read is active), so rows of old commits scan as plain
// rows (version_info.h). Groups other transactions wrote while a reader
// held the floor back are folded when next written; until then scans read
// them as plain rows once the floor has passed them.
void fold_row_versions(EngineDatabase& database, const TransactionState& state) {
  if (state.undo_log.empty()) return;
  TransactionManager& manager = *database.transaction_manager();
  const uint64_t floor = manager.quiet() ? UINT64_MAX : manager.visibility_floor();
  std::vector<std::pair<uint64_t, uint64_t>> groups;  // (table id, group index)
  for (const UndoEntry& entry : state.undo_log) {
    const uint64_t last = entry.row + (entry.kind == UndoKind::Insert && entry.count > 0 ? entry.count - 1 : 0);
    for (uint64_t g = entry.row / kNodeGroupCapacity; g <= last / kNodeGroupCapacity; ++g) {
      const std::pair<uint64_t, uint64_t> group{entry.table_id, g};
      if (groups.empty() || groups.back() != group) groups.push_back(group);
    }
  }
  std::sort(groups.begin(), groups.end());
  groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
  TableRegistry& registry = *database.storage()->registry();
  // Only the groups that hold something to fold, found under a read guard:
  // the write guard waits for the table's readers, and a transaction that
  // only changed cells in place leaves nothing here.
  std::vector<std::pair<uint64_t, uint64_t>> due;
  std::optional<uint64_t> held_id;
  std::optional<ReadGuard<NodeTable>> reading;
  for (const auto& [table_id, group] : groups) {
    if (held_id != table_id) {
      reading.reset();
      reading = registry.node_table(table_id);
      held_id = table_id;
    }
    if (reading && (*reading)->versions_due(group * kNodeGroupCapacity, floor)) due.emplace_back(table_id, group);
  }
  reading.reset();
  held_id.reset();
  std::optional<WriteGuard<NodeTable>> node;
  for (const auto& [table_id, group] : due) {
    if (held_id != table_id) {
      node.reset();  // one guard at a time
      node = registry.node_table_mut(table_id);
      held_id = table_id;
    }
    if (node) (*node)->fold_versions(group * kNodeGroupCapacity, floor);
  }
}

}  // namespace

std::expected<TransactionState, std::string> EngineConnection::begin_transaction() {
  auto state = database_->transaction_manager()->begin();
  if (!state) return std::unexpected(fmt::format("transaction: {}", state.error().to_string()));
  const Wal& wal = *database_->storage()->wal();
  transaction_logs_.set_spill(wal.directory(), wal.payload_spill_bytes());
  transaction_logs_.open(state->txn_id);
  return std::move(*state);
}

std::expected<void, std::string> EngineConnection::commit_transaction(TransactionState& state) {
  TransactionManager& manager = *database_->transaction_manager();
  auto payload = transaction_logs_.take(state.txn_id);
  if (!payload) return std::unexpected(fmt::format("No resources found for txn#{}", state.txn_id));

  if (auto checked = manager.check_write_conflicts(state.txn_id); !checked) {
    (void)rollback_transaction(state);
    return std::unexpected(fmt::format("Transaction commit failed: {}", checked.error().to_string()));
  }
  manager.assign_commit_ts(state);
  // One hold of the log for the Batch and the Commit record and the sync;
  // a failed flush cuts the file back, so the rollback below is the whole
  // story on disk too.
  if (auto logged = database_->storage()->wal()->log_commit(std::move(*payload), state.txn_id,
                                                            database_->worker_pool().get());
      !logged) {
    (void)rollback_transaction(state);
    return std::unexpected(
        fmt::format("Commit failed: WAL: WAL flush failed during commit: {}", logged.error().to_string()));
  }
  manager.complete(state);
  prune_before_images(*database_, state, false, true);
  fold_row_versions(*database_, state);

  if (manager.checkpoint_requested()) {
    run_requested_checkpoint(*database_);
    return {};
  }
  const int64_t threshold = database_->settings().checkpoint_threshold;
  if (threshold != 0) {
    const uint64_t logged_bytes = database_->storage()->wal()->bytes_since_checkpoint();
    if (threshold < 0 || logged_bytes > static_cast<uint64_t>(threshold)) {
      // Skipped while other transactions are active; the log keeps their
      // work either way, so the outcome does not change the commit's.
      (void)database_->storage()->checkpoint(&manager, CheckpointWait::Skip, database_->worker_pool().get());
    }
  }
  return {};
}

std::expected<void, std::string> EngineConnection::rollback_transaction(TransactionState& state) {
  // Bytes a bulk writer wrote ahead of this commit leave the log now.
  database_->storage()->wal()->cancel_stage(state.txn_id);
  // A transaction that logged records gets its Rollback record. Its
  // records reach the log only with its commit, so replay has nothing to
  // undo: the record is synced (most of a small rollback's time) only when
  // a bulk writer had staged bytes in the log ahead of the commit.
  const std::optional<LogPayload> payload = transaction_logs_.take(state.txn_id);
  const bool had_log = payload.has_value();
  const bool staged = had_log && payload->staged() != 0;
  const std::vector<vector::RowChange> undone_rows = vector::row_changes(state.undo_log);
  std::expected<void, std::string> outcome;
  database_->transaction_manager()->rollback(state, [&] {
    if (had_log) (void)database_->storage()->wal()->log_rollback(state.txn_id, staged);
    if (auto undone = apply_undo_log(*database_->storage()->registry(), state.undo_log, state.txn_id); !undone) {
      outcome = std::unexpected(fmt::format("Storage rollback failed: {}", undone.error().to_string()));
    }
  });
  prune_before_images(*database_, state, true, false);
  fold_row_versions(*database_, state);
  // Tests hold a rollback here: its rows hold their old values again, and
  // its transaction has ended; the vector indexes still hold its writes.
  hold_point("transaction.undone");
  // The vector indexes follow the undone rows (emptied inserts leave them,
  // restored values come back).
  vector::update_vector_indexes(*database_->storage()->registry(), {}, undone_rows, database_->worker_pool().get());
  if (database_->transaction_manager()->checkpoint_requested()) run_requested_checkpoint(*database_);
  return outcome;
}

void EngineConnection::buffer_wal_records(uint64_t txn_id, LogPayload records) {
  transaction_logs_.append(txn_id, std::move(records));
}

void EngineConnection::rollback_on_drop() {
  // The connection's own state carries the undo entries; the manager's copy
  // does not, so rolling back with it would leave the writes in place.
  if (explicit_) {
    (void)rollback_transaction(*explicit_);
    explicit_.reset();
  }
  // Any other transaction begun here and never ended (a caller of
  // begin_transaction that dropped its state) has recorded no undo entries
  // with the connection: end it so it releases its locks and writer share.
  const std::vector<uint64_t> ids = transaction_logs_.ids();
  if (ids.empty()) return;
  auto active = database_->transaction_manager()->active_transactions();
  for (uint64_t id : ids) {
    if (auto it = active.find(id); it != active.end()) (void)rollback_transaction(it->second);
  }
}

// ---- explicit transaction ------------------------------------------------------

std::optional<uint64_t> EngineConnection::explicit_txn_id() const {
  if (!explicit_) return std::nullopt;
  return explicit_->txn_id;
}

std::expected<EngineResult, std::string> EngineConnection::begin_explicit() {
  if (explicit_) {
    return std::unexpected(
        fmt::format("Transaction already active (txn#{}): COMMIT or ROLLBACK it first", explicit_->txn_id));
  }
  auto state = begin_transaction();
  if (!state) return std::unexpected(std::move(state.error()));
  explicit_ = std::move(*state);
  return EngineResult::with_message(fmt::format("Transaction started (txn#{})", explicit_->txn_id));
}

std::expected<EngineResult, std::string> EngineConnection::commit_explicit() {
  if (!explicit_) return std::unexpected(std::string("No active transaction to commit"));
  TransactionState state = std::move(*explicit_);
  explicit_.reset();
  if (auto committed = commit_transaction(state); !committed) return std::unexpected(std::move(committed.error()));
  return EngineResult::with_message("Transaction committed");
}

std::expected<EngineResult, std::string> EngineConnection::rollback_explicit() {
  if (!explicit_) return std::unexpected(std::string("No active transaction to rollback"));
  TransactionState state = std::move(*explicit_);
  explicit_.reset();
  if (auto rolled = rollback_transaction(state); !rolled) return std::unexpected(std::move(rolled.error()));
  return EngineResult::with_message("Transaction rolled back");
}

// ---- the statement path ----------------------------------------------------------

namespace {

// The primary keys a statement gave up and took, as key entries
// (`TransactionManager::key_entry`); `taken_rows` names the row taking each.
struct StatementKeys {
  std::vector<RowRef> released;
  std::vector<RowRef> taken;
  std::vector<uint64_t> taken_rows;
};

// From the statement's undo entries over keyed node tables: a delete gives
// its row's key up, a change of the key column gives the old key up and
// takes the new one, an insert takes its rows' keys. The taken keys are
// read (from the rows as they are now) only when `taken_matter`, so a bulk
// insert reads nothing while no key entry could meet them.
StatementKeys statement_keys(const TableRegistry& registry, std::span<const UndoEntry> undo_log, bool taken_matter) {
  StatementKeys keys;
  std::optional<ReadGuard<NodeTable>> table;
  uint64_t table_id = 0;
  std::optional<size_t> key_column;
  const auto take = [&](uint64_t row) {
    const std::optional<Value> key = (*table)->value_at(row, *key_column);
    if (!key || key->is_null()) return;
    keys.taken.push_back(TransactionManager::key_entry(table_id, key->hash()));
    keys.taken_rows.push_back(row);
  };
  for (const UndoEntry& entry : undo_log) {
    if (entry.kind == UndoKind::Insert && !taken_matter) continue;
    if (!table || table_id != entry.table_id) {
      table.reset();
      table = registry.node_table(entry.table_id);
      table_id = entry.table_id;
      key_column = table ? (*table)->primary_key_column() : std::nullopt;
    }
    if (!table || !key_column) continue;
    switch (entry.kind) {
      case UndoKind::Delete: {
        const std::vector<Value> old_row = decode_row(entry.bytes, *key_column + 1);
        if (old_row.size() > *key_column && !old_row[*key_column].is_null()) {
          keys.released.push_back(TransactionManager::key_entry(table_id, old_row[*key_column].hash()));
        }
        break;
      }
      case UndoKind::Update: {
        if (entry.column < 0 || static_cast<size_t>(entry.column) != *key_column) break;
        const std::vector<Value> old_key = decode_row(entry.bytes, 1);
        if (!old_key.empty() && !old_key[0].is_null()) {
          keys.released.push_back(TransactionManager::key_entry(table_id, old_key[0].hash()));
        }
        if (taken_matter) take(entry.row);
        break;
      }
      case UndoKind::Insert:
        for (uint64_t k = 0; k < entry.count; ++k) take(entry.row + k);
        break;
    }
  }
  return keys;
}

// The node rows the statement's new edges join that are deleted now: a
// transaction the statement did not see deleted them (its own deletes hide
// the node from it), so each is tested as a row the statement depends on.
StatementKeys deleted_endpoints(const TableRegistry& registry, std::span<const UndoEntry> undo_log) {
  StatementKeys out;
  for (const UndoEntry& entry : undo_log) {
    if (entry.kind != UndoKind::Insert) continue;
    auto rel = registry.rel_table(entry.table_id);
    if (!rel) continue;
    const auto& edges = (*rel)->edges();
    auto src = registry.node_table((*rel)->src_table_id());
    std::optional<ReadGuard<NodeTable>> dst;
    if ((*rel)->dst_table_id() != (*rel)->src_table_id()) dst = registry.node_table((*rel)->dst_table_id());
    const NodeTable* src_table = src ? &**src : nullptr;
    const NodeTable* dst_table = dst ? &**dst : src_table;
    for (uint64_t edge = entry.row; edge < entry.row + entry.count && edge < edges.size(); ++edge) {
      const auto [from, to] = edges[edge];
      if (from == kDeletedEndpoint) continue;
      if (src_table != nullptr && src_table->is_deleted(from)) {
        out.taken.push_back({(*rel)->src_table_id(), from});
        out.taken_rows.push_back(from);
      }
      if (dst_table != nullptr && dst_table->is_deleted(to)) {
        out.taken.push_back({(*rel)->dst_table_id(), to});
        out.taken_rows.push_back(to);
      }
    }
  }
  return out;
}

// An edge made by a transaction the statement's snapshot does not count,
// which the statement deleted (a DETACH DELETE takes every edge of its
// node's lists) or left behind at a node it deleted. That edge and its
// writer, or none.
std::optional<std::pair<RowRef, uint64_t>> unseen_edge_of_deleted_node(const TableRegistry& registry,
                                                                       const CommitView& view, uint64_t txn_id,
                                                                       std::span<const UndoEntry> undo_log) {
  const auto unseen = [&](const RelTable& rel, uint64_t edge) -> std::optional<uint64_t> {
    const EdgeVersions* versions = rel.edge_versions();
    if (versions == nullptr) return std::nullopt;
    const std::optional<uint64_t> inserter = versions->inserted_by(edge);
    if (inserter && *inserter != txn_id && !view.is_visible(*inserter)) return inserter;
    return std::nullopt;
  };
  // Every rel table under its read guard, taken at the first delete.
  std::optional<TableRegistry::RelTableMap::Entries> rels;
  for (const UndoEntry& entry : undo_log) {
    if (entry.kind != UndoKind::Delete) continue;
    if (!rels) rels.emplace(registry.rel_table_entries());
    const auto deleted_edge =
        std::find_if(rels->begin(), rels->end(), [&](const auto& item) { return *item.first == entry.table_id; });
    if (deleted_edge != rels->end()) {
      if (auto writer = unseen(*deleted_edge->second, entry.row)) {
        return std::pair<RowRef, uint64_t>{{entry.table_id, entry.row}, *writer};
      }
      continue;
    }
    for (const auto& [id, rel] : *rels) {
      if (rel->edge_versions() == nullptr) continue;  // every edge of it is seen by all
      for (const bool forward : {true, false}) {
        if ((forward ? rel->src_table_id() : rel->dst_table_id()) != entry.table_id) continue;
        for (const auto& item : (forward ? rel->forward() : rel->backward()).find(entry.row)) {
          if (auto writer = unseen(*rel, item.second)) return std::pair<RowRef, uint64_t>{{*id, item.second}, *writer};
        }
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::expected<void, std::string> EngineConnection::finish_statement(TransactionState& state,
                                                                    StatementChanges changes) {
  TransactionManager& manager = *database_->transaction_manager();
  // Keys taken that another transaction gave up and may still want back
  // (or gave up after this one began) are a write conflict; the keys given
  // up join the write sets with the rows.
  StatementKeys keys = statement_keys(*database_->storage()->registry(), changes.undo_log,
                                      manager.key_entries_matter(state.txn_id));
  if (auto taken = manager.check_taken(state.txn_id, keys.taken, keys.taken_rows); !taken) {
    undo_statement(state, changes);
    return std::unexpected(fmt::format("transaction: {}", taken.error().to_string()));
  }
  // An edge and a delete of its endpoint by two transactions that did not
  // see each other's write would leave the edge without its node. Only a
  // transaction still open or committed since this one began can have made
  // such a write (a commit moves the clock): otherwise nothing is looked at.
  const bool others = manager.active_count() > 1 || manager.current_ts() > state.start_ts.value_or(0);
  const TableRegistry& registry = *database_->storage()->registry();
  const StatementKeys endpoints = others ? deleted_endpoints(registry, changes.undo_log) : StatementKeys{};
  if (auto taken = manager.check_taken(state.txn_id, endpoints.taken, endpoints.taken_rows); !taken) {
    undo_statement(state, changes);
    return std::unexpected(fmt::format("transaction: {}", taken.error().to_string()));
  }
  if (auto unseen = others ? unseen_edge_of_deleted_node(registry, manager.view_for(state), state.txn_id,
                                                         changes.undo_log)
                           : std::nullopt) {
    undo_statement(state, changes);
    const TransactionError conflict =
        TransactionError::write_conflict(unseen->first.first, unseen->first.second, unseen->second);
    return std::unexpected(fmt::format("transaction: {}", conflict.to_string()));
  }
  changes.written_rows.insert(changes.written_rows.end(), keys.released.begin(), keys.released.end());
  if (auto recorded = manager.record_written_rows_checked(state.txn_id, changes.written_rows); !recorded) {
    undo_statement(state, changes);
    return std::unexpected(fmt::format("transaction: {}", recorded.error().to_string()));
  }
  state.append_undo(std::move(changes.undo_log));
  buffer_wal_records(state.txn_id, std::move(changes.wal_records));
  return {};
}

void EngineConnection::undo_statement(TransactionState& state, const StatementChanges& changes) {
  const uint64_t txn_id = state.txn_id;
  // The statement's writes recorded their versions as they went; its tables
  // are pruned with the transaction's when it ends.
  for (const UndoEntry& entry : changes.undo_log) {
    if (std::find(state.touched_tables.begin(), state.touched_tables.end(), entry.table_id) == state.touched_tables.end()) {
      state.touched_tables.push_back(entry.table_id);
    }
  }
  // Its records go, and with them whatever it wrote into the log ahead.
  database_->storage()->wal()->cancel_stage(txn_id);
  TableRegistry& registry = *database_->storage()->registry();
  (void)apply_undo_log(registry, changes.undo_log, txn_id);
  // An undone insert is emptied without bookkeeping; inside a transaction
  // that goes on to commit, the row must also count as deleted by it, or
  // its commit would make the emptied row visible.
  for (const UndoEntry& entry : changes.undo_log) {
    if (entry.kind != UndoKind::Insert) continue;
    if (auto table = registry.node_table_mut(entry.table_id)) {
      for (uint64_t k = 0; k < entry.count; ++k) (void)(*table)->delete_row(entry.row + k, true, txn_id);
    }
  }
  vector::update_vector_indexes(registry, {}, vector::row_changes(changes.undo_log), database_->worker_pool().get());
}

std::expected<EngineResult, std::string> EngineConnection::run_statement(bool writes,
                                                                         std::span<const uint64_t> written_tables,
                                                                         StatementBody body) {
  TransactionManager& manager = *database_->transaction_manager();
  std::optional<TransactionState> implicit;
  TransactionState* txn = nullptr;
  if (explicit_) {
    txn = &*explicit_;
  } else if (writes) {
    auto begun = begin_transaction();
    if (!begun) return std::unexpected(std::move(begun.error()));
    implicit = std::move(*begun);
    txn = &*implicit;
  }

  if (txn && writes) {
    if (auto locked = manager.lock_tables(txn->txn_id, written_tables); !locked) {
      if (implicit) (void)rollback_transaction(*implicit);
      return std::unexpected(fmt::format("transaction: {}", locked.error().to_string()));
    }
  }

  StatementChanges changes;
  if (!txn) {
    // A read outside a transaction runs beside writers: its view stays
    // registered until it ends, so the bookkeeping of commits it does not
    // count is not folded away under it.
    RegisteredRead registered(manager);
    StatementRun run{std::nullopt, registered.take_view(), changes};
    return body(run);
  }
  StatementRun run{std::optional<uint64_t>(txn->txn_id), manager.view_for(*txn), changes};
  // Armed by the run of the statement's plan when its write qualifies.
  processor::write::EarlyConflicts early;
  early.manager = &manager;
  early.txn_id = txn->txn_id;
  early.start_ts = txn->start_ts.value_or(0);
  run.early_conflicts = &early;
  auto result = body(run);
  // Tests hold a write here: its rows are changed, its transaction neither
  // has them nor has ended.
  if (result) hold_point("statement.written");
  // The last point a stop request undoes the statement: past it, the
  // statement's changes join its transaction and an implicit one commits.
  if (result && !run.past_last_poll && interrupted(interrupt_)) {
    result = std::unexpected(std::string(kInterruptedMessage));
  }

  if (!result) {
    // A write that met a conflict before it wrote fails as the test at the
    // statement's end words it.
    if (early.found) result = std::unexpected(fmt::format("transaction: {}", early.found->to_string()));
    if (implicit) {
      implicit->append_undo(std::move(changes.undo_log));
      (void)rollback_transaction(*implicit);
    } else {
      undo_statement(*txn, changes);
    }
    return result;
  }
  // Kept only where a vector index may follow them: a large statement's
  // rows are not listed a second time for nothing.
  const bool indexed = database_->storage()->registry()->vector_index_entries().size() > 0;
  const std::vector<vector::RowChange> changed_rows =
      indexed ? vector::row_changes(changes.undo_log) : std::vector<vector::RowChange>();
  if (auto finished = finish_statement(*txn, std::move(changes)); !finished) {
    if (implicit) (void)rollback_transaction(*implicit);
    return std::unexpected(std::move(finished.error()));
  }
  if (implicit) {
    if (auto committed = commit_transaction(*implicit); !committed) return std::unexpected(std::move(committed.error()));
  }
  // Tests hold a write here: its rows joined its transaction (an implicit
  // one committed), the vector indexes have not followed them yet.
  hold_point("statement.finished");
  // Vector indexes follow the rows the statement changed and the rows it
  // added, never a refill of the whole table (vector_index_upkeep.h).
  vector::update_vector_indexes(*database_->storage()->registry(), written_tables, changed_rows,
                                database_->worker_pool().get());
  return result;
}

}  // namespace tolv
