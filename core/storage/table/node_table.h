// `NodeTable`: the in-memory storage of one node table: column definitions,
// rows in node groups of 4096, the primary-key map (key display text to
// row) and an optional ART index over the primary-key column.
//
// Rows are numbered from 0; a row keeps its number while it lives.
// Deleting a row writes Null into all its values and sets its deleted mark
// (`is_deleted`), which persistence stores beside the column files and
// loading, log replay and `pad_deleted_rows` rebuild, so a deleted row
// stays apart from a stored row of Nulls. A deleted row's number may be
// taken again: by a later single-row insert once no snapshot can still see
// the row (`insert_row` with a reuse floor), and by the inserts after a
// checkpoint gave the deleted rows at the end back. Two key
// values are the same key when their display texts are equal, whatever
// their kinds. The key map and the ART index always follow the stored key
// column: inserting adds a key, deleting removes it, and writing the key
// column with `set_value` moves it.
//
// Errors are StorageError::Page unless stated otherwise. Every check of an
// operation happens before its first change.
//
// Not thread-safe: the table registry's lock covers a table (write side for
// changes; get_value, lookup_primary_key, scans and art_range_scan need the
// read side). Copies are deep (the spiller is shared).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "core/storage/table/changed_cells.h"
#include "core/common/columnar/column_batch.h"
#include "core/common/errors.h"
#include "core/common/value.h"
#include "core/storage/index/art_index.h"
#include "core/storage/table/node_group.h"
#include "core/storage/table/keys/primary_key_map.h"
#include "core/storage/table/spiller.h"
#include "core/storage/table/table.h"

namespace tolv {

class WorkerPool;

// A comparison pushed into a scan: `column <op> constant`.
struct ScanPredicate {
  std::string op;
  size_t column = 0;
  Value constant;
};

class NodeTable {
 public:
  // Primary-key column: the first column marked as one.
  NodeTable(uint64_t table_id, std::string name, std::vector<StorageColumn> columns);

  const std::string& name() const { return name_; }
  const std::vector<StorageColumn>& columns() const { return columns_; }
  const std::vector<NodeGroup>& node_groups() const {
    ensure_rows();
    return node_groups_;
  }
  uint64_t table_id() const { return table_id_; }
  std::optional<size_t> primary_key_column() const { return primary_key_column_; }
  uint64_t num_rows() const { return num_rows_; }
  bool dirty() const { return dirty_; }
  // The lowest row changed in place (deleted, overwritten) or, after a new
  // column, 0, since the flag was last cleared; UINT64_MAX when the table
  // has only grown. A persist pass appends a table that only grew.
  uint64_t lowest_changed_row() const { return lowest_changed_row_; }
  // The cells changed in place since the flag was last cleared (all of
  // them after a new or dropped column): the pages a pass rewrites.
  const ChangedCells& changed_cells() const { return changed_cells_; }
  void clear_dirty() {
    dirty_ = false;
    lowest_changed_row_ = std::numeric_limits<uint64_t>::max();
    changed_cells_.clear();
  }
  // Changes with every change of the rows or the columns (inserts,
  // deletes, set_value, new columns, loads), and is drawn from one
  // process-wide counter: two states of any tables never share a stamp, so
  // a cache built from a table stays valid while the stamp is unchanged. A
  // copy keeps its source's stamp (same contents). Persisting, spilling and
  // reloading leave it alone.
  uint64_t change_stamp() const { return change_stamp_; }

  const std::shared_ptr<Spiller>& spiller() const { return spiller_; }
  // Groups created afterwards get this spiller; existing groups keep theirs.
  void set_spiller(std::shared_ptr<Spiller> spiller) { spiller_ = std::move(spiller); }

  const ArtIndex* art_index() const {
    ensure_art();
    return art_index_ ? &*art_index_ : nullptr;
  }
  // Creates (or replaces) the ART index, filled with the key of every row
  // not deleted whose key value has one.
  void build_art_index(std::string index_name);
  void drop_art_index() {
    art_pending_.disarm();
    art_index_.reset();
  }

