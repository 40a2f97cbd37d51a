// Functions that build text: concat, concat_ws, repeat, lpad and rpad.
//
// Non-text values join by their display text (the text a cast to String
// gives: concat('a', 1) is "a1"), not by their debug text. repeat, lpad and
// rpad refuse negative counts and results above `kMaxBuiltTextBytes`
// before they allocate, and never split a UTF-8 character when they cut.
#include <string>

#include <fmt/format.h>

#include "core/common/text/utf8.h"
#include "core/function/string/string_kernels.h"

namespace tolv {
namespace {

void append_text_of(std::string& out, const Value& value) {
  switch (value.kind()) {
    case ValueKind::String: out.append(value.as_string()); break;
    case ValueKind::Null: out.append("NULL"); break;
    default: out.append(value.to_display_string()); break;
  }
}

std::unexpected<std::string> too_large(std::string_view name) {
  return string_error(fmt::format("{} result exceeds the limit of {} bytes", name, kMaxBuiltTextBytes));
}

// The longest prefix of `text` of at most `max_bytes` bytes that ends on a
// character boundary.
std::string_view whole_characters(std::string_view text, size_t max_bytes) {
  if (max_bytes >= text.size()) return text;
  size_t end = 0;
  while (end < text.size()) {
    const size_t len = utf8_char_length(text, end);
    if (end + len > max_bytes) break;
    end += len;
  }
  return text.substr(0, end);
}

enum class PadSide : uint8_t { Left, Right };

ScalarResult pad(StringArgs args, PadSide side) {
  const std::string_view name = side == PadSide::Left ? "lpad" : "rpad";
  if (auto ok = require_args(args, 2, name); !ok) return string_error(std::move(ok.error()));
  auto s = expect_string(args[0]);
  if (!s) return string_error(std::move(s.error()));
  if (args[1].kind() != ValueKind::Int64) return string_error(fmt::format("{} requires integer length", name));
  std::string_view fill = " ";
  if (args.size() > 2) {
    auto f = expect_string(args[2]);
    if (!f) return string_error(std::move(f.error()));
    fill = *f;
  }
  const int64_t length = args[1].as_int64();
  if (length < 0) return string_error(fmt::format("{} length must not be negative", name));
  const auto target = static_cast<uint64_t>(length);
  if (target <= s->size()) return Value::string(std::string(whole_characters(*s, target)));
  if (target > kMaxBuiltTextBytes) return too_large(name);
  if (fill.empty()) return string_error(fmt::format("{} fill must not be empty", name));

  // Whole copies of the fill, then the longest run of its characters that
  // still fits: the result may fall short of `length` by less than one
  // character rather than end in a broken one.
  const size_t k = target - s->size();
  std::string padding;
  padding.reserve(k);
  while (padding.size() + fill.size() <= k) padding.append(fill);
  padding.append(whole_characters(fill, k - padding.size()));
  return Value::string(side == PadSide::Left ? padding.append(*s) : std::string(*s).append(padding));
}

}  // namespace

ScalarResult string_concat(StringArgs args) {
  std::string out;
  for (const Value& value : args) append_text_of(out, value);
  return Value::string(std::move(out));
}

ScalarResult string_concat_ws(StringArgs args) {
  if (args.size() < 2) return string_error("concat_ws requires at least 2 arguments (separator + strings)");
  auto separator = expect_string(args[0]);
  if (!separator) return string_error(std::move(separator.error()));
  std::string out;
  bool first = true;
  for (const Value& value : args.subspan(1)) {
    if (value.is_null()) continue;
    if (!first) out.append(*separator);
    first = false;
    append_text_of(out, value);
  }
  return Value::string(std::move(out));
}

ScalarResult string_repeat(StringArgs args) {
  if (auto ok = require_args(args, 2, "repeat"); !ok) return string_error(std::move(ok.error()));
  auto s = expect_string(args[0]);
  if (!s) return string_error(std::move(s.error()));
  if (args[1].kind() != ValueKind::Int64) return string_error("Repeat count must be integer");
  const int64_t count = args[1].as_int64();
  if (count < 0) return string_error("Repeat count must not be negative");
  const auto times = static_cast<uint64_t>(count);
  if (!s->empty() && times > kMaxBuiltTextBytes / s->size()) return too_large("repeat");
  std::string out;
  out.reserve(times * s->size());
  for (uint64_t i = 0; i < times && !s->empty(); ++i) out.append(*s);
  return Value::string(std::move(out));
}

ScalarResult string_lpad(StringArgs args) { return pad(args, PadSide::Left); }
ScalarResult string_rpad(StringArgs args) { return pad(args, PadSide::Right); }

}  // namespace tolv
