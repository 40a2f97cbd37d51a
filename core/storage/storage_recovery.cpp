// StorageManager::recover: load the table files, read and mend the log,
// replay committed transactions, checkpoint.

#include <cerrno>
#include <new>
#include <optional>
#include <string_view>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "core/common/file/file_io.h"
#include "absl/container/flat_hash_map.h"
#include "core/storage/storage_manager.h"
#include "core/storage/table_loading.h"
#include "core/storage/column/value_encoding.h"

namespace tolv {

namespace {

IoError recovery_error(std::string text) { return IoError::other(std::move(text)); }

// The log length recorded by an install that the open just finished.
std::optional<uint64_t> manifest_log_length(const std::filesystem::path& dir) {
  auto bytes = file_io::read_file(dir / kCheckpointManifest);
  if (!bytes || bytes->size() < 8) return std::nullopt;
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>((*bytes)[i]) << (8 * i);
  return v;
}

// Cuts a torn final write off the log, after its last intact record.
std::expected<void, IoError> cut_log(const std::filesystem::path& path, uint64_t intact_end) {
  auto file = file_io::open(path, {.access = file_io::Access::Write});
  if (!file) return std::unexpected(std::move(file.error()));
  if (auto cut = file_io::truncate(*file, intact_end); !cut) return cut;
  return file_io::data_sync(*file);
}

// The table id a table file's name gives ("col_{t}_{c}", "col_{t}_{c}.meta",
// "col_{t}.ovf", "col_{t}.del"); nullopt for any other name.
std::optional<uint64_t> table_of_file(std::string_view name) {
  if (!name.starts_with("col_")) return std::nullopt;
  name.remove_prefix(4);
  auto digits = [](std::string_view& text) -> std::optional<uint64_t> {
    size_t n = 0;
    uint64_t value = 0;
    while (n < text.size() && n < 19 && text[n] >= '0' && text[n] <= '9') value = value * 10 + (text[n++] - '0');
    if (n == 0) return std::nullopt;
    text.remove_prefix(n);
    return value;
  };
  const auto table = digits(name);
  if (!table) return std::nullopt;
  if (name == ".ovf" || name == ".del") return table;
  if (!name.starts_with('_')) return std::nullopt;
  name.remove_prefix(1);
  if (!digits(name)) return std::nullopt;
  if (name.empty() || name == ".meta") return table;
  return std::nullopt;
}

bool table_known(const TableRegistry& registry, uint64_t id) {
  return registry.node_table(id).has_value() || registry.rel_table(id).has_value();
}

// Table files (or log records) of a table the catalog does not name are
// refused when the id is one the catalog never handed out: the catalog is
// missing or older than the files, and opening would show the database
// without those tables, the next table made would take the id and write
// over their files. Ids below the catalog's counter are tables dropped
// since, whose files a crash left behind; they stay as they are.
std::expected<void, IoError> check_table_files_named(const std::filesystem::path& dir, const TableRegistry& registry) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return {};
  std::optional<std::pair<uint64_t, std::string>> first;  // lowest id, for a stable message
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    const auto table = table_of_file(name);
    if (!table || *table < registry.next_id() || table_known(registry, *table)) continue;
    if (!first || *table < first->first || (*table == first->first && name < first->second)) first.emplace(*table, name);
  }
  if (!first) return {};
  return std::unexpected(IoError::of_kind(
      IoErrorKind::InvalidData,
      fmt::format("table file {} belongs to table {}, which {} does not name (the catalog is missing or older than "
                  "the table files); the files are left as they are",
                  (dir / first->second).string(), first->first, (dir / "catalog.json").string())));
}

bool endpoint_of(const Value& v, uint64_t& out) {
  if (v.kind() == ValueKind::UInt64) {
    out = v.as_uint64();
    return true;
  }
  if (v.kind() == ValueKind::Int64 && v.as_int64() >= 0) {
    out = static_cast<uint64_t>(v.as_int64());
    return true;
  }
  return false;
}

// Per table, the rows (or edges) it held when replay began: rows at or past
// it that are deleted were padded by replay for a transaction that had not
// committed yet, or never did.
using ReplayBase = absl::flat_hash_map<uint64_t, uint64_t>;

