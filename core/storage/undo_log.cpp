/*
 * Puts a transaction's changes back from its undo entries, and turns the same entries into the old
 * values that the tables keep per transaction. The two halves mirror each other:
 * `record_write_versions` decodes an entry and stores its old values under a transaction id, and
 * `apply_undo_log` later writes those values back and, when given that id, takes the stored
 * versions out again. Both read an entry's bytes in the same layout, so a change to one side needs
 * the matching change in the other. Tables are reached through write guards that `apply_undo_log`
 * takes from the registry.
 */
#include "core/storage/undo_log.h"

#include <fmt/format.h>

#include "core/storage/column/value_encoding.h"

namespace tolv {
namespace {

// Bytes that decode to no value give a default `Value` instead of an out-of-range access.
Value first_value(std::span<const uint8_t> bytes) {
  std::vector<Value> values = decode_row(bytes, 1);
  return values.empty() ? Value() : std::move(values[0]);
}

// Accepts either integer kind, since a decoded offset may be signed; a negative number or another
// kind becomes `kDeletedEndpoint`, which callers test before touching delete versions.
uint64_t endpoint(const Value& v) {
  if (v.kind() == ValueKind::UInt64) return v.as_uint64();
  if (v.kind() == ValueKind::Int64 && v.as_int64() >= 0) return static_cast<uint64_t>(v.as_int64());
  return kDeletedEndpoint;
}

// A failed Update is the one case reported as an error; the results of the Insert and Delete steps
// are discarded. Without `txn`, before-images stay untouched.
std::expected<void, StorageError> undo_node(NodeTable& table, const UndoEntry& e, std::optional<uint64_t> txn) {
  switch (e.kind) {
    case UndoKind::Update: {
      if (txn && e.column >= 0) table.drop_before_image(e.row, static_cast<size_t>(e.column), *txn);
      std::expected<void, StorageError> done =
          e.column < 0 ? std::unexpected(StorageError::page(fmt::format("Column index {} out of range", e.column)))
                       : table.set_value(e.row, static_cast<size_t>(e.column), first_value(e.bytes));
      if (!done) {
        return std::unexpected(StorageError::undo(
            fmt::format("Undo failed for table {} row {}: {}", e.table_id, e.row, done.error().to_string())));
      }
      return {};
    }
    case UndoKind::Insert:
      // Last row first: row 10 with count 3 deletes 12, 11, 10. A count of 0 deletes nothing.
      for (uint64_t k = e.count; k-- > 0;) (void)table.delete_row(e.row + k, false, 0);
      return {};
    case UndoKind::Delete: {
      // `record_write_versions` skips such entries too, so there is no before-image to drop.
      if (e.column == kRowDeletedBefore) return {};
      (void)table.clear_deleted_mark(e.row, txn);
      if (txn) {
        for (size_t c = table.columns().size(); c-- > 0;) table.drop_before_image(e.row, c, *txn);
      }
      std::vector<Value> values = decode_row(e.bytes, table.columns().size());
      for (size_t c = 0; c < values.size(); ++c) (void)table.set_value(e.row, c, std::move(values[c]));
      return {};
    }
  }
  return {};
}

void undo_rel(RelTable& table, const UndoEntry& e, std::optional<uint64_t> txn) {
  switch (e.kind) {
    case UndoKind::Update:
      if (e.column < 0) return;
      (void)table.update_edge_property(e.row, static_cast<size_t>(e.column), first_value(e.bytes));
      if (txn) table.mutable_edge_versions().pop_before(e.row, static_cast<size_t>(e.column), *txn);
      return;
    case UndoKind::Insert:
      for (uint64_t k = e.count; k-- > 0;) (void)table.delete_edge(e.row + k);
      return;
    case UndoKind::Delete: {
      // Two more values than columns, because the source and destination come first.
      std::vector<Value> values = decode_row(e.bytes, table.columns().size() + 2);
      if (values.size() < 2) return;
      uint64_t src = endpoint(values[0]);
      uint64_t dst = endpoint(values[1]);
      // With the endpoints gone, index `c` is the property column, matching the `c - 2` used when
      // recording.
      values.erase(values.begin(), values.begin() + 2);
      if (txn) {
        for (size_t c = values.size(); c-- > 0;) table.mutable_edge_versions().pop_before(e.row, c, *txn);
      }
      (void)table.restore_edge(e.row, src, dst, std::move(values));
      // Same condition as for `record_delete`: a delete with a missing endpoint was never
      // recorded.
      if (src != kDeletedEndpoint && dst != kDeletedEndpoint) table.mutable_edge_versions().forget_delete(e.row, src, dst);
      return;
    }
  }
}

}  // namespace

void record_write_versions(NodeTable& table, uint64_t txn, const UndoEntry& entry) {
  if (entry.kind == UndoKind::Update && entry.column >= 0) {
    table.record_before_image(entry.row, static_cast<size_t>(entry.column), txn, first_value(entry.bytes));
  } else if (entry.kind == UndoKind::Delete && entry.column != kRowDeletedBefore) {
    std::vector<Value> values = decode_row(entry.bytes, table.columns().size());
    for (size_t c = 0; c < values.size(); ++c) table.record_before_image(entry.row, c, txn, std::move(values[c]));
  }
}

void record_write_versions(RelTable& table, uint64_t txn, const UndoEntry& entry) {
  EdgeVersions& versions = table.mutable_edge_versions();
  if (entry.kind == UndoKind::Insert) {
    versions.record_inserts(entry.row, entry.count, txn);
  } else if (entry.kind == UndoKind::Update && entry.column >= 0) {
    versions.record_before(entry.row, static_cast<size_t>(entry.column), txn, first_value(entry.bytes));
  } else if (entry.kind == UndoKind::Delete) {
    std::vector<Value> values = decode_row(entry.bytes, table.columns().size() + 2);
    if (values.size() < 2) return;
    const uint64_t src = endpoint(values[0]);
    const uint64_t dst = endpoint(values[1]);
    if (src != kDeletedEndpoint && dst != kDeletedEndpoint) versions.record_delete(entry.row, txn, src, dst);
    // Value 2 is property column 0, value 3 is column 1.
    for (size_t c = 2; c < values.size(); ++c) versions.record_before(entry.row, c - 2, txn, std::move(values[c]));
  }
}

// Runs backwards so that repeated writes unwind: a value changed 1 to 2 to 3 left old values 1 and
// 2, and writing 2, then 1, ends at the first. The first node error stops the loop, leaving older
// entries unapplied.
std::expected<void, StorageError> apply_undo_log(TableRegistry& registry, std::span<const UndoEntry> undo_log,
                                                 std::optional<uint64_t> txn) {
  // Entries of one table in a row are undone under one hold of its write
  // guard, up to a slice of them (as a write statement holds it): taking
  // the guard waits for the table's current readers, once per hold.
  constexpr size_t kEntriesPerHold = 2048;
  std::optional<WriteGuard<NodeTable>> node;
  std::optional<WriteGuard<RelTable>> rel;
  std::optional<uint64_t> held;
  size_t in_hold = 0;
  for (auto it = undo_log.rbegin(); it != undo_log.rend(); ++it) {
    // `held` starts empty, so the first entry takes a guard. 5000 entries of one table take three
    // holds: 2048, 2048 and 904.
    if (held != it->table_id || in_hold == kEntriesPerHold) {
      // Both guards are released before the next is requested, so no two are held together and
      // waiting users of the table get a turn between slices.
      node.reset();
      rel.reset();
      node = registry.node_table_mut(it->table_id);
      if (!node) rel = registry.rel_table_mut(it->table_id);
      held = it->table_id;
      in_hold = 0;
    }
    ++in_hold;
    // An id that yields neither guard has its entries passed over without an error.
    if (node) {
      if (auto done = undo_node(**node, *it, txn); !done) return done;
    } else if (rel) {
      undo_rel(**rel, *it, txn);
    }
  }
  return {};
}

}  // namespace tolv