  // Inserts one row and returns its number. Errors: "Column count mismatch:
  // expected {} values, got {}"; "NULL value not allowed for primary key
  // column '{}' in table '{}'"; "Cannot store negative value in UINT64
  // column '{}'"; StorageError::Index "Duplicate primary key value: '{}' in
  // table '{}'"; spill failures (StorageError::Spiller).
  //
  // With `reuse_floor` (the visibility floor of the transaction records,
  // commit_view.h), the row goes into the lowest deleted row whose
  // bookkeeping lies wholly below the floor, when there is one: its delete
  // has committed and every present and future snapshot counts it, so no
  // reader can still see the old row. Such a row starts clean: its cells
  // are written, its mark cleared, the before-images of its cells and its
  // old insert and delete entries dropped, the key entered; the cells count
  // as changed in place for the next checkpoint. Rows of spilled groups are
  // not taken. Without a floor (and when no deleted row qualifies) the row
  // is appended. The caller makes sure nothing outside the table keeps the
  // deleted row's number (a vector or full-text index, edges: a node is
  // deleted only without edges).
  std::expected<uint64_t, StorageError> insert_row(std::vector<Value> values, bool transactional, uint64_t txn,
                                                   std::optional<uint64_t> reuse_floor = std::nullopt);

  // Inserts a batch and returns its size. Checks every row first ("Row {}
  // column count mismatch: expected {} values, got {}", the NULL key, the
  // UInt64 and the duplicate-key errors of insert_row); a key given twice in
  // the batch is a duplicate like a stored one. Nothing is stored on a
  // failed check.
  std::expected<uint64_t, StorageError> insert_rows(std::span<const std::vector<Value>> rows, bool transactional,
                                                    uint64_t txn);

  // The column-wise insert_rows: appends the rows of `batches` in order
  // (each batch one array per column, in column order, read as
  // `append_array_values` reads them) and returns their number. The checks
  // and texts are insert_rows's, in its order: per row, the column count (a
  // batch with another number of arrays fails at its first row), the NULL
  // key and the duplicate key (stored keys and keys earlier in the batches
  // alike); then the UInt64 conversion. Nothing is stored on a failed
  // check. An array shorter than its batch's row count is an internal
  // fault: StorageError::Page "column {} holds {} entries, expected {}".
  // A later failure (spilling) is returned with the rows stored so far
  // counted and keyed, as insert_rows does. With a pool, and no spilling
  // in effect, the node groups are filled on its threads (the checks and
  // the key map stay on the calling thread); the result is the same.
  // With `release` too (and the pool), the groups are filled a slice of
  // whole batches at a time (up to `slice_rows` rows, at least one batch), and after each
  // slice `on_stored(b)` says that batches [0, b) are stored and read no
  // more (the caller may free their arrays); never called when a check
  // refused the rows.
  struct AppendRelease {
    uint64_t slice_rows = 0;
    std::function<void(size_t)> on_stored;
  };
  std::expected<uint64_t, StorageError> append_columns(std::span<const ColumnBatch> batches, bool transactional,
                                                       uint64_t txn, WorkerPool* pool = nullptr,
                                                       const AppendRelease* release = nullptr);
  std::expected<uint64_t, StorageError> append_columns(const ColumnBatch& batch, bool transactional, uint64_t txn) {
    return append_columns(std::span(&batch, 1), transactional, txn);
  }

