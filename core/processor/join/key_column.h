// Join and group keys read by Arrow type, without a `Value` per cell.
//
// A `KeyColumn` wraps one key array and reads it by its Arrow type: every
// integer type up to 32 bits and int64 as one signed class (an Int32 -5
// equals an Int64 -5), uint64 as its own class, float32/float64 as floats
// (IEEE equality: a NaN equals nothing, -0.0 equals 0.0), booleans, UTF-8
// texts, binary,
// and each date, time and timestamp type as a class of its own (so an Int64
// never equals a date32 or a timestamp that happens to hold the same
// number); every other type (nested, intervals, 128-bit integers, mixed
// kinds) through its cell values with structural equality. Keys of
// different classes never match, except numbers and mixed-kind cells: the
// three number classes and the numbers among mixed-kind cells compare by
// value as `=` does (a signed with an unsigned integer exactly, an integer
// with a float as binary64), and a text, bytes, boolean or temporal cell
// of a mixed-kind column hashes and compares as the same value in a typed
// column does, so grouping, DISTINCT and joins agree with `=` even where
// the chunks of one input type a key apart.
//
// `KeyRows` combines the key columns of one input: a row takes part when
// no key cell is null (or NaN); its hash mixes every key, and two rows
// match when every key pair is equal.
//
// Thread safety: immutable after construction; safe to read from many
// threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <arrow/type_fwd.h>

#include "core/common/value.h"

namespace tolv::processor {

// A key cell that is a number: an integer of any width exactly, or a float.
struct KeyNumber {
  bool integer = false;
  __int128 value = 0;
  double real = 0.0;
};

class KeyColumn {
 public:
  explicit KeyColumn(std::shared_ptr<arrow::Array> array);

  bool is_null(int64_t row) const;
  // Null, or a NaN float.
  bool absent(int64_t row) const;
  uint64_t hash(int64_t row) const;
  bool equal(int64_t row, const KeyColumn& other, int64_t other_row) const;
  int64_t length() const;

 private:
  enum class Class : uint8_t { AllNull, Integer, Unsigned, Float, Bool, Text, Bytes, Temporal, Generic };

  std::optional<KeyNumber> number(size_t row) const;
  [[gnu::noinline]] bool mixed_equal(size_t row, const KeyColumn& other, size_t other_row) const;

  std::shared_ptr<arrow::Array> array_;
  Class class_ = Class::Generic;
  uint64_t tag_ = 0;  // the Arrow type's fingerprint for temporal classes
  std::vector<int64_t> ints_;
  std::vector<double> doubles_;
  std::vector<Value> values_;
};

class KeyRows {
 public:
  KeyRows() = default;
  explicit KeyRows(std::vector<KeyColumn> keys) : keys_(std::move(keys)) {}

  int64_t length() const { return keys_.empty() ? 0 : keys_.front().length(); }
  bool absent(int64_t row) const;
  uint64_t hash(int64_t row) const;
  bool equal(int64_t row, const KeyRows& other, int64_t other_row) const;

 private:
  std::vector<KeyColumn> keys_;
};

}  // namespace tolv::processor
