/*
 * Checks two finer points of reading by name: which record fields may be left out, and how the
 * message for an unknown variant changes with the number of names it can offer.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "core/common/json/json_reader.h"

namespace tolv {
namespace json_record_test {

constexpr std::array<std::string_view, 2> kFields = {"a", "b"};

// Reads {"a": .., "b": ..} with field b optional; "ok" or the error text.
std::string read_ab(std::string_view text) {
  JsonReader r(text);
  // The last argument is a bit mask of optional fields by index: 1 << 1 sets bit 1, which is "b",
  // so only "a" is required. The callback ignores the index and skips the value, since only the
  // presence of fields matters here.
  auto done = r.read_record(
      "AB", kFields, [&](size_t) -> JsonResult<void> { return r.skip_value(); }, uint64_t{1} << 1);
  return done ? std::string("ok") : done.error().message;
}

TEST(JsonRecord, OptionalFieldsMayBeAbsent) {
  EXPECT_EQ(read_ab(R"({"a": 1})"), "ok");
  EXPECT_EQ(read_ab(R"({"b": 1})"), "missing field `a`");
  // Optional means that a field may be absent, not that it may be repeated.
  EXPECT_EQ(read_ab(R"({"a": 1, "b": 2, "b": 3})"), "duplicate field `b`");
}

TEST(JsonRecord, UnknownVariantListsTheNames) {
  JsonReader r("");
  constexpr std::array<std::string_view, 3> kThree = {"X", "Y", "Z"};
  auto names = std::span<const std::string_view>(kThree);
  EXPECT_EQ(r.unknown_variant("q", names.first(0)).message, "unknown variant `q`, there are no variants");
  EXPECT_EQ(r.unknown_variant("q", names.first(1)).message, "unknown variant `q`, expected `X`");
  EXPECT_EQ(r.unknown_variant("q", names.first(2)).message, "unknown variant `q`, expected `X` or `Y`");
  EXPECT_EQ(r.unknown_variant("q", names).message, "unknown variant `q`, expected one of `X`, `Y`, `Z`");
}

}  // namespace json_record_test
}  // namespace tolv