  // ---- persistence and recovery ----------------------------------------
  // Replaces every row by `rows` (node groups of 4096 from row 0, no
  // version bookkeeping), marks the rows listed in `deleted` (entries past
  // the rows are ignored) and, in a table with a primary key, every row
  // whose key is Null (files written before deleted marks were stored
  // hold deleted rows that way), rebuilds the key map (a later row's key
  // replaces an earlier one's; Null keys and deleted rows skipped) and the
  // ART index (same name). The dirty flag is left alone. Error:
  // "load_persisted_rows: expected {} values, got {}". On that error, and
  // when an allocation fails (which throws `std::bad_alloc`), the table is
  // as it was.
  std::expected<void, StorageError> load_persisted_rows(std::vector<std::vector<Value>> rows,
                                                        std::span<const uint64_t> deleted = {});
  // The same column by column: `fill(c, first, count, chunk)` appends rows
  // [first, first + count) of column c to the chunk of the group holding
  // them (straight from the files, no value list in between). Error:
  // "load_persisted_rows: column {} holds {} values, expected {}" when a
  // fill appends another number of values. With `pool`, the columns are
  // filled side by side on its threads (a fill then runs for several
  // columns at once, never twice at once for one column). The key map of
  // the loaded rows is built on its first use (a key lookup, any change),
  // the ART index on its own (an index scan, any change), on `pool`'s
  // threads when there is one (it must outlive the table's use).
  using ChunkFill = std::function<void(size_t column, uint64_t first, uint64_t count, ColumnChunk& chunk)>;
  std::expected<void, StorageError> load_persisted_columns(uint64_t rows, const ChunkFill& fill,
                                                           std::span<const uint64_t> deleted = {},
                                                           WorkerPool* pool = nullptr);
  // Where rows held back at load come from: `read(build)` reads the rows
  // and hands `build` a fill as load_persisted_columns takes it (it may run
  // on any thread, once; `build`'s error is an internal fault).
  class RowSource {
   public:
    virtual ~RowSource() = default;
    using Build = std::function<std::expected<void, StorageError>(const ChunkFill& fill)>;
    virtual std::expected<void, IoError> read(const Build& build) const = 0;
  };
  // Holds the rows of a table of `rows` rows back until first use, when
  // they are loaded as load_persisted_columns would load them (`deleted`
  // and Null keys marking rows deleted): every read of rows, cells, marks
  // or keys and every change reads them first. `rows` is what num_rows
  // answers meanwhile; the table must be empty. A read that fails (or an
  // allocation that fails in it, an OutOfMemory error naming the table)
  // stays: that use and every later one raise TableLoadError. The load
  // and the key builds run on `pool`'s threads when one is given (it must
  // outlive the table's use). Copies read on their own from the source.
  void defer_rows(uint64_t rows, std::vector<uint64_t> deleted, std::shared_ptr<const RowSource> source,
                  WorkerPool* pool = nullptr);
  // Whether the rows are still held back (not read, or their read failed).
  bool rows_deferred() const {
    return deferred_rows_ != nullptr &&
           (!deferred_rows_->settled.load(std::memory_order_acquire) || deferred_rows_->error.has_value());
  }
  // Reads held-back rows now (TableLoadError when they cannot be read).
  void ensure_rows() const {
    if (deferred_rows_ != nullptr) read_rows();
  }
  // Appends deleted rows (Null everywhere, no key, deleted mark set) until
  // the table holds `row_count` rows: the rows of inserts that were rolled
  // back.
  std::expected<void, StorageError> pad_deleted_rows(uint64_t row_count);
  // Drops the node groups at the end of the table whose rows are all
  // deleted (none spilled, no before-image kept; nothing while the rows
  // are held back, defer_rows), so that the next inserts
  // number those rows again; the rows given back (the table is then written
  // whole by the next pass). The caller makes sure no transaction is active
  // (a deleted mark may be one's) and that nothing outside the table holds
  // its row offsets (a vector or full-text index). A scan between two holds
  // of the table's guard never loses rows it counts this way: their deletes
  // keep before-images while its registered view holds the floor back.
  uint64_t give_back_deleted_tail();
  // Brings every spilled row back into memory.
  std::expected<void, StorageError> reload_spilled();

  // Empties a row (Null in every column), drops its key and sets its
  // deleted mark. Errors: "Row index {} out of range (num_rows={})", "Row
  // index {} not found in any node group". Deleting a deleted row succeeds.
  std::expected<void, StorageError> delete_row(uint64_t row, bool transactional, uint64_t txn);
  // The undo of a delete: clears the row's deleted mark (the caller puts
  // its values back with set_value) and, given the deleting transaction,
  // takes back its record of the delete: a transaction that goes on after
  // its statement's delete was undone must not take a later delete of the
  // row by another transaction for its own. Same errors as delete_row.
  std::expected<void, StorageError> clear_deleted_mark(uint64_t row, std::optional<uint64_t> deleter = std::nullopt);
  // Whether `row` is deleted (false for a row the table does not hold).
  bool is_deleted(uint64_t row) const;
  // The deleted rows, ascending.
  std::vector<uint64_t> deleted_rows() const;

