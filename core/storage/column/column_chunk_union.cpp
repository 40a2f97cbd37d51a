// ColumnChunk: union columns (one child chunk per member).
#include "core/storage/column/column_chunk.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

#include <arrow/api.h>
#include <arrow/compute/api_vector.h>
#include <arrow/util/bit_util.h>

#include <fmt/format.h>

#include "absl/container/inlined_vector.h"

#include "core/common/columnar/array_values.h"
#include "core/common/columnar/arrow_runtime.h"
#include "core/common/columnar/arrow_types.h"
#include "core/common/text/utf8.h"
#include "core/common/types.h"
#include "core/storage/column/value_encoding.h"
#include "core/storage/column/column_chunk_cells.h"

namespace tolv {

using namespace chunk_cells;

bool ColumnChunk::union_fits(const UnionValue& u) const {
  const Value& v = u.value ? *u.value : kNoValue;
  if (!v.is_null() && !typed_struct_field(v.kind())) return false;
  const auto it = std::find(names_.begin(), names_.end(), u.name);
  if (it == names_.end()) return names_.size() < kMaxUnionMembers;
  const auto m = static_cast<size_t>(it - names_.begin());
  return v.is_null() || known_[m] == 0 || children_[m].kind() == v.kind();
}

// The member named `name`, a new one (an empty child) when there is none.
size_t ColumnChunk::union_member_of(std::string_view name) {
  const auto it = std::find(names_.begin(), names_.end(), name);
  if (it != names_.end()) return static_cast<size_t>(it - names_.begin());
  names_.emplace_back(name);
  children_.emplace_back(ValueKind::Bool);
  known_.push_back(0);
  return names_.size() - 1;
}

// Appends `value` to member `member`'s child, `slot` pointed at it; false
// (nothing appended) when the child has no room left in 32-bit entries.
bool ColumnChunk::push_union_entry(size_t member, const Value& value, Slot& slot) {
  ColumnChunk& child = children_[member];
  if (child.size() >= std::numeric_limits<uint32_t>::max()) return false;
  if (!value.is_null() && known_[member] == 0) know_field(member, value.kind());
  slot = Slot{static_cast<uint32_t>(child.size()), static_cast<uint32_t>(member)};
  // A child out of 32-bit room goes boxed, and the union after it.
  children_[member].push_typed(value);
  return true;
}

void ColumnChunk::push_union(const Value& value) {
  const size_t index = size_;
  Slot slot;
  if (!value.is_null()) {
    const UnionValue& u = value.as_union();
    if (!push_union_entry(union_member_of(u.name), u.value ? *u.value : kNoValue, slot)) {
      box_with_cell(value);
      return;
    }
  }
  if (slots_.capacity() == 0) slots_.reserve(kNodeGroupCapacity);
  slots_.push_back(slot);
  ++size_;
  if (!value.is_null()) set_valid(index, true);
  if (!children_typed()) to_boxed();
}

void ColumnChunk::write_union(size_t index, const Value& value) {
  const bool was = !is_null(index);
  const Slot old = slots_[index];
  Slot slot;
  if (!value.is_null()) {
    const UnionValue& u = value.as_union();
    const Value& v = u.value ? *u.value : kNoValue;
    const size_t member = union_member_of(u.name);
    if (was && member == old.length) {
      // The same member: its entry in place.
      if (!v.is_null() && known_[member] == 0) know_field(member, v.kind());
      children_[member].write_typed(old.start, v);
      slot = old;
    } else if (!push_union_entry(member, v, slot)) {
      to_boxed();
      heap_bytes_ = heap_bytes_ - value_heap_bytes(values_[index]) + value_heap_bytes(value);
      values_[index] = value;
      return;
    } else if (was) {
      ++dead_items_;
    }
  } else if (was) {
    ++dead_items_;
  }
  slots_[index] = slot;
  set_valid(index, !value.is_null());
  if (!children_typed()) {
    to_boxed();
    return;
  }
  if (dead_items_ > 1024 && dead_items_ > size_ - nulls_) compact_union();
}

// The live entries copied cell by cell into new children, in cell order.
void ColumnChunk::compact_union() {
  std::vector<ColumnChunk> packed;
  packed.reserve(children_.size());
  for (const ColumnChunk& child : children_) packed.emplace_back(child.kind());
  for (size_t i = 0; i < size_; ++i) {
    if (is_null(i)) continue;
    Slot& slot = slots_[i];
    ColumnChunk& child = packed[slot.length];
    const auto entry = static_cast<uint32_t>(child.size());
    child.push_copy(children_[slot.length], slot.start);
    slot.start = entry;
  }
  children_ = std::move(packed);
  dead_items_ = 0;
}

bool ColumnChunk::append_plain_union(std::span<const uint8_t> encoding) {
  if (encoding.size() < 5 || encoding[0] != kUnionTag) return false;
  uint32_t length = 0;
  std::memcpy(&length, encoding.data() + 1, 4);  // the encoding's little-endian host
  if (encoding.size() - 5 < length) return false;
  // A name that is not UTF-8 is left to the decoder, which mends it.
  const std::string_view name(reinterpret_cast<const char*>(encoding.data()) + 5, length);
  if (!is_valid_utf8(name)) return false;
  const std::span<const uint8_t> cell = encoding.subspan(5 + length);
  const auto member_cell = plain_field_cell(cell);
  if (!member_cell || member_cell->first != cell.size()) return false;
  const auto it = std::find(names_.begin(), names_.end(), name);
  if (it == names_.end()) {
    if (names_.size() >= kMaxUnionMembers) return false;
  } else {
    const auto m = static_cast<size_t>(it - names_.begin());
    if (member_cell->second != ValueKind::Null && known_[m] != 0 && children_[m].kind() != member_cell->second) {
      return false;
    }
  }
  const size_t member = union_member_of(name);
  ColumnChunk& child = children_[member];
  if (child.size() >= std::numeric_limits<uint32_t>::max()) return false;
  if (member_cell->second != ValueKind::Null && known_[member] == 0) know_field(member, member_cell->second);
  const Slot slot{static_cast<uint32_t>(children_[member].size()), static_cast<uint32_t>(member)};
  if (!children_[member].append_plain(cell)) {
    // Out of 32-bit room: the value, the chunk boxed below.
    size_t pos = 0;
    auto value = decode_value(cell, pos);
    children_[member].append(value ? std::move(*value) : Value());
  }
  if (slots_.capacity() == 0) slots_.reserve(kNodeGroupCapacity);
  slots_.push_back(slot);
  const size_t index = size_;
  ++size_;
  if (validity_.size() < (size_ + 7) / 8) grow_validity(size_);
  validity_.edit()[index / 8] |= static_cast<uint8_t>(1u << (index % 8));
  if (!children_typed()) to_boxed();
  return true;
}

namespace {

using ArrayPtr = std::shared_ptr<arrow::Array>;

// The first pass over a dense union range: per Arrow child, its entries
// that hold a value (`parts`); the children in the order of their first
// value (`seen`); which rows hold a value (`valid`). False for an entry
// outside its child.
bool survey_union_entries(const arrow::DenseUnionArray& unions, std::span<const ArrayPtr> fields, int64_t offset,
                          int64_t count, std::span<ColumnChunk::UnionPart> parts,
                          absl::InlinedVector<size_t, 8>& seen, std::vector<uint8_t>& valid) {
  for (int64_t i = 0; i < count; ++i) {
    const int64_t row = offset + i;
    const auto c = static_cast<size_t>(unions.child_id(row));
    if (c >= fields.size()) return false;
    const arrow::Array& child = *fields[c];
    const int64_t entry = unions.value_offset(row);
    if (entry < 0 || entry >= child.length()) return false;
    if (child.IsNull(entry)) continue;
    valid[static_cast<size_t>(i)] = 1;
    ColumnChunk::UnionPart& part = parts[c];
    if (part.count == 0) {
      part.first = entry;
      seen.push_back(c);
    } else if (entry != part.last + 1) {
      part.in_order = false;
    }
    part.last = entry;
    ++part.count;
  }
  return true;
}

// Comes after the members were checked: the entries of each child whose
// entries do not follow one another, gathered into `gathered[s]` (a run as
// it lies stays null). False when a gather fails.
bool gather_scattered_entries(const arrow::DenseUnionArray& unions, std::span<const ArrayPtr> fields,
                              std::span<const ColumnChunk::UnionPart> parts, std::span<const size_t> seen,
                              const std::vector<uint8_t>& valid, int64_t offset, int64_t count,
                              std::vector<ArrayPtr>& gathered) {
  for (size_t s = 0; s < seen.size(); ++s) {
    const ColumnChunk::UnionPart& part = parts[seen[s]];
    if (part.in_order) continue;
    if (auto ready = ensure_arrow_compute(); !ready) return false;
    std::vector<int64_t> entries;
    entries.reserve(static_cast<size_t>(part.count));
    for (int64_t i = 0; i < count; ++i) {
      if (valid[static_cast<size_t>(i)] != 0 && static_cast<size_t>(unions.child_id(offset + i)) == seen[s]) {
        entries.push_back(unions.value_offset(offset + i));
      }
    }
    const arrow::Int64Array indices(static_cast<int64_t>(entries.size()), arrow::Buffer::Wrap(entries));
    auto taken = arrow::compute::Take(*fields[seen[s]], indices);
    if (!taken.ok()) return false;
    gathered[s] = *std::move(taken);
  }
  return true;
}

}  // namespace

// A dense union array as the values of its entries would be pushed one by
// one: an entry whose child value is null reads as a null cell (and names
// no member), the members take their names in the order of their first
// entry that is not null, and each member's child takes its values back to
// back in row order. Every entry of the range is checked before anything
// changes; a range the cells would turn boxed, or one this cannot take as
// it is (a member of a kind its child keeps otherwise, two members of one
// name, a child near 32-bit room), is left to the caller's values.
bool ColumnChunk::append_union_array(const arrow::Array& array, int64_t offset, int64_t count) {
  if (array.type_id() != arrow::Type::DENSE_UNION) {
    // A column of nulls only comes without a union type: null cells.
    if (array.null_count() != array.length()) return false;
    const size_t from = size_;
    slots_.resize(slots_.size() + static_cast<size_t>(count));
    finish_array_append(from, static_cast<size_t>(count), [](int64_t) { return false; });
    return true;
  }
  const auto& unions = static_cast<const arrow::DenseUnionArray&>(array);
  const arrow::UnionType& type = *unions.union_type();
  const auto n_children = static_cast<size_t>(type.num_fields());
  absl::InlinedVector<UnionPart, 8> parts(n_children);
  absl::InlinedVector<ArrayPtr, 8> fields(n_children);
  for (size_t c = 0; c < n_children; ++c) fields[c] = unions.field(static_cast<int>(c));
  absl::InlinedVector<size_t, 8> seen;  // children in the order of their first value
  std::vector<uint8_t> valid(static_cast<size_t>(count));
  if (!survey_union_entries(unions, fields, offset, count, parts, seen, valid)) return false;
  absl::InlinedVector<ValueKind, 8> kinds(seen.size());
  if (!union_members_fit(type, fields, parts, seen, kinds)) return false;
  // The children's entries: a run as it lies, scattered ones gathered first.
  std::vector<ArrayPtr> gathered(seen.size());
  if (!gather_scattered_entries(unions, fields, parts, seen, valid, offset, count, gathered)) return false;
  absl::InlinedVector<size_t, 8> next(n_children, 0);  // per Arrow child: its next entry in the member's child
  append_union_children(type, fields, gathered, parts, seen, kinds, next);
  const size_t from = size_;
  const auto n = static_cast<size_t>(count);
  if (slots_.capacity() < slots_.size() + n) {
    slots_.reserve(std::max({slots_.size() + n, 2 * slots_.capacity(), kNodeGroupCapacity}));
  }
  for (int64_t i = 0; i < count; ++i) {
    if (valid[static_cast<size_t>(i)] == 0) {
      slots_.push_back(Slot{});
      continue;
    }
    const auto c = static_cast<size_t>(unions.child_id(offset + i));
    slots_.push_back(Slot{static_cast<uint32_t>(next[c]++), static_cast<uint32_t>(parts[c].member)});
  }
  finish_array_append(from, n, [&](int64_t i) { return valid[static_cast<size_t>(i)] != 0; });
  if (!children_typed()) to_boxed();
  return true;
}

// Comes after `survey_union_entries`, before anything changes: the members
// the values name, checked as the cells would be, their kinds into
// `kinds[s]` for `seen[s]`.
bool ColumnChunk::union_members_fit(const arrow::UnionType& type, std::span<const std::shared_ptr<arrow::Array>> fields,
                                    std::span<const UnionPart> parts, std::span<const size_t> seen,
                                    std::span<ValueKind> kinds) const {
  size_t new_members = 0;
  for (size_t s = 0; s < seen.size(); ++s) {
    const arrow::Field& field = *type.field(static_cast<int>(seen[s]));
    for (size_t t = 0; t < s; ++t) {
      if (type.field(static_cast<int>(seen[t]))->name() == field.name()) return false;
    }
    const std::optional<ValueKind> kind = kind_of_arrow_type(*field.type());
    if (!kind || !typed_struct_field(*kind)) return false;
    const std::shared_ptr<arrow::DataType> own = arrow_type_of_kind(*kind);
    if (own == nullptr || !field.type()->Equals(*own)) return false;
    const auto it = std::find(names_.begin(), names_.end(), field.name());
    const ColumnChunk* out = nullptr;
    if (it == names_.end()) {
      ++new_members;
    } else {
      out = &children_[static_cast<size_t>(it - names_.begin())];
      if (known_[static_cast<size_t>(it - names_.begin())] != 0 && out->kind() != *kind) return false;
    }
    // Room for the entries, and for texts (all of the Arrow child's text
    // bounds what they take).
    const size_t entries = out == nullptr ? 0 : out->size();
    if (entries + static_cast<size_t>(parts[seen[s]].count) >= std::numeric_limits<uint32_t>::max()) return false;
    if (is_bytes_kind(*kind)) {
      const auto& texts = static_cast<const arrow::BinaryArray&>(*fields[seen[s]]);
      const auto bytes = static_cast<size_t>(texts.total_values_length());
      if ((out == nullptr ? 0 : out->bytes_.size()) + bytes > std::numeric_limits<uint32_t>::max()) return false;
    }
    kinds[s] = *kind;
  }
  return names_.size() + new_members <= kMaxUnionMembers;
}

// Comes after `gather_scattered_entries`: each member (named in the order
// of first values) takes its entries into its child; `next[c]` becomes
// Arrow child c's first entry there and `parts[c].member` its member.
void ColumnChunk::append_union_children(const arrow::UnionType& type,
                                        std::span<const std::shared_ptr<arrow::Array>> fields,
                                        std::span<const std::shared_ptr<arrow::Array>> gathered,
                                        std::span<UnionPart> parts, std::span<const size_t> seen,
                                        std::span<const ValueKind> kinds, std::span<size_t> next) {
  for (size_t s = 0; s < seen.size(); ++s) {
    const std::string& name = type.field(static_cast<int>(seen[s]))->name();
    const size_t m = union_member_of(name);
    if (known_[m] == 0) know_field(m, kinds[s]);
    parts[seen[s]].member = m;
    next[seen[s]] = children_[m].size();
    ColumnChunk& out = children_[m];
    const UnionPart& part = parts[seen[s]];
    const arrow::Array& values = gathered[s] ? *gathered[s] : *fields[seen[s]];
    const int64_t first = gathered[s] ? 0 : part.first;
    if (!out.append_array(values, first, part.count)) {
      // Not expected after the checks above: the cells as values, the
      // chunk boxed below should the child go boxed.
      std::vector<Value> cells;
      append_array_values(values, first, part.count, cells);
      for (Value& v : cells) out.append(std::move(v));
    }
  }
}

// The Union tag, the member's name after its 32-bit length, then the
// member's cell.
void ColumnChunk::encode_union_cell(size_t index, std::vector<uint8_t>& out) const {
  const auto [member, entry] = union_member(index);
  const std::string& name = names_[member];
  const auto length = static_cast<uint32_t>(name.size());
  out.push_back(kUnionTag);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(length >> (8 * i)));
  out.insert(out.end(), name.begin(), name.end());
  children_[member].encode_cell(entry, out);
}

}  // namespace tolv
