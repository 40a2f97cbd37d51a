/*
 * Gathers the non-null cells of the added chunks into hash sets whose sizes sum to the distinct
 * count, and counts nulls apart. add_chunk sends boxed cells through add_value one at a time, and
 * typed chunks through a fixed-width, text or debug-text path. The boxed and typed paths must give
 * equal values equal keys, since one column can mix both kinds of chunk. Text sets hold views, so
 * the bytes behind them, in the chunks or in lossy_, must stay in place.
 */
#include "core/storage/column/distinct_cells.h"

#include <cmath>
#include <cstring>

#include "core/common/text/utf8.h"

namespace tolv {

namespace {

// The keys every NaN of a kind shares.
constexpr uint64_t kDoubleNaN = 0x7FF8000000000000ULL;
constexpr uint64_t kFloatNaN = 0x7FC00000ULL;

// A null bitmap pointer means that every cell is valid. Otherwise a set bit means valid, lowest
// bit first: cell 10 is bit 2 of byte 1.
bool valid_at(const uint8_t* validity, size_t i) {
  return validity == nullptr || ((validity[i / 8] >> (i % 8)) & 1) != 0;
}

// The key of a fixed-width cell of at most 8 bytes.
uint64_t narrow_key(ValueKind kind, const uint8_t* cell, size_t width) {
  // The shared NaN keys are themselves NaN bit patterns, so no ordinary number can collide with
  // them. Other floating-point values keep their raw bits, which makes 0.0 and -0.0 two distinct
  // values.
  switch (kind) {
    case ValueKind::Bool: return *cell != 0 ? 1 : 0;
    case ValueKind::Double: {
      double d;
      std::memcpy(&d, cell, 8);
      if (std::isnan(d)) return kDoubleNaN;
      break;
    }
    case ValueKind::Float: {
      float f;
      std::memcpy(&f, cell, 4);
      if (std::isnan(f)) return kFloatNaN;
      break;
    }
    default: break;
  }
  // Starting from zero matters: only `width` bytes are copied, and the rest must be the same for
  // every cell. The loops in add_fixed_run have to produce this same key.
  uint64_t key = 0;
  std::memcpy(&key, cell, width);
  return key;
}

std::pair<uint64_t, uint64_t> wide_key(const uint8_t* cell) {
  std::pair<uint64_t, uint64_t> key;
  std::memcpy(&key.first, cell, 8);
  std::memcpy(&key.second, cell + 8, 8);
  return key;
}

// Whether a boxed value of `kind` takes the keys of the typed form.
bool has_typed_keys(ValueKind kind) {
  return typed_value_width(kind) > 0 || kind == ValueKind::String || kind == ValueKind::Blob;
}

}  // namespace

// The cells 1, 1, null, 2 give a distinct count of 2, since nulls enter no set. Plain addition
// works because no value is put into more than one set.
uint64_t DistinctCells::distinct_count() const {
  uint64_t n = strings_.size() + blobs_.size() + texts_.size();
  for (const auto& keys : narrow_) n += keys.size();
  for (const auto& keys : wide_) n += keys.size();
  return n;
}

void DistinctCells::add_chunk(const ColumnChunk& chunk) {
  if (!chunk.typed()) {
    for (const Value& value : chunk.boxed_values()) add_value(value);
    return;
  }
  const ValueKind kind = chunk.kind();
  if (typed_value_width(kind) > 0) {
    add_fixed_run(chunk);
    return;
  }
  const size_t n = chunk.size();
  const uint8_t* validity = chunk.validity();
  if (kind == ValueKind::String || kind == ValueKind::Blob) {
    for (size_t i = 0; i < n; ++i) {
      if (!valid_at(validity, i)) {
        ++nulls_;
        continue;
      }
      add_text(kind, chunk.bytes_at(i));
    }
    return;
  }
  // Lists, structs, maps and unions: by their debug text.
  for (size_t i = 0; i < n; ++i) {
    if (!valid_at(validity, i)) {
      ++nulls_;
      continue;
    }
    add_debug_text(chunk.value(i));
  }
}

void DistinctCells::add_fixed_run(const ColumnChunk& chunk) {
  const ValueKind kind = chunk.kind();
  const size_t width = typed_value_width(kind);
  const size_t n = chunk.size();
  const uint8_t* validity = chunk.validity();
  const uint8_t* data = chunk.fixed_data();
  // Sixteen-byte kinds need no adjustment, so their two halves serve as the key directly.
  if (width == 16) {
    auto& keys = wide_[static_cast<size_t>(kind)];
    for (size_t i = 0; i < n; ++i) {
      if (valid_at(validity, i)) {
        keys.insert(wide_key(data + i * 16));
      } else {
        ++nulls_;
      }
    }
    return;
  }
  auto& keys = narrow_[static_cast<size_t>(kind)];
  // One loop per width, the key read without a switch per cell where no
  // kind needs its bytes adjusted.
  const auto run = [&](auto key_of) {
    for (size_t i = 0; i < n; ++i) {
      if (valid_at(validity, i)) {
        keys.insert(key_of(data + i * width));
      } else {
        ++nulls_;
      }
    }
  };
  // These three kinds have different byte patterns that must count as one value, so they go
  // through narrow_key. The branches below can copy the raw bytes.
  if (kind == ValueKind::Bool || kind == ValueKind::Double || kind == ValueKind::Float) {
    run([&](const uint8_t* cell) { return narrow_key(kind, cell, width); });
  } else if (width == 8) {
    run([](const uint8_t* cell) {
      uint64_t key;
      std::memcpy(&key, cell, 8);
      return key;
    });
  } else if (width == 4) {
    run([](const uint8_t* cell) {
      uint32_t key;
      std::memcpy(&key, cell, 4);
      return uint64_t{key};
    });
  } else {
    run([width](const uint8_t* cell) {
      uint64_t key = 0;
      std::memcpy(&key, cell, width);
      return key;
    });
  }
}

void DistinctCells::add_fixed(ValueKind kind, const uint8_t* cell) {
  const size_t width = typed_value_width(kind);
  if (width == 16) {
    wide_[static_cast<size_t>(kind)].insert(wide_key(cell));
  } else {
    narrow_[static_cast<size_t>(kind)].insert(narrow_key(kind, cell, width));
  }
}

void DistinctCells::add_text(ValueKind kind, std::string_view bytes) {
  if (kind == ValueKind::Blob) {
    blobs_.insert(bytes);
    return;
  }
  // Valid text is kept as a view of the caller's bytes, without a copy.
  if (is_valid_utf8(bytes)) {
    strings_.insert(bytes);
    return;
  }
  std::string lossy = utf8_lossy(bytes);
  // Looking first keeps lossy_ to one string per distinct form. The form may also equal a valid
  // string that already contains U+FFFD, and the two then count as one.
  if (strings_.contains(lossy)) return;
  // The set stores a view of the new string, so that string must never move. A deque leaves its
  // elements in place when it grows at the end; a vector would not.
  strings_.insert(lossy_.emplace_back(std::move(lossy)));
}

void DistinctCells::add_value(const Value& value) {
  if (value.is_null()) {
    ++nulls_;
    return;
  }
  const ValueKind kind = value.kind();
  if (!has_typed_keys(kind)) {
    add_debug_text(value);
    return;
  }
  if (kind == ValueKind::String) {
    add_text(kind, value.as_string());
    return;
  }
  if (kind == ValueKind::Blob) {
    const Blob& b = value.as_blob();
    add_text(kind, std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
    return;
  }
  // The boxed value is laid out as it would be in a typed buffer, so that add_fixed derives the
  // same key as add_fixed_run.
  uint8_t cell[16] = {};
  store_native(kind, value, cell);
  add_fixed(kind, cell);
}

void DistinctCells::add_debug_text(const Value& value) {
  // text_ is scratch space reused between cells; texts_ owns its own strings, so overwriting it
  // here does not disturb earlier keys.
  text_.clear();
  value.fmt_debug(text_);
  texts_.insert(text_);
}

}  // namespace tolv