  // Overwrites one value (no type check, no conversion). Errors: "Column
  // index {} out of range", "Row index {} out of range (num_rows={})", "Row
  // index {} not found in any node group"; on the primary-key column also
  // the NULL-key error and StorageError::Index "Duplicate primary key value"
  // when another row holds the new key.
  std::expected<void, StorageError> set_value(uint64_t row, size_t column, Value value);

  // The binary encoding of the stored value; of Null when the row or the
  // column does not exist or the row is deleted.
  std::vector<uint8_t> get_value(uint64_t row, size_t column) const;
  // Snapshot reads of cells written in place (cell_versions.h): records
  // the value `column` of `row` had before `txn` wrote it (nothing for a
  // row the table does not hold).
  void record_before_image(uint64_t row, size_t column, uint64_t txn, Value before);
  // The undo of `txn`'s write of the cell: the newest before-image goes
  // when that transaction recorded it.
  void drop_before_image(uint64_t row, size_t column, uint64_t txn);
  // Drops the before-images whose writer satisfies `drop`, visiting the
  // groups only when the count has doubled since the last pass (or
  // `always`); cheap to call after every commit.
  void prune_before_images(const std::function<bool(uint64_t)>& drop, bool always);
  // The same pass a group at a time, so that the caller may let readers in
  // between groups: `prune_group_before_images` for every group, then
  // `pruned_before_images`.
  void prune_group_before_images(size_t group, const std::function<bool(uint64_t)>& drop);
  void pruned_before_images() { prune_before_images_at_ = std::max<size_t>(1024, 2 * before_images_); }
  // Drops the insert and delete bookkeeping of transactions with ids below
  // `floor` in the node group holding `row` (version_info.h).
  void fold_versions(uint64_t row, uint64_t floor);
  size_t before_image_count() const { return before_images_; }
  // Whether `prune_before_images(..., always)` would visit the groups, and
  // whether `fold_versions(row, floor)` would drop anything: asked under a
  // read guard, so that the end of a transaction takes the table's write
  // guard (and waits for its readers) only when there is work.
  bool before_images_due(bool always) const {
    return before_images_ != 0 && (always || before_images_ >= prune_before_images_at_);
  }
  bool versions_due(uint64_t row, uint64_t floor) const;

  // The stored value; none for a missing row or column and for a deleted
  // row.
  std::optional<Value> value_at(uint64_t row, size_t column) const;

  std::optional<uint64_t> lookup_primary_key(const Value& key) const;
  // lookup_primary_key for every entry of `keys` (entries read as
  // `array_value_at` reads them, a null entry as Null): `rows` receives the
  // row of each entry in order, up to the first that has none, whose index
  // is returned (none when every key was found).
  std::optional<int64_t> lookup_primary_keys(const arrow::Array& keys, std::vector<uint64_t>& rows) const;
  // As above, the row of entry i written to `rows[i]` (room for every
  // entry; past the first entry without a row nothing is written).
  std::optional<int64_t> lookup_primary_keys(const arrow::Array& keys, std::span<uint64_t> rows) const;
  // Appends the row's encoding (`encode_row` of its stored values, Null
  // where lookup gives nothing) to `out`.
  void encode_stored_row(uint64_t row, std::vector<uint8_t>& out) const;
  // The number of bytes `encode_stored_row` appends for the row (typed
  // cells are counted from their buffers; a boxed cell is encoded into
  // `scratch` to be counted).
  size_t stored_row_bytes(uint64_t row, std::vector<uint8_t>& scratch) const;

