// One column's values for the rows of a node group, with the zone map
// (minimum and maximum of the non-null values) that lets scans skip the
// whole group for a simple comparison.
//
// Zone maps only widen: a value written over the minimum or maximum leaves
// the old bound in place, so the bounds always enclose every stored value.
// NaN never becomes a bound (no other value compares with it, so it would
// pin both bounds for good); a chunk that has held a NaN remembers it, and
// the operators a NaN could satisfy ("!=", "<>", ">", ">=") then never skip.
//
// Not thread-safe: the owning table's lock covers it.
#pragma once

#include <atomic>
#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <arrow/type_fwd.h>

namespace arrow {
class UnionType;
}  // namespace arrow

#include "core/common/errors.h"
#include "core/common/value.h"

namespace tolv {

inline constexpr uint64_t kNodeGroupCapacity = 4096;

// The order of two values of one kind: none when the kinds differ, when
// either is NaN, or for kinds without an order (Null, Blob, Interval, Json,
// DTime, Union, List, Map, Struct).
std::optional<std::strong_ordering> compare_same_kind(const Value& a, const Value& b);

struct ZoneMap {
  std::optional<Value> min;
  std::optional<Value> max;
  bool has_nan = false;

  // Widens the bounds for one appended or written value; Null changes
  // nothing, a value not comparable with the bounds changes nothing.
  void update(const Value& value);
  // The same as `update` on each value in order, without copying a value
  // that is only a bound for a while.
  void update_range(std::span<const Value> values);

  // True when no value of the chunk can satisfy `value <op> constant`.
  // Operators: "=", "==", "!=", "<>", "<", "<=", ">", ">="; any other text
  // never skips, nor does a constant of another kind than the bounds.
  bool can_skip(std::string_view op, const Value& constant) const;
};

// The value kind a declared column type holds; none for types without a
// single scalar kind.
std::optional<ValueKind> declared_value_kind(uint8_t logical_type);

// The kind a chunk of a column declared as `logical_type` keeps in typed
// form: the fixed-width scalar kinds (booleans, integers of every width,
// floating point, dates, timestamps, intervals), strings and blobs, and
// lists (List), structs (Struct), maps (Map), unions (Union);
// none for every other type, whose chunks keep one `Value` per cell.
std::optional<ValueKind> typed_chunk_kind(uint8_t logical_type);

// Whether a typed list chunk keeps lists of `kind` in typed form: the
// integer kinds up to 64 bits, the floating kinds, booleans, dates,
// timestamps, texts and blobs.
bool typed_list_element(ValueKind kind);

// Whether a typed struct chunk keeps fields of `kind` in typed form: the
// fixed-width kinds, texts and blobs. A typed map chunk keeps keys and
// values of the same kinds.
bool typed_struct_field(ValueKind kind);

// The bytes one value of a fixed-width typed kind takes; 0 for String, Blob
// and kinds without a typed form.
size_t typed_value_width(ValueKind kind);

// Writes the bytes a typed chunk keeps for `v`, a non-null value of the
// fixed-width kind `kind`, to `out` (`typed_value_width(kind)` bytes).
void store_native(ValueKind kind, const Value& v, uint8_t* out);

// Rewrites `count` interval cells laid out as a typed chunk keeps them
// (32-bit months, 32-bit days, 64-bit microseconds) into Arrow's
// month_day_nano layout in place. Returns the index of the first cell whose
// nanoseconds overflow 64 bits (the cells before it rewritten, the rest
// not), or none once all are.
std::optional<size_t> intervals_to_arrow(uint8_t* cells, size_t count);

// Bytes a chunk may lend to scans: `lend` hands out an Arrow buffer over
// them that keeps them alive, and the first change after that works on a
// copy of its own (copy on write), so a lent buffer never changes. Copies
// of a chunk share the bytes the same way. A lent buffer may be read and
// let go on any thread; `edit` runs under the owning table's lock, as every
// change of a chunk does.
class LendableBytes {
 public:
  const uint8_t* data() const { return bytes_ ? bytes_->data() : nullptr; }
  size_t size() const { return bytes_ ? bytes_->size() : 0; }
  size_t capacity() const { return bytes_ ? bytes_->capacity() : 0; }
  uint8_t operator[](size_t i) const { return (*bytes_)[i]; }
  // The bytes to change, copied first while a lent buffer (or another
  // chunk) shares them. Inline for the common case of bytes held alone (a
  // loader edits once per cell).
  std::vector<uint8_t>& edit() {
    if (bytes_ != nullptr && bytes_.use_count() == 1) {
      // The last lent buffer may have been let go on another thread: its
      // reads come before these writes.
      std::atomic_thread_fence(std::memory_order_acquire);
      return *bytes_;
    }
    return edit_shared();
  }
  // The first `size` bytes (at most `size()`) as an Arrow buffer sharing them.
  std::shared_ptr<arrow::Buffer> lend(size_t size) const;
  // Whether a lent buffer or another chunk shares the bytes.
  bool shared() const { return bytes_ != nullptr && bytes_.use_count() > 1; }
  void clear() { bytes_.reset(); }
  // Takes `bytes` in place of the held ones (a lent buffer keeps those).
  void replace(std::vector<uint8_t> bytes) {
    bytes_ = std::make_shared<std::vector<uint8_t>>(std::move(bytes));
  }

