// ColumnChunk: struct columns (one child chunk per field).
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


bool ColumnChunk::struct_fits(const ValueStruct& fields) const {
  if (fields.empty()) return false;
  const bool named = !names_.empty();
  if (named && fields.size() != names_.size()) return false;
  for (size_t f = 0; f < fields.size(); ++f) {
    if (named && fields[f].first != names_[f]) return false;
    const Value& v = fields[f].second;
    if (v.is_null()) continue;
    if (named && known_[f] != 0 ? v.kind() != children_[f].kind() : !typed_struct_field(v.kind())) return false;
  }
  return true;
}

bool ColumnChunk::children_typed() const {
  return std::all_of(children_.begin(), children_.end(), [](const ColumnChunk& c) { return c.typed(); });
}

// The names of the first struct taken: a child per field holding a null
// for each cell so far.
void ColumnChunk::set_struct_names(std::vector<std::string> names) {
  names_ = std::move(names);
  children_.clear();
  children_.reserve(names_.size());
  for (size_t f = 0; f < names_.size(); ++f) {
    // Booleans, the narrowest cells, until the field's kind is known.
    ColumnChunk child(ValueKind::Bool);
    for (size_t i = 0; i < size_; ++i) child.push_typed(Value());
    children_.push_back(std::move(child));
  }
  known_.assign(names_.size(), 0);
}

// The first value of field `f` that is not null: its child takes the kind,
// keeping a null for each cell so far.
void ColumnChunk::know_field(size_t f, ValueKind kind) {
  ColumnChunk child(kind);
  const size_t n = children_[f].size();
  for (size_t i = 0; i < n; ++i) child.push_typed(Value());
  children_[f] = std::move(child);
  known_[f] = 1;
}

// The field of a struct cell's value that child `f` takes (null for a null
// struct), its kind made the child's when it is the child's first value.
// The first struct a chunk holds names its fields.
const Value& ColumnChunk::struct_field_for_child(const Value& value, size_t f) {
  const Value& v = value.is_null() ? kNoValue : value.as_struct()[f].second;
  if (!v.is_null() && known_[f] == 0) know_field(f, v.kind());
  return v;
}

void ColumnChunk::name_struct_fields(const Value& value) {
  if (value.is_null() || !names_.empty()) return;
  std::vector<std::string> names;
  for (const auto& field : value.as_struct()) names.push_back(field.first);
  set_struct_names(std::move(names));
}

void ColumnChunk::push_struct(const Value& value) {
  const size_t index = size_;
  name_struct_fields(value);
  for (size_t f = 0; f < children_.size(); ++f) children_[f].push_typed(struct_field_for_child(value, f));
  ++size_;
  if (!value.is_null()) set_valid(index, true);
  // A child out of 32-bit room went boxed: so does the struct.
  if (!children_typed()) to_boxed();
}

void ColumnChunk::write_struct(size_t index, const Value& value) {
  name_struct_fields(value);
  for (size_t f = 0; f < children_.size(); ++f) children_[f].write_typed(index, struct_field_for_child(value, f));
  set_valid(index, !value.is_null());
  if (!children_typed()) to_boxed();
}

// A cell that reads as null from now on, its bytes left in place (a
// struct's child under a null struct).
void ColumnChunk::null_out(size_t index) {
  if (const size_t width = typed_value_width(kind_); width > 0) {
    std::memset(data_.edit().data() + index * width, 0, width);
  }
  set_valid(index, false);
}

