#include "core/storage/undo_log.h"

#include <fmt/format.h>

#include "core/storage/column/value_encoding.h"

namespace tolv {
namespace {

Value first_value(std::span<const uint8_t> bytes) {
  std::vector<Value> values = decode_row(bytes, 1);
  return values.empty() ? Value() : std::move(values[0]);
}

uint64_t endpoint(const Value& v) {
  if (v.kind() == ValueKind::UInt64) return v.as_uint64();
  if (v.kind() == ValueKind::Int64 && v.as_int64() >= 0) return static_cast<uint64_t>(v.as_int64());
  return kDeletedEndpoint;
}

std::expected<void, StorageError> undo_node(NodeTable& table, const UndoEntry& e) {
  switch (e.kind) {
    case UndoKind::Update: {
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
      for (uint64_t k = e.count; k-- > 0;) (void)table.delete_row(e.row + k, false, 0);
      return {};
    case UndoKind::Delete: {
      (void)table.clear_deleted_mark(e.row);
      std::vector<Value> values = decode_row(e.bytes, table.columns().size());
      for (size_t c = 0; c < values.size(); ++c) (void)table.set_value(e.row, c, std::move(values[c]));
      return {};
    }
  }
  return {};
}

void undo_rel(RelTable& table, const UndoEntry& e) {
  switch (e.kind) {
    case UndoKind::Update:
      if (e.column >= 0) (void)table.update_edge_property(e.row, static_cast<size_t>(e.column), first_value(e.bytes));
      return;
    case UndoKind::Insert:
      for (uint64_t k = e.count; k-- > 0;) (void)table.delete_edge(e.row + k);
      return;
    case UndoKind::Delete: {
      std::vector<Value> values = decode_row(e.bytes, table.columns().size() + 2);
      if (values.size() < 2) return;
      uint64_t src = endpoint(values[0]);
      uint64_t dst = endpoint(values[1]);
      values.erase(values.begin(), values.begin() + 2);
      (void)table.restore_edge(e.row, src, dst, std::move(values));
      return;
    }
  }
}

}  // namespace

std::expected<void, StorageError> apply_undo_log(TableRegistry& registry, std::span<const UndoEntry> undo_log) {
  for (auto it = undo_log.rbegin(); it != undo_log.rend(); ++it) {
    if (auto node = registry.node_table_mut(it->table_id)) {
      if (auto done = undo_node(**node, *it); !done) return done;
    } else if (auto rel = registry.rel_table_mut(it->table_id)) {
      undo_rel(**rel, *it);
    }
  }
  return {};
}

}  // namespace tolv