 private:
  // `edit` for bytes that are absent or shared.
  std::vector<uint8_t>& edit_shared();

  std::shared_ptr<std::vector<uint8_t>> bytes_;
};

// A column's cells for the rows of one node group.
//
// A chunk made for a typed kind (`typed_chunk_kind`) keeps its cells
// columnar: fixed-width values in one buffer, strings and blobs in one data
// buffer with a (start, length) pair per cell, and a validity bitmap in
// Arrow's bit order (bit i of byte i / 8 set: the cell holds a value). The
// storage takes values without a type check, as it always has: the first
// non-null value of another kind turns the chunk into the boxed form (one
// `Value` per cell) for good, so every cell keeps the kind it was written
// with. Other chunks are boxed from the start.
//
// A list chunk (kind List) keeps the elements of its lists back to back in
// the data buffer in their native width (a boolean as one byte), a (start,
// length) pair of bytes per cell, as text is kept. Texts and blobs as
// elements lie back to back in the data buffer too; their byte lengths lie
// in an element buffer, and each cell has a second (first element, count)
// pair into it. All its elements are of one kind (`element_kind`,
// `typed_list_element`), set by the first list that has any (Null until
// then: only empty lists so far). A list it cannot hold exactly (a null
// element, elements of another or of mixed kinds, nested lists) turns it
// boxed, as a value of another kind does.
//
// A struct chunk (kind Struct) keeps the validity of its cells and one
// typed child chunk per field, in field order; a null struct is a null in
// every child. Its field names are set by the first struct it takes (none
// until then: every cell so far is null), and a field's kind by the first
// value of that field that is not null (`field_known`: until then its
// child holds only nulls). A struct it cannot hold exactly (other names or
// another number of fields, a field of another kind than its child's or of
// a kind `typed_struct_field` leaves out, no fields at all) turns it boxed.
//
// A map chunk (kind Map) keeps the validity of its cells, a (first entry,
// count) pair per cell, and two typed child chunks: the keys and the values
// of every entry, a cell's entries back to back in its order. The key kind
// is set by the first key, the value kind by the first value that is not
// null (until then the value child holds only nulls). A map it cannot hold
// exactly (a null key, keys or values of another kind than their child's
// or of a kind `typed_struct_field` leaves out) turns it boxed. A cell
// overwritten with no more entries than it had keeps its place; one with
// more takes new entries at the end, and the children are compacted once
// their dead entries outweigh the live ones.
//
// A union chunk (kind Union) keeps the validity of its cells, the member
// names in the order it first took them, one typed child chunk per member
// holding that member's values back to back (dense: a cell's value is one
// entry of its member's child), and a (entry, member) pair per cell. A
// member's kind is set by its first value that is not null. A union it
// cannot hold exactly (a value of another kind than its member's child's
// or of a kind `typed_struct_field` leaves out, a member past the 127th)
// turns it boxed. A cell overwritten with a value of its own member keeps
// its entry; one of another member takes a new entry, the old one dead
// until the children are compacted.
//
// The fixed-width values, the text of cells back to back and the validity
// bitmap can be lent to a scan without a copy (`lend_array`); the chunk
// copies them before its next change while the array lives.
//
// A string cell overwritten with text of another length takes new room at
// the end of the data buffer; the buffer is compacted once its dead bytes
// outweigh the live ones.
class ColumnChunk {
 public:
  ColumnChunk();  // boxed, empty
  explicit ColumnChunk(std::optional<ValueKind> kind);