  // Appends a column (Null in every row) unless one with the same name
  // exists (see same_column_name), which is no error.
  void add_column(StorageColumn column);
  // Removes column `column` from every row (spilled rows are reloaded
  // first) and renumbers the later ones; the key column may not go
  // (StorageError Page "Cannot drop primary key column '{}'"), an index
  // past the end is StorageError Page "column {} out of range". The whole
  // table counts as changed, so the next checkpoint rewrites every column
  // file under its new number. Answers the column taken out, cells
  // included, for `restore_column`.
  struct DroppedColumn {
    size_t index = 0;
    StorageColumn column;
    std::vector<ColumnChunk> chunks;  // one per node group
  };
  std::expected<DroppedColumn, StorageError> drop_column(size_t column);
  // Puts a column `drop_column` took back at its number with its cells (a
  // group without a chunk of it gets Null in its rows). For a table whose
  // rows did not change since; the table counts as changed again.
  void restore_column(DroppedColumn dropped);
  // Renames column `column`; nothing for an index past the end.
  void rename_column(size_t column, std::string name);
  void set_name(std::string name) { name_ = std::move(name); }

  // The groups a scan must read: every group at positions [first, end)
  // (clipped to the groups there are), less those whose zone map rules the
  // predicate out. No copies: callers read the chunks in place.
  std::vector<const NodeGroup*> groups_for_scan(const std::optional<ScanPredicate>& predicate, size_t first = 0,
                                                size_t end = std::numeric_limits<size_t>::max()) const;

  // One list per column of the in-memory rows of the groups not skipped,
  // deleted rows (all Null) included; nothing else is filtered.
  std::vector<std::vector<Value>> scan_columns(const std::optional<ScanPredicate>& predicate) const;

  // Rows in key order between two bound values (a bound without a key form
  // is open); empty without an ART index.
  std::vector<uint64_t> art_range_scan(const std::optional<Value>& lower, bool lower_inclusive,
                                       const std::optional<Value>& upper, bool upper_inclusive,
                                       uint64_t limit = std::numeric_limits<uint64_t>::max()) const;