bool ColumnChunk::append_struct_array(const arrow::Array& array, int64_t offset, int64_t count) {
  if (array.type_id() != arrow::Type::STRUCT) return false;
  const auto& structs = static_cast<const arrow::StructArray&>(array);
  const arrow::StructType& type = *structs.struct_type();
  const auto n_fields = static_cast<size_t>(type.num_fields());
  if (n_fields == 0 || (!names_.empty() && n_fields != names_.size())) return false;
  // Every field of a kind its child takes, as the values would read.
  std::vector<ValueKind> kinds(n_fields);
  for (size_t f = 0; f < n_fields; ++f) {
    const arrow::Field& field = *type.field(static_cast<int>(f));
    if (!names_.empty() && field.name() != names_[f]) return false;
    const std::optional<ValueKind> kind = kind_of_arrow_type(*field.type());
    if (!kind || !typed_struct_field(*kind)) return false;
    const std::shared_ptr<arrow::DataType> own = arrow_type_of_kind(*kind);
    if (own == nullptr || !field.type()->Equals(*own)) return false;
    if (!names_.empty() && known_[f] != 0 && children_[f].kind() != *kind) return false;
    kinds[f] = *kind;
  }
  const size_t from = size_;
  const auto n = static_cast<size_t>(count);
  const int64_t base = array.offset() + offset;
  const uint8_t* bits = array.null_count() > 0 ? array.null_bitmap_data() : nullptr;
  auto entry_valid = [&](int64_t i) { return bits == nullptr || arrow::bit_util::GetBit(bits, base + i); };
  if (names_.empty()) {
    std::vector<std::string> names;
    for (size_t f = 0; f < n_fields; ++f) names.push_back(type.field(static_cast<int>(f))->name());
    set_struct_names(std::move(names));
  }
  for (size_t f = 0; f < n_fields; ++f) {
    // field() is the child seen through the struct's own offset.
    const std::shared_ptr<arrow::Array> child = structs.field(static_cast<int>(f));
    ColumnChunk& out = children_[f];
    if (known_[f] == 0) {
      if (child->Slice(offset, count)->null_count() == count) {
        for (size_t i = 0; i < n; ++i) out.push_typed(Value());
        continue;
      }
      know_field(f, kinds[f]);
    }
    if (!out.append_array(*child, offset, count)) {
      // Out of 32-bit room: the cells as values, the chunk boxed below.
      std::vector<Value> values;
      append_array_values(*child, offset, count, values);
      for (Value& v : values) out.append(std::move(v));
    }
    if (bits != nullptr && out.typed()) {
      for (size_t i = 0; i < n; ++i) {
        if (!entry_valid(static_cast<int64_t>(i)) && !out.is_null(from + i)) out.null_out(from + i);
      }
    }
  }
  finish_array_append(from, n, entry_valid);
  if (!children_typed()) to_boxed();
  return true;
}


bool ColumnChunk::append_plain_struct(std::span<const uint8_t> encoding) {
  if (encoding.size() < 5 || encoding[0] != kStructTag) return false;
  uint32_t count = 0;
  std::memcpy(&count, encoding.data() + 1, 4);  // the encoding's little-endian host
  if (count == 0 || (!names_.empty() && count != names_.size())) return false;
  if (count > (encoding.size() - 5) / 5) return false;
  // Each field: its name after a 32-bit length, then its cell.
  struct Field {
    std::string_view name;
    std::span<const uint8_t> cell;
    ValueKind kind;
  };
  // On the stack for the usual few fields: this runs once per stored cell.
  absl::InlinedVector<Field, 8> fields;
  size_t at = 5;
  for (uint32_t f = 0; f < count; ++f) {
    if (encoding.size() - at < 4) return false;
    uint32_t length = 0;
    std::memcpy(&length, encoding.data() + at, 4);
    at += 4;
    if (encoding.size() - at < length) return false;
    const std::string_view name(reinterpret_cast<const char*>(encoding.data()) + at, length);
    at += length;
    if (names_.empty() ? !is_valid_utf8(name) : name != names_[f]) return false;
    const auto cell = plain_field_cell(encoding.subspan(at));
    if (!cell) return false;
    if (cell->second != ValueKind::Null && !names_.empty() && known_[f] != 0 &&
        children_[f].kind() != cell->second) {
      return false;
    }
    fields.push_back(Field{name, encoding.subspan(at, cell->first), cell->second});
    at += cell->first;
  }
  if (at != encoding.size()) return false;
  if (names_.empty()) {
    std::vector<std::string> names;
    for (const Field& field : fields) names.emplace_back(field.name);
    set_struct_names(std::move(names));
  }
  for (size_t f = 0; f < fields.size(); ++f) {
    if (fields[f].kind != ValueKind::Null && known_[f] == 0) know_field(f, fields[f].kind);
    if (children_[f].append_plain(fields[f].cell)) continue;
    // Out of 32-bit room: the value, the chunk boxed below.
    size_t pos = 0;
    auto value = decode_value(fields[f].cell, pos);
    children_[f].append(value ? std::move(*value) : Value());
  }
  const size_t index = size_;
  ++size_;
  if (validity_.size() < (size_ + 7) / 8) grow_validity(size_);
  validity_.edit()[index / 8] |= static_cast<uint8_t>(1u << (index % 8));
  if (!children_typed()) to_boxed();
  return true;
}