  const ZoneMap& zone_map() const { return zone_map_; }
  size_t size() const { return size_; }
  uint64_t capacity() const { return capacity_; }

  // Whether the cells are in typed form, and their kind then.
  bool typed() const { return !boxed_; }
  ValueKind kind() const { return kind_; }
  // The kind the chunk was made for (kept when it went boxed).
  std::optional<ValueKind> declared_kind() const { return declared_; }
  // A typed list chunk's element kind (Null while every list is empty).
  ValueKind element_kind() const { return element_; }
  // A typed list chunk's cell `index`: its number of elements, and for
  // String and Blob elements their byte lengths in order (their bytes lie
  // back to back in `bytes_at(index)`; empty for other elements).
  size_t list_size(size_t index) const;
  std::span<const uint32_t> list_item_lengths(size_t index) const;
  // A typed struct chunk's field names (empty while every cell is null),
  // the child chunk of field `f`, and whether that field's kind is known
  // (a child of an unknown field holds only nulls).
  const std::vector<std::string>& field_names() const { return names_; }
  const ColumnChunk& field_chunk(size_t f) const { return children_[f]; }
  bool field_known(size_t f) const { return known_[f] != 0; }
  // A typed map chunk's cell `index`: its first entry and its number of
  // entries in the key and value chunks (0 entries for a null cell); the
  // key chunk, the value chunk, and whether their kinds are known (a child
  // whose kind is not known holds no entries, or only null values).
  std::pair<size_t, size_t> map_entries(size_t index) const {
    return {slots_[index].start, slots_[index].length};
  }
  const ColumnChunk& map_keys() const { return children_[0]; }
  const ColumnChunk& map_values() const { return children_[1]; }
  bool map_keys_known() const { return known_[0] != 0; }
  bool map_values_known() const { return known_[1] != 0; }
  // A typed union chunk's cell `index`: its member (an index into
  // `field_names()`, whose child chunk is `field_chunk` and whose kind is
  // known when `field_known`) and its entry in that member's chunk; a null
  // cell has neither (member 0, entry 0).
  std::pair<size_t, size_t> union_member(size_t index) const {
    return {slots_[index].length, slots_[index].start};
  }
  // The cells of a boxed chunk (empty for a typed one).
  const std::vector<Value>& boxed_values() const { return values_; }