// Puts a committed insert into a row that replay padded for it. Rows are
// numbered when a transaction inserts, not when it commits: a transaction
// that committed after another one may hold the lower row, so its InsertAt
// arrives after the higher row was placed and the rows below it padded.
std::expected<void, StorageError> fill_padded_row(NodeTable& table, uint64_t row, std::vector<Value> values) {
  if (values.size() != table.columns().size()) {
    return std::unexpected(StorageError::page(
        fmt::format("Column count mismatch: expected {} values, got {}", table.columns().size(), values.size())));
  }
  if (auto cleared = table.clear_deleted_mark(row); !cleared) return cleared;
  for (size_t c = 0; c < values.size(); ++c) {
    if (auto ok = table.set_value(row, c, std::move(values[c])); !ok) {
      (void)table.delete_row(row, false, 0);
      return ok;
    }
  }
  return {};
}

// Replays an insert into a node table (`at`: at the record's row).
std::expected<void, IoError> replay_node_insert(NodeTable& table, const WalRecord& record, bool at, ReplayBase& base,
                                                uint64_t& applied) {
  const uint64_t first_new = base.try_emplace(record.table_id, table.num_rows()).first->second;
  if (at && record.row < table.num_rows()) {
    // A row the loaded files already hold is not inserted again; a
    // deleted row is filled in: one replay padded, or one the files
    // hold deleted whose number a later insert took again (a table
    // gives back the deleted rows at its end; its files may still
    // hold them when the log does not). An insert whose row was
    // deleted later is followed by that Delete in the log.
    (void)first_new;
    if (!table.is_deleted(record.row)) return {};
    auto filled =
        fill_padded_row(table, record.row, decode_row(record.payload, table.columns().size()));
    if (!filled) {
      return std::unexpected(
          recovery_error(fmt::format("WAL recovery insert failed: {}", filled.error().to_string())));
    }
    ++applied;
    return {};
  }
  if (at) {
    if (auto ok = table.pad_deleted_rows(record.row); !ok) {
      return std::unexpected(recovery_error(fmt::format("WAL recovery insert failed: {}", ok.error().to_string())));
    }
  }
  auto row = table.insert_row(decode_row(record.payload, table.columns().size()), false, 0);
  if (!row) {
    return std::unexpected(recovery_error(fmt::format("WAL recovery insert failed: {}", row.error().to_string())));
  }
  ++applied;
  return {};
}

// Replays an insert into a rel table (`at`: at the record's edge).
std::expected<void, IoError> replay_edge_insert(RelTable& table, const WalRecord& record, bool at, ReplayBase& base,
                                                uint64_t& applied) {
  (void)base.try_emplace(record.table_id, table.num_edges());
  // As for node rows above: an edge the loaded files hold live is not
  // inserted again; a deleted one is filled in (one replay padded, or
  // one the files hold deleted whose number a later insert took again
  // after the table gave back its deleted tail).
  const bool padded = at && record.row < table.num_edges();
  if (padded && table.edges()[record.row].first != kDeletedEndpoint) return {};
  std::vector<Value> values = decode_row(record.payload, table.columns().size() + 2);
  if (values.size() < 2) return std::unexpected(recovery_error("WAL recovery: rel insert payload too short"));
  uint64_t src = 0, dst = 0;
  if (!endpoint_of(values[0], src) || !endpoint_of(values[1], dst)) {
    return std::unexpected(recovery_error("WAL recovery: rel insert endpoints missing"));
  }
  if (padded) {
    values.erase(values.begin(), values.begin() + 2);
    if (auto ok = table.restore_edge(record.row, src, dst, std::move(values)); !ok) {
      return std::unexpected(
          recovery_error(fmt::format("WAL recovery rel insert failed: {}", ok.error().to_string())));
    }
    ++applied;
    return {};
  }
  if (at) table.pad_deleted_edges(record.row);
  values.erase(values.begin(), values.begin() + 2);
  if (auto ok = table.insert_edge(src, dst, std::move(values)); !ok) {
    return std::unexpected(
        recovery_error(fmt::format("WAL recovery rel insert failed: {}", ok.error().to_string())));
  }
  ++applied;
  return {};
}