size_t ColumnChunk::append_plain_struct_run(std::span<const uint8_t> area, uint32_t start, const uint8_t* ends,
                                            size_t count) {
  if (boxed_ || kind_ != ValueKind::Struct || names_.empty() || count == 0) return 0;
  const size_t n_fields = names_.size();
  // First the cells are checked, up to the first one `append_plain_struct`
  // must see (another shape, a field's first value, texts past 32-bit
  // room), each field's cell start noted (0: a null struct, whose fields
  // are nulls); then each child takes its field of every cell in one pass.
  std::vector<uint32_t> field_at(count * n_fields);
  const size_t taken = plain_struct_cells_fit(area, start, ends, count, field_at);
  if (taken == 0) return 0;
  for (size_t f = 0; f < n_fields; ++f) children_[f].take_struct_field(area.data(), field_at, n_fields, f, taken);
  const size_t from = size_;
  grow_validity(from + taken);
  uint8_t* valid = validity_.edit().data();
  for (size_t i = 0; i < taken; ++i) {
    const uint32_t* at_field = field_at.data() + i * n_fields;
    if (at_field[0] == 0) {
      ++nulls_;
    } else {
      valid[(from + i) / 8] |= static_cast<uint8_t>(1u << ((from + i) % 8));
    }
  }
  size_ = from + taken;
  return taken;
}

// The checking pass of `append_plain_struct_run`, before anything changes:
// the number of leading cells it can take, each one's field cell starts in
// `field_at` (all 0 for a null struct).
size_t ColumnChunk::plain_struct_cells_fit(std::span<const uint8_t> area, uint32_t start, const uint8_t* ends,
                                           size_t count, std::vector<uint32_t>& field_at) const {
  const size_t n_fields = names_.size();
  const auto null_tag = static_cast<uint8_t>(ValueKind::Null);
  const uint8_t* bytes = area.data();
  std::vector<size_t> text_bytes(n_fields, 0);
  size_t taken = 0;
  uint64_t begin = start;
  for (; taken < count; ++taken) {
    uint32_t end;
    std::memcpy(&end, ends + 4 * taken, 4);  // the encoding's little-endian host
    if (end <= begin || end > area.size()) break;
    uint32_t* at_field = field_at.data() + taken * n_fields;
    if (end - begin == 1 && bytes[begin] == null_tag) {
      std::fill(at_field, at_field + n_fields, 0);
      begin = end;
      continue;
    }
    if (!plain_struct_cell_fits(area.subspan(begin, end - begin), begin, at_field, text_bytes)) break;
    begin = end;
  }
  return taken;
}