 private:
  std::expected<void, StorageError> null_key_error() const;
  StorageError duplicate_key_error(const std::string& text) const;
  std::expected<void, StorageError> coerce_uint64_columns(std::vector<Value>& values) const;
  NodeGroup& group_for_append(bool transactional);
  void add_key(const Value& key, uint64_t row);
  // A deleted row insert_row may fill under `floor`, lowest first; taken
  // off the free list.
  std::optional<uint64_t> take_free_row(uint64_t floor);
  // Lists the deleted rows free under `floor` (highest first, so the
  // lowest is taken first), folding the bookkeeping below the floor of the
  // groups holding deleted rows.
  void refill_free_rows(uint64_t floor);
  // Writes `values` into the free deleted row `row` (insert_row's reuse).
  void fill_free_row(uint64_t row, std::vector<Value> values, const Value& key, bool transactional, uint64_t txn);
  // append_columns' checks in row order: each batch's shape, then (with a
  // key column) its keys, entered into the key map straight from the key
  // arrays (`entered` counts them); on a refusal the keys entered are taken
  // out again.
  std::expected<void, StorageError> check_batches(std::span<const ColumnBatch> batches, uint64_t& entered);
  // The first negative value bound for a UInt64 column, in row order.
  std::expected<void, StorageError> check_uint64_columns(std::span<const ColumnBatch> batches) const;
  // Takes the keys of rows [from, to) of `batches` (counted from their
  // first row) out of the map.
  void forget_keys(std::span<const ColumnBatch> batches, uint64_t from, uint64_t to);
  // append_columns' fill step, one group after the other (spilling allowed)
  // or all groups at once on `pool`; both add the rows stored to num_rows.
  std::expected<void, StorageError> append_runs_in_order(std::span<const ColumnBatch> batches, bool transactional,
                                                         uint64_t txn);
  void append_runs_in_parallel(std::span<const ColumnBatch> batches, bool transactional, uint64_t txn,
                               WorkerPool& pool);
  bool may_spill() const;
  // The end of every append, stored or refused: spilled rows come back into
  // memory and the table counts as changed. A failed reload becomes
  // `failure` unless that already holds an error.
  void finish_append(std::expected<void, StorageError>& failure);
  void remove_key(const Value& key, uint64_t row);
  // Build the key map and the ART index from the rows when a load left
  // them to their first use: both (every change), or one (a lookup of
  // either). Readers sharing the table may call them at once (one builds,
  // the others wait).
  void ensure_keys() const {
    if (map_pending_.pending() || art_pending_.pending()) build_keys();
  }
  void ensure_key_map() const {
    if (map_pending_.pending()) build_key_map();
  }
  void ensure_art() const {
    if (art_pending_.pending()) build_art();
  }
  void build_keys() const;
  void build_key_map() const;
  void build_art() const;
  // Makes `groups` (none while rows are held back) the table's `rows` rows,
  // with an empty ART index `art` when it has one and the key map and
  // index to be built at their first use. Moves only: it cannot fail.
  void install_rows(std::vector<NodeGroup> groups, std::optional<ArtIndex> art, uint64_t rows, WorkerPool* pool);
  // The groups load_persisted_columns makes of `k` rows (checks and texts
  // as there), without touching the table.
  std::expected<std::vector<NodeGroup>, StorageError> loaded_groups(uint64_t k, const ChunkFill& fill,
                                                                    std::span<const uint64_t> deleted,
                                                                    WorkerPool* pool) const;
  // Rows held back by defer_rows: read once under the mutex by the first
  // caller (readers share the table; the others wait), then only the flag
  // is read. Set only while the table is held for writing.
  struct DeferredRows {
    DeferredRows() = default;
    DeferredRows(const DeferredRows& other)
        : source(other.source), deleted(other.deleted), settled(other.settled.load()), error(other.error) {}
    std::shared_ptr<const RowSource> source;
    std::vector<uint64_t> deleted;
    std::mutex mutex;
    std::atomic<bool> settled{false};  // read, or failed for good
    std::optional<IoError> error;
  };
  void read_rows() const;
  // The group holding `row` and the row's position in it, or the "not found"
  // error.
  std::expected<std::pair<NodeGroup*, uint64_t>, StorageError> locate(uint64_t row);
  // The row range check ("Row index {} out of range (num_rows={})"), the
  // dirty flag, then `locate`: the order every row write follows.
  std::expected<std::pair<NodeGroup*, uint64_t>, StorageError> locate_for_write(
      uint64_t row, uint32_t column = ChangedCells::kAllColumns);
  void touch();
  // The typed kind of each column's chunks (typed_chunk_kind).
  std::vector<std::optional<ValueKind>> chunk_kinds() const;
  NodeGroup new_group(uint64_t start_row) const;

  std::string name_;
  std::vector<StorageColumn> columns_;
  std::vector<NodeGroup> node_groups_;
  std::optional<ArtIndex> art_index_;
  PrimaryKeyMap primary_key_map_;
  uint64_t table_id_ = 0;
  std::optional<size_t> primary_key_column_;
  uint64_t num_rows_ = 0;
  std::shared_ptr<Spiller> spiller_;
  bool dirty_ = false;
  uint64_t lowest_changed_row_ = std::numeric_limits<uint64_t>::max();
  ChangedCells changed_cells_;
  uint64_t change_stamp_ = 0;
  size_t before_images_ = 0;
  size_t prune_before_images_at_ = 1024;
  // Deleted rows insert_row may take again, highest first; listed under
  // `free_rows_floor_` and listed again when empty once the floor moved or
  // rows were marked or given back without a transaction
  // (`free_rows_stale_`). An entry no longer deleted is skipped.
  std::vector<uint64_t> free_rows_;
  uint64_t free_rows_floor_ = 0;
  bool free_rows_stale_ = true;
  FirstUse map_pending_;
  FirstUse art_pending_;
  CopiedPtr<DeferredRows> deferred_rows_;
  WorkerPool* keys_pool_ = nullptr;
};

}  // namespace tolv