// Applies one data record; `applied` counts the records applied.
std::expected<void, IoError> replay_record(const WalRecord& record, TableRegistry& registry, ReplayBase& base,
                                           uint64_t& applied) {
  switch (record.kind) {
    case WalRecordKind::Insert:
    case WalRecordKind::InsertAt: {
      const bool at = record.kind == WalRecordKind::InsertAt;
      if (auto table = registry.node_table_mut(record.table_id)) {
        return replay_node_insert(**table, record, at, base, applied);
      }
      if (auto table = registry.rel_table_mut(record.table_id)) {
        return replay_edge_insert(**table, record, at, base, applied);
      }
      return {};
    }
    case WalRecordKind::Delete:
      if (auto table = registry.node_table_mut(record.table_id)) {
        if (auto ok = (*table)->delete_row(record.row, false, 0); !ok) {
          return std::unexpected(recovery_error(fmt::format("WAL recovery delete failed: {}", ok.error().to_string())));
        }
        ++applied;
      } else if (auto rel = registry.rel_table_mut(record.table_id)) {
        if (auto ok = (*rel)->delete_edge(record.row); !ok) {
          return std::unexpected(
              recovery_error(fmt::format("WAL recovery edge delete failed: {}", ok.error().to_string())));
        }
        ++applied;
      }
      return {};
    case WalRecordKind::Update: {
      std::vector<Value> values = decode_row(record.payload, 1);
      if (values.empty()) return {};
      if (auto table = registry.node_table_mut(record.table_id)) {
        if (auto ok = (*table)->set_value(record.row, static_cast<size_t>(record.column), std::move(values[0])); !ok) {
          return std::unexpected(recovery_error(fmt::format("WAL recovery update failed: {}", ok.error().to_string())));
        }
        ++applied;
      } else if (auto rel = registry.rel_table_mut(record.table_id)) {
        if (auto ok = (*rel)->update_edge_property(record.row, static_cast<size_t>(record.column), std::move(values[0]));
            !ok) {
          return std::unexpected(
              recovery_error(fmt::format("WAL recovery edge update failed: {}", ok.error().to_string())));
        }
        ++applied;
      }
      return {};
    }
    default:
      return {};
  }
}

}  // namespace

std::expected<void, IoError> StorageManager::replay(const WalScan& scan, uint64_t& applied) {
  ReplayBase base;
  uint64_t first_offset = 0;
  if (!in_memory()) first_offset = manifest_log_length(dir_).value_or(0);
  // A committed record of a table the catalog never named (see
  // `check_table_files_named`) would otherwise be skipped, and the
  // checkpoint after replay would cut it from the log.
  auto named = [&](const WalRecord& r, uint64_t offset) -> std::expected<void, IoError> {
    switch (r.kind) {
      case WalRecordKind::Insert:
      case WalRecordKind::InsertAt:
      case WalRecordKind::Delete:
      case WalRecordKind::Update:
        if (r.table_id < registry_->next_id() || table_known(*registry_, r.table_id)) return {};
        return std::unexpected(IoError::of_kind(
            IoErrorKind::InvalidData,
            fmt::format("log file {} holds a committed record (offset {}) of table {}, which {} does not name (the "
                        "catalog is missing or older than the log); the log is left as it is",
                        wal_->path().string(), offset, r.table_id, (dir_ / "catalog.json").string())));
      default:
        return {};
    }
  };
  for (size_t i = 0; i < scan.records.size(); ++i) {
    if (scan.offsets[i] < first_offset) continue;
    const WalRecord& record = scan.records[i];
    if (record.kind == WalRecordKind::Batch) {
      // Only a transaction whose Commit reached the log is replayed.
      if (i + 1 >= scan.records.size() || scan.records[i + 1].kind != WalRecordKind::Commit) continue;
      auto inner = parse_batch_payload(record.payload);
      if (!inner) return std::unexpected(inner.error());
      for (const WalRecord& r : *inner) {
        if (auto ok = named(r, scan.offsets[i]); !ok) return ok;
        if (auto ok = replay_record(r, *registry_, base, applied); !ok) return ok;
      }
      continue;
    }
    if (auto ok = named(record, scan.offsets[i]); !ok) return ok;
    if (auto ok = replay_record(record, *registry_, base, applied); !ok) return ok;
  }
  return {};
}