// One stored struct cell (not a null one) at `begin` of the area: whether
// it has this chunk's fields in order, each of a kind its child keeps
// (texts within 32-bit room, `text_bytes` counting those of the run so
// far), each field's cell start noted in `at_field`.
bool ColumnChunk::plain_struct_cell_fits(std::span<const uint8_t> encoding, uint64_t begin, uint32_t* at_field,
                                         std::vector<size_t>& text_bytes) const {
  const size_t n_fields = names_.size();
  if (encoding.size() < 5 || encoding[0] != kStructTag) return false;
  uint32_t fields = 0;
  std::memcpy(&fields, encoding.data() + 1, 4);
  if (fields != n_fields) return false;
  size_t at = 5;
  bool fits = true;
  for (size_t f = 0; f < n_fields && fits; ++f) {
    uint32_t length = 0;
    if (encoding.size() - at < 4) {
      fits = false;
      break;
    }
    std::memcpy(&length, encoding.data() + at, 4);
    at += 4;
    const std::string& name = names_[f];
    if (length != name.size() || encoding.size() - at < length ||
        (length != 0 && std::memcmp(encoding.data() + at, name.data(), length) != 0)) {
      fits = false;
      break;
    }
    at += length;
    const auto cell = plain_field_cell(encoding.subspan(at));
    if (!cell) {
      fits = false;
      break;
    }
    if (cell->second != ValueKind::Null) {
      const ColumnChunk& child = children_[f];
      if (known_[f] == 0 || child.kind_ != cell->second) {
        fits = false;
        break;
      }
      if (is_bytes_kind(cell->second)) {
        text_bytes[f] += cell->first - 5;
        if (child.bytes_.size() + text_bytes[f] > std::numeric_limits<uint32_t>::max()) fits = false;
      }
    }
    at_field[f] = static_cast<uint32_t>(begin + at);
    at += cell->first;
  }
  return fits && at == encoding.size();
}

// Comes after `plain_struct_cells_fit`: this child (field `f` of its
// struct) takes field `f` of the `taken` cells, their starts in `bytes`
// at `field_at[i * n_fields + f]`.
void ColumnChunk::take_struct_field(const uint8_t* bytes, const std::vector<uint32_t>& field_at, size_t n_fields,
                                    size_t f, size_t taken) {
  const auto null_tag = static_cast<uint8_t>(ValueKind::Null);
  const size_t from = size_;
  grow_validity(from + taken);
  size_t nulls = 0;
  const auto value_at = [&](size_t i) -> const uint8_t* {
    const uint32_t at = field_at[i * n_fields + f];
    return at == 0 || bytes[at] == null_tag ? nullptr : bytes + at;
  };
  if (is_bytes_kind(kind_)) {
    for (size_t i = 0; i < taken; ++i) {
      const uint8_t* cell = value_at(i);
      uint32_t length = 0;
      if (cell != nullptr) std::memcpy(&length, cell + 1, 4);
      append_bytes(std::string_view(cell != nullptr ? reinterpret_cast<const char*>(cell) + 5 : "", length));
      if (cell == nullptr) ++nulls;
    }
  } else {
    const size_t width = typed_value_width(kind_);
    const bool boolean = kind_ == ValueKind::Bool;
    std::vector<uint8_t>& cells = data_.edit();
    if (cells.capacity() == 0) cells.reserve(kNodeGroupCapacity * width);
    cells.resize((from + taken) * width, 0);
    uint8_t* out = cells.data() + from * width;
    for (size_t i = 0; i < taken; ++i) {
      const uint8_t* cell = value_at(i);
      if (cell == nullptr) {
        ++nulls;
        continue;
      }
      std::memcpy(out + i * width, cell + 1, width);
      if (boolean) out[i] = out[i] != 0 ? 1 : 0;
    }
  }
  uint8_t* valid = validity_.edit().data();
  for (size_t i = 0; i < taken; ++i) {
    if (value_at(i) != nullptr) valid[(from + i) / 8] |= static_cast<uint8_t>(1u << ((from + i) % 8));
  }
  size_ = from + taken;
  nulls_ += nulls;
}

// The Struct tag, the field count, then each field's name (after its
// 32-bit little-endian length) and its cell.
void ColumnChunk::encode_struct_cell(size_t index, std::vector<uint8_t>& out) const {
  const auto count = static_cast<uint32_t>(names_.size());
  out.push_back(kStructTag);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(count >> (8 * i)));
  for (size_t f = 0; f < names_.size(); ++f) {
    const auto length = static_cast<uint32_t>(names_[f].size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(length >> (8 * i)));
    out.insert(out.end(), names_[f].begin(), names_[f].end());
    children_[f].encode_cell(index, out);
  }
}

}  // namespace tolv
