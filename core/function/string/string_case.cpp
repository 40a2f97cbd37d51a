// Case mapping, trimming, length and reversal.
#include <string>

#include "core/common/text/unicode.h"
#include "core/common/text/utf8.h"
#include "core/function/nested/nested_functions.h"
#include "core/function/nested/struct_fields.h"
#include "core/function/string/string_kernels.h"

namespace tolv {
namespace {

template <typename Fn>
ScalarResult map_text(StringArgs args, Fn fn) {
  auto s = expect_string(args[0]);
  if (!s) return string_error(std::move(s.error()));
  return Value::string(std::string(fn(*s)));
}

}  // namespace

ScalarResult string_upper(StringArgs args) { return map_text(args, to_upper_full); }
ScalarResult string_lower(StringArgs args) { return map_text(args, to_lower_full); }
ScalarResult string_trim(StringArgs args) { return map_text(args, trim_white_space); }
ScalarResult string_ltrim(StringArgs args) { return map_text(args, trim_start_white_space); }
ScalarResult string_rtrim(StringArgs args) { return map_text(args, trim_end_white_space); }

ScalarResult string_length(StringArgs args) {
  // A path or walk value (a struct with the relationships' list): its
  // number of relationships, as the path function counts them.
  if (const ValueStruct* fields = args[0].get_if<ValueKind::Struct>()) {
    if (find_field(*fields, "_rels") != nullptr) {
      return evaluate_path_function(static_cast<uint8_t>(PathFunction::Length), args.first(1));
    }
  }
  auto s = expect_string(args[0]);
  if (!s) return string_error(std::move(s.error()));
  return Value::int64(static_cast<int64_t>(s->size()));
}

ScalarResult string_reverse(StringArgs args) {
  auto s = expect_string(args[0]);
  if (!s) return string_error(std::move(s.error()));
  std::string out(s->size(), '\0');
  // Each character's bytes keep their order; the characters are placed
  // from the back of the output forwards.
  size_t end = out.size();
  for (size_t i = 0; i < s->size();) {
    const size_t len = utf8_char_length(*s, i);
    end -= len;
    s->copy(out.data() + end, len, i);
    i += len;
  }
  return Value::string(std::move(out));
}

ScalarResult string_initcap(StringArgs args) {
  auto s = expect_string(args[0]);
  if (!s) return string_error(std::move(s.error()));
  const std::string lower = to_lower_full(*s);
  const size_t first = utf8_char_length(lower, 0);
  std::string out = to_upper_full(std::string_view(lower).substr(0, first));
  out.append(lower, first);
  return Value::string(std::move(out));
}

}  // namespace tolv