  // One cell as a value (Null past the end).
  Value value(size_t index) const;
  // Appends encode_value's bytes of cell `index`, read from the buffers
  // without a value in between.
  void encode_cell(size_t index, std::vector<uint8_t>& out) const;
  bool is_null(size_t index) const;
  // Cache hints for reading cell `index` of a typed chunk soon, with no
  // other effect (none for a boxed chunk or past the end). `prefetch_cell`
  // asks for the cell's validity bit and its fixed-width value or its
  // (start, length) pair; `prefetch_cell_bytes` for the first `max_bytes`
  // of a String, Blob or List cell's bytes, which it finds through that
  // pair: called after `prefetch_cell` of a run of cells, their misses
  // overlap instead of following one another.
  void prefetch_cell(size_t index) const;
  void prefetch_cell_bytes(size_t index, size_t max_bytes) const;
  // Every cell as a value, in order.
  std::vector<Value> to_values() const;
  // Cell `index` of a typed list chunk as doubles in `out` (replaced), the
  // element kinds a vector takes (Int64, Int32, Double, Float) widened;
  // false for a null cell or elements of another kind.
  bool list_doubles(size_t index, std::vector<double>& out) const;

  // Typed form: the fixed-width values (`typed_value_width(kind())` bytes
  // each), the validity bitmap (null when no cell was ever null), and for
  // String and Blob the text of one cell (for List its elements' bytes).
  const uint8_t* fixed_data() const { return data_.data(); }
  const uint8_t* validity() const { return nulls_ == 0 ? nullptr : validity_.data(); }
  // The cells of a typed chunk as an array of its kind's Arrow type whose
  // buffers are the chunk's own (LendableBytes): fixed-width kinds other
  // than Bool, and String and Blob while the text lies back to back (only
  // the offsets are new); lists likewise as list<item: element type> once
  // the element kind is known (lists of texts with new offsets for their
  // elements too; lists of booleans, bits in Arrow, are not lent); null
  // for other chunks.
  std::shared_ptr<arrow::Array> lend_array() const;
  // Whether an array lent by `lend_array` may still share the buffers.
  bool lent() const { return data_.shared() || bytes_.shared() || validity_.shared(); }
  size_t null_count() const { return nulls_; }
  std::string_view bytes_at(size_t index) const {
    const Slot& slot = slots_[index];
    return {reinterpret_cast<const char*>(bytes_.data()) + slot.start, slot.length};
  }
  // Whether the text cells lie back to back in row order from the start of
  // the data buffer (no cell ever overwritten with another length).
  bool bytes_in_order() const { return in_order_; }
  const uint8_t* bytes_data() const { return bytes_.data(); }
  uint32_t bytes_start(size_t index) const { return slots_[index].start; }

  // The bytes the chunk holds in memory (buffers and boxed values with
  // their own heap parts, by estimate for nested values).
  size_t memory_bytes() const;
  // The bytes of the cells held, without room reserved for later ones:
  // typed, the values, the text and its (start, length) pairs, and the
  // validity bits; boxed, one `Value` per cell and the heap parts the
  // values own (kept up to date as cells change, so this is O(1)).
  size_t held_bytes() const;

  // Widens the zone map and appends.
  void append(Value value);
  // Appends values in order, as `append` one by one.
  void append_values(std::span<const Value> values);
  // Room for `rows` more cells and, in String and Blob form, `bytes` more
  // bytes of their data, growing each buffer at least twofold when it
  // grows: appends up to there do not move the buffers.
  void reserve_room(size_t rows, size_t bytes = 0);

  // Appends entries [offset, offset + count) of `array` when the chunk is
  // typed and the array's type is the Arrow type of its kind: the buffers
  // are copied as they are. A list chunk takes a list array whose element
  // type is that of its element kind (or of a kind it may take) and whose
  // entries in the range hold no null element. A map chunk takes a map
  // array whose keys and values (those of the entries in the range that
  // are not null) are of the Arrow types of kinds it may take, with no null
  // key. A union chunk takes a dense union array whose members' values (an
  // entry with a null value is a null cell) are of the Arrow types of kinds
  // it may take, as many members as it may name. False (nothing appended)
  // otherwise.
  bool append_array(const arrow::Array& array, int64_t offset, int64_t count);