std::expected<void, IoError> StorageManager::recover(WorkerPool* pool) {
  // Sizes come from the files; a table or log too large for the memory at
  // hand fails the open instead of ending the process. The loading names
  // the table itself; this catches what the other steps allocate.
  try {
    return recover_steps(pool);
  } catch (const TableLoadError& e) {
    // A table the log's replay wrote, whose pages are read on first use.
    return std::unexpected(e.error());
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return std::unexpected(IoError::of_kind(IoErrorKind::OutOfMemory, "WAL recovery: out of memory"));
}

std::expected<void, IoError> StorageManager::recover_steps(WorkerPool* pool) {
  // An in-memory database's log is its own and new: nothing to read.
  if (in_memory()) return {};
  bool installed = false;
  {
    auto finished = finish_interrupted_install(dir_);
    if (!finished) return std::unexpected(finished.error());
    installed = *finished;
  }
  if (auto named = check_table_files_named(dir_, *registry_); !named) return named;
  auto loaded = load_persisted_tables(persisted_tables_, *registry_, dir_, buffer_manager_, buffer_manager_->page_size(),
                                      pool);
  if (!loaded) return std::unexpected(loaded.error());

  std::error_code ec;
  const std::filesystem::path& log_path = wal_->path();
  {
    // A rewrite of the log cut short (`Wal::blank_records_before`) left the
    // log as it was and this file beside it.
    std::filesystem::path temp = log_path;
    temp += ".tmp";
    if (std::filesystem::exists(temp, ec)) (void)file_io::remove_file(temp);
  }
  WalScan scan;
  // Where a torn final write is cut off: only after replay, so that an open
  // refused for the log's records leaves the file as it was.
  std::optional<uint64_t> cut_at;
  bool log_read = false;
  const bool log_exists = std::filesystem::exists(log_path, ec);
  if (log_exists) {
    auto bytes = file_io::read_file(log_path);
    if (!bytes) return std::unexpected(bytes.error());
    if (!bytes->empty()) {
      auto scanned = scan_wal_bytes(*bytes);
      if (!scanned) return std::unexpected(scanned.error());
      scan = std::move(*scanned);
      if (scan.damaged) {
        // Committed transactions may lie past the damage: cutting there
        // would drop them without a word. The file is left as it is.
        return std::unexpected(IoError::of_kind(
            IoErrorKind::InvalidData,
            fmt::format("log file {} is damaged at offset {} of {} bytes (not a torn final write); the commits "
                        "from there on cannot be read. Moving the log aside opens the database as of its last "
                        "checkpoint",
                        log_path.string(), scan.intact_end, bytes->size())));
      }
      if (scan.header_prefix) {
        // Cut while it was created: start it again from nothing.
        cut_at = 0;
      } else {
        log_read = true;
        if (scan.crc_mode && scan.intact_end < bytes->size()) cut_at = scan.intact_end;  // a torn final write
      }
    }
  }

  uint64_t applied = 0;
  if (auto ok = replay(scan, applied); !ok) return ok;
  if (cut_at) {
    if (auto cut = cut_log(log_path, *cut_at); !cut) return cut;
  }
  if (log_read) wal_->restore_after_read(scan.records.size(), scan.intact_end);
  if (applied == 0 && scan.records.empty() && !installed) return {};
  if (applied == 0 && !installed) {
    // Nothing to write: the log only starts again from its checkpoint.
    auto done = wal_->checkpoint(*buffer_manager_);
    if (!done) return std::unexpected(done.error());
    return {};
  }
  auto done = checkpoint(nullptr, CheckpointWait::Skip);
  if (!done) return std::unexpected(recovery_error(fmt::format("WAL recovery: persist tables failed: {}", done.error().message)));
  if (installed) remove_manifest(dir_);
  return {};
}

}  // namespace tolv
