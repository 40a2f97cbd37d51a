// Column kernels of the string functions and of size: texts read as views
// into the argument arrays and written straight into one builder. Counts
// and positions follow the String family exactly (characters stepped with
// `utf8_char_length`, `length` and `size` in bytes, counts read as
// unsigned), through the same Unicode helpers.
#include <string>
#include <string_view>

#include <arrow/api.h>

#include "core/common/text/unicode.h"
#include "core/common/text/utf8.h"
#include "core/function/string/string_functions.h"
#include "core/function/string/string_kernels.h"
#include "core/processor/expression/kernels/functions.h"

namespace tolv::processor::function_kernels {

namespace {

bool all_of_type(std::span<const Column> args, std::initializer_list<arrow::Type::type> types) {
  if (args.size() != types.size()) return false;
  size_t i = 0;
  for (const arrow::Type::type t : types) {
    if (args[i++].array->type_id() != t) return false;
  }
  return true;
}

const arrow::StringArray& text_array(const Column& c) { return static_cast<const arrow::StringArray&>(*c.array); }
const arrow::Int64Array& int64_array(const Column& c) { return static_cast<const arrow::Int64Array&>(*c.array); }

// Whether no argument of row `r` is Null.
bool row_valid(std::span<const Column> args, int64_t r) {
  for (const Column& c : args) {
    if (c.array->IsNull(r)) return false;
  }
  return true;
}

void check(const arrow::Status& status) {
  if (!status.ok()) throw std::bad_alloc();
}

template <typename Builder>
Column finish(Builder& builder) {
  std::shared_ptr<arrow::Array> out;
  check(builder.Finish(&out));
  const PhysicalType physical = physical_type_of_array(*out);
  return {std::move(out), physical};
}

// A text column: `text(r, scratch)` gives row r's text (a view that may
// point into `scratch`) for every row whose arguments are all present.
template <typename Text>
Column texts(std::span<const Column> args, int64_t rows, Text text) {
  arrow::StringBuilder builder;
  check(builder.Reserve(rows));
  check(builder.ReserveData(text_array(args[0]).total_values_length()));
  std::string scratch;
  for (int64_t r = 0; r < rows; ++r) {
    if (!row_valid(args, r)) {
      builder.UnsafeAppendNull();
      continue;
    }
    check(builder.Append(text(r, scratch)));
  }
  return finish(builder);
}

// A Bool column of `test(r)` where every argument of row r is present.
template <typename Test>
Column tests(std::span<const Column> args, int64_t rows, Test test) {
  arrow::BooleanBuilder builder;
  check(builder.Reserve(rows));
  for (int64_t r = 0; r < rows; ++r) {
    if (row_valid(args, r)) {
      builder.UnsafeAppend(test(r));
    } else {
      builder.UnsafeAppendNull();
    }
  }
  return finish(builder);
}

bool is_ascii(std::string_view s) {
  for (const char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Full case mapping: ASCII text maps letter by letter (the full mapping of
// an ASCII letter is its ASCII counterpart), other text through ICU.
template <bool Upper>
std::string_view map_case(std::string_view s, std::string& scratch) {
  if (!is_ascii(s)) {
    scratch = Upper ? to_upper_full(s) : to_lower_full(s);
    return scratch;
  }
  scratch.assign(s);
  for (char& c : scratch) {
    if (Upper ? (c >= 'a' && c <= 'z') : (c >= 'A' && c <= 'Z')) c = static_cast<char>(c ^ 0x20);
  }
  return scratch;
}

// `text` with every occurrence of `from` (from the left, not overlapping)
// replaced by `to`; an empty `from` occurs at every character boundary,
// the end included.
std::string_view replace_all(std::string_view text, std::string_view from, std::string_view to, std::string& out) {
  out.clear();
  if (from.empty()) {
    for (size_t i = 0; i < text.size();) {
      out.append(to);
      const size_t len = utf8_char_length(text, i);
      out.append(text.substr(i, len));
      i += len;
    }
    out.append(to);
    return out;
  }
  size_t start = 0;
  for (size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, at + from.size())) {
    out.append(text.substr(start, at - start));
    out.append(to);
    start = at + from.size();
  }
  out.append(text.substr(start));
  return out;
}

// substring(text, start[, length]): a start below 1 fails the row, so a
// column with such a row is left to the row path.
std::optional<Column> substring(std::span<const Column> args, int64_t rows) {
  const bool with_length = args.size() == 3;
  if (!(with_length ? all_of_type(args, {arrow::Type::STRING, arrow::Type::INT64, arrow::Type::INT64})
                    : all_of_type(args, {arrow::Type::STRING, arrow::Type::INT64}))) {
    return std::nullopt;
  }
  const auto& s = text_array(args[0]);
  const auto& start = int64_array(args[1]);
  for (int64_t r = 0; r < rows; ++r) {
    if (start.Value(r) < 1 && row_valid(args, r)) return std::nullopt;
  }
  return texts(args, rows, [&](int64_t r, std::string&) {
    const std::string_view text = s.GetView(r);
    const std::string_view rest = text.substr(skip_characters(text, static_cast<uint64_t>(start.Value(r)) - 1));
    if (!with_length) return rest;
    return first_characters(rest, static_cast<uint64_t>(int64_array(args[2]).Value(r)));
  });
}

template <typename Map>
std::optional<Column> map_texts(std::span<const Column> args, int64_t rows, Map map) {
  if (!all_of_type(args, {arrow::Type::STRING})) return std::nullopt;
  const auto& s = text_array(args[0]);
  return texts(args, rows, [&](int64_t r, std::string& scratch) { return map(s.GetView(r), scratch); });
}

template <typename Test>
std::optional<Column> text_test(std::span<const Column> args, int64_t rows, Test test) {
  if (!all_of_type(args, {arrow::Type::STRING, arrow::Type::STRING})) return std::nullopt;
  const auto& a = text_array(args[0]);
  const auto& b = text_array(args[1]);
  return tests(args, rows, [&](int64_t r) { return test(a.GetView(r), b.GetView(r)); });
}

// left and right: the count is an Int64 read as unsigned (a negative one
// takes the whole text).
template <typename Slice>
std::optional<Column> count_slice(std::span<const Column> args, int64_t rows, Slice slice) {
  if (!all_of_type(args, {arrow::Type::STRING, arrow::Type::INT64})) return std::nullopt;
  const auto& s = text_array(args[0]);
  const auto& n = int64_array(args[1]);
  return texts(args, rows,
               [&](int64_t r, std::string&) { return slice(s.GetView(r), static_cast<uint64_t>(n.Value(r))); });
}

// The byte length of each text, or element count of each list or map.
template <typename ArrayT>
Column lengths(const arrow::Array& array) {
  const auto& a = static_cast<const ArrayT&>(array);
  const int64_t rows = a.length();
  auto buffer = arrow::AllocateBuffer(rows * static_cast<int64_t>(sizeof(int64_t)));
  if (!buffer.ok()) throw std::bad_alloc();
  auto* out = reinterpret_cast<int64_t*>((*buffer)->mutable_data());
  const auto* offsets = a.raw_value_offsets();
  for (int64_t i = 0; i < rows; ++i) out[i] = static_cast<int64_t>(offsets[i + 1]) - offsets[i];
  return column_like(array, arrow::int64(), std::shared_ptr<arrow::Buffer>(std::move(*buffer)));
}

}  // namespace

std::optional<Column> size_kernel(std::span<const Column> args, int64_t /*rows*/) {
  if (args.size() != 1) return std::nullopt;
  const arrow::Array& a = *args[0].array;
  if (a.type_id() == arrow::Type::STRING) return lengths<arrow::StringArray>(a);
  if (a.type_id() == arrow::Type::LIST) return lengths<arrow::ListArray>(a);
  if (a.type_id() == arrow::Type::MAP) return lengths<arrow::MapArray>(a);
  return std::nullopt;
}

std::optional<Column> string_kernel(uint8_t index, std::span<const Column> args, int64_t rows) {
  using SF = StringFunction;
  using View = std::string_view;
  switch (static_cast<SF>(index)) {
    case SF::Upper: return map_texts(args, rows, map_case<true>);
    case SF::Lower: return map_texts(args, rows, map_case<false>);
    case SF::Trim: return map_texts(args, rows, [](View s, std::string&) { return trim_white_space(s); });
    case SF::Ltrim: return map_texts(args, rows, [](View s, std::string&) { return trim_start_white_space(s); });
    case SF::Rtrim: return map_texts(args, rows, [](View s, std::string&) { return trim_end_white_space(s); });
    case SF::Length:
      if (!all_of_type(args, {arrow::Type::STRING})) return std::nullopt;
      return lengths<arrow::StringArray>(*args[0].array);
    case SF::Contains: return text_test(args, rows, [](View s, View n) { return s.find(n) != View::npos; });
    case SF::StartsWith: return text_test(args, rows, [](View s, View p) { return s.starts_with(p); });
    case SF::EndsWith: return text_test(args, rows, [](View s, View p) { return s.ends_with(p); });
    case SF::Substring:
      if (args.size() != 2 && args.size() != 3) return std::nullopt;
      return substring(args, rows);
    case SF::Left: return count_slice(args, rows, first_characters);
    case SF::Right: return count_slice(args, rows, last_characters);
    case SF::Replace: {
      if (!all_of_type(args, {arrow::Type::STRING, arrow::Type::STRING, arrow::Type::STRING})) return std::nullopt;
      const auto& s = text_array(args[0]);
      const auto& from = text_array(args[1]);
      const auto& to = text_array(args[2]);
      return texts(args, rows, [&](int64_t r, std::string& scratch) {
        return replace_all(s.GetView(r), from.GetView(r), to.GetView(r), scratch);
      });
    }
    case SF::Concat: {
      // Texts only: other kinds join by their display text.
      for (const Column& c : args) {
        if (c.array->type_id() != arrow::Type::STRING) return std::nullopt;
      }
      return texts(args, rows, [&](int64_t r, std::string& scratch) {
        scratch.clear();
        for (const Column& c : args) scratch.append(text_array(c).GetView(r));
        return std::string_view(scratch);
      });
    }
    default: return std::nullopt;
  }
}

}  // namespace tolv::processor::function_kernels