  // Appends one cell from its stored binary encoding (value_encoding.h)
  // when that is Null or a plain value of the typed chunk's kind (for a
  // list chunk, a list of elements it may take; for a struct or map chunk,
  // fields, keys and values it may take), without
  // the zone map (`widen_zone_map_from` follows a run of them). False, with
  // nothing appended, for any other encoding: the caller decodes it.
  bool append_plain(std::span<const uint8_t> encoding);
  // The same for a run of `count` stored encodings of a fixed-width typed
  // chunk laid back to back in `area`: cell i ends at the little-endian
  // 32-bit offset `ends[4 * i]` into `area`, and cell 0 starts at `start`.
  // Takes the cells `append_plain` takes in one go, and stops at the first
  // other one (or one outside `area`): the number appended, 0 for a boxed
  // or String/Blob chunk. Without the zone map.
  size_t append_plain_fixed_run(std::span<const uint8_t> area, uint32_t start, const uint8_t* ends, size_t count);
  // The same for a run of stored struct cells of a typed struct chunk
  // whose field names are set: each child takes its field of the cells
  // straight into its buffers. Stops at the first cell `append_plain` must
  // take alone (another shape, the first value of a field, texts past
  // 32-bit room, any other encoding): the number appended, 0 for any other
  // chunk. Without the zone map.
  size_t append_plain_struct_run(std::span<const uint8_t> area, uint32_t start, const uint8_t* ends, size_t count);
  // Widens the zone map over the cells from `from` on.
  void widen_zone_map_from(size_t from) { widen_zone_map(from, size_); }

  // Overwrites the value at `index`; StorageError::Page "ColumnChunk index
  // {} out of bounds (len={})" when index >= size().
  std::expected<void, StorageError> set(size_t index, Value value);

  // Moves the values out, releasing their room; the zone map stays.
  std::vector<Value> take_values();

  // Puts back values taken by `take_values` (a failed spill); the zone map
  // already covers them.
  void restore_values(std::vector<Value> values);

  // A chunk rebuilt from `values` (zone map recomputed, capacity at least a
  // full group), typed for `kind` when given.
  static ColumnChunk from_values(std::vector<Value> values, std::optional<ValueKind> kind = std::nullopt);

  // One Arrow child's entries that hold a value in a dense union range
  // taken by `append_array` (column_chunk_union.cpp).
  struct UnionPart {
    int64_t count = 0;
    int64_t first = 0;
    int64_t last = 0;
    bool in_order = true;  // the entries follow one another in the child
    size_t member = 0;
  };

