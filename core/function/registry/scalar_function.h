// `ScalarFunction`: what the function registry stores for a scalar function
// name, and what the evaluator runs.
//
// A built-in is a category and an index within it (the evaluator dispatches
// on both); an extension's function is a Custom entry: its name and a shared
// callable. Copies are cheap: a Custom copy shares the callable.
//
// Thread safety: plain data; the callable behind `implementation` must be
// safe to call from several threads at once (the evaluator calls it without
// any lock).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/common/types.h"
#include "core/common/value.h"

namespace tolv {

// The result of one scalar function call: a value, or an error text.
using ScalarResult = std::expected<Value, std::string>;

// A failed scalar result with `text` as its message.
inline ScalarResult scalar_failure(std::string_view text) { return std::unexpected(std::string(text)); }

// Category numbers are fixed: plans and messages may name them.
enum class FunctionCategory : uint8_t {
  Arithmetic = 0,
  Comparison = 1,
  String = 2,
  Cast = 3,
  Date = 4,
  List = 5,
  Map = 6,
  Struct = 7,
  Boolean = 8,
  Misc = 9,
  Internal = 10,
  Array = 11,
  Path = 12,
  Uuid = 13,
  Custom = 14,
  Sequence = 15,
  Hash = 16,
  Interval = 17,
  Blob = 18,
  Union = 19,
};

inline constexpr size_t kFunctionCategoryCount = 20;

// "Arithmetic", "Comparison", ..., "Union".
std::string_view function_category_name(FunctionCategory category);

// A Custom function's body: the argument values in call order in, one value
// or an error text out. Must be thread-safe.
using ScalarFunctionImpl = std::function<ScalarResult(std::span<const Value>)>;

// A function's most arguments when it takes any number (concat, coalesce).
inline constexpr uint8_t kAnyArgumentCount = 255;

struct ScalarFunction {
  FunctionCategory category = FunctionCategory::Arithmetic;
  // Selects the function within `category`; unused for Custom.
  uint8_t index = 0;
  // Custom only: the name the extension gave and the shared callable.
  std::string name;
  std::shared_ptr<const ScalarFunctionImpl> implementation;
  // Custom only: the most arguments the callable reads (a built-in's are
  // in its row, builtin_scalar.h); a call with more is refused.
  uint8_t max_args = kAnyArgumentCount;
  // The type the binder gives a call under this name (Any: not known before
  // it runs). Aliases of one function may differ: it is the name's.
  LogicalType result_type = LogicalType::Any;

  static ScalarFunction builtin(FunctionCategory category, uint8_t index,
                                LogicalType result_type = LogicalType::Any) {
    return ScalarFunction{category, index, {}, nullptr, kAnyArgumentCount, result_type};
  }
  static ScalarFunction custom(std::string name, ScalarFunctionImpl implementation,
                               uint8_t max_args = kAnyArgumentCount) {
    return ScalarFunction{FunctionCategory::Custom, 0, std::move(name),
                          std::make_shared<const ScalarFunctionImpl>(std::move(implementation)), max_args};
  }

  bool is_custom() const { return category == FunctionCategory::Custom; }
};

}  // namespace tolv