 private:
  struct Slot {
    uint32_t start = 0;
    uint32_t length = 0;
  };
  bool holds(const Value& value) const;
  // The same for the next of a run of values: `element` is the list
  // element kind the run has set so far.
  bool holds(const Value& value, ValueKind& element) const;
  bool append_list(const Value& value);
  void list_bytes(const Value& value, std::vector<uint8_t>& out, std::vector<uint32_t>& lengths);
  void set_element(ValueKind element);
  bool text_elements() const { return element_ == ValueKind::String || element_ == ValueKind::Blob; }
  bool append_list_array(const arrow::Array& array, int64_t offset, int64_t count);
  bool append_plain_list(std::span<const uint8_t> encoding);
  std::shared_ptr<arrow::Array> lend_list_array() const;
  void encode_list_cell(size_t index, std::vector<uint8_t>& out) const;
  void to_boxed();
  void box_with_cell(const Value& value);
  void push_cell(Value value);
  void clear_cells();
  void push_typed(const Value& value);
  void push_copy(const ColumnChunk& from, size_t index);
  void write_typed(size_t index, const Value& value);
  void set_valid(size_t index, bool valid);
  void grow_validity(size_t rows);
  template <typename EntryValid>
  void finish_array_append(size_t from, size_t count, const EntryValid& entry_valid);
  void widen_zone_map(size_t from, size_t to);
  bool append_bytes(std::string_view text);
  void compact_bytes();
  bool struct_fits(const ValueStruct& fields) const;
  void set_struct_names(std::vector<std::string> names);
  void know_field(size_t f, ValueKind kind);
  void name_struct_fields(const Value& value);
  const Value& struct_field_for_child(const Value& value, size_t f);
  void push_struct(const Value& value);
  void write_struct(size_t index, const Value& value);
  bool append_struct_array(const arrow::Array& array, int64_t offset, int64_t count);
  bool append_plain_struct(std::span<const uint8_t> encoding);
  size_t plain_struct_cells_fit(std::span<const uint8_t> area, uint32_t start, const uint8_t* ends, size_t count,
                                std::vector<uint32_t>& field_at) const;
  bool plain_struct_cell_fits(std::span<const uint8_t> encoding, uint64_t begin, uint32_t* at_field,
                              std::vector<size_t>& text_bytes) const;
  void take_struct_field(const uint8_t* bytes, const std::vector<uint32_t>& field_at, size_t n_fields, size_t f,
                         size_t taken);
  void encode_struct_cell(size_t index, std::vector<uint8_t>& out) const;
  void null_out(size_t index);
  bool children_typed() const;
  void start_map();
  bool map_fits(const ValueMap& entries) const;
  bool append_map(const Value& value);
  void write_map(size_t index, const Value& value);
  void compact_entries();
  bool append_map_array(const arrow::Array& array, int64_t offset, int64_t count);
  bool append_plain_map(std::span<const uint8_t> encoding);
  void encode_map_cell(size_t index, std::vector<uint8_t>& out) const;
  bool union_fits(const UnionValue& u) const;
  size_t union_member_of(std::string_view name);
  bool push_union_entry(size_t member, const Value& value, Slot& slot);
  void push_union(const Value& value);
  void write_union(size_t index, const Value& value);
  void compact_union();
  bool append_plain_union(std::span<const uint8_t> encoding);
  void encode_union_cell(size_t index, std::vector<uint8_t>& out) const;
  bool append_union_array(const arrow::Array& array, int64_t offset, int64_t count);
  bool union_members_fit(const arrow::UnionType& type, std::span<const std::shared_ptr<arrow::Array>> fields,
                         std::span<const UnionPart> parts, std::span<const size_t> seen,
                         std::span<ValueKind> kinds) const;
  void append_union_children(const arrow::UnionType& type, std::span<const std::shared_ptr<arrow::Array>> fields,
                             std::span<const std::shared_ptr<arrow::Array>> gathered, std::span<UnionPart> parts,
                             std::span<const size_t> seen, std::span<const ValueKind> kinds, std::span<size_t> next);

  ZoneMap zone_map_;
  std::optional<ValueKind> declared_;
  ValueKind kind_ = ValueKind::Null;
  ValueKind element_ = ValueKind::Null;  // list form: the elements' kind
  bool boxed_ = true;
  bool in_order_ = true;
  size_t size_ = 0;
  size_t nulls_ = 0;
  size_t dead_bytes_ = 0;
  size_t dead_items_ = 0;          // lengths (Map, Union: entries) no cell uses any more
  size_t heap_bytes_ = 0;          // boxed form: heap parts of the values
  std::vector<Value> values_;      // boxed form
  LendableBytes data_;             // fixed-width values
  std::vector<Slot> slots_;        // String / Blob / List cells; Map entries; Union (entry, member)
  LendableBytes bytes_;            // String / Blob data, list elements
  std::vector<Slot> item_slots_;   // lists of texts: (first, count) per cell
  std::vector<uint32_t> item_lengths_;  // lists of texts: each element's bytes
  LendableBytes validity_;         // bit set: the cell holds a value
  std::vector<std::string> names_;      // struct form: field names; union form: member names
  std::vector<ColumnChunk> children_;   // struct form: one chunk per field; map form: keys, values; union: per member
  std::vector<uint8_t> known_;          // struct form: field kind set; map form: key, value kind set
  uint64_t capacity_ = kNodeGroupCapacity;
};

}  // namespace tolv
