// Union columns built straight from texts against the cell-by-cell way
// (`coerce_csv_field`, then `values_to_arrow_strict`): the same member
// chosen for every text, the same texts refused, the same array.
#include "core/formats/csv/columns/csv_union_builder.h"

#include <gtest/gtest.h>

#include <arrow/pretty_print.h>

#include "core/common/columnar/arrow_vector.h"
#include "core/formats/csv/csv_coercion.h"
#include "core/formats/csv/csv_text.h"

namespace tolv {
namespace csv_union_builder_test {

// Texts that land on different members, or on none, of the unions below.
const std::vector<std::string_view> kTexts = {
    "7", "-12", "+5", "-0", "3.5", "1e3", "nan", "-inf", "1e40", "true", "T", "yes", "No", "0", "1", "tRuE",
    "truee", "\xC3\x84", "200", "-129", "70000", "-40000", "2147483648", "-2147483649", "4294967296",
    "9223372036854775808", "18446744073709551615", "18446744073709551616", "0x10", "word", "\xC3\xBCn\xC3\xAF",
    "\"5\"", "\" 6 \"", "\"\"", "\"null\"", "\"NULL \"", "\" \"", "\"a\"\"b\"", "\"\"\"\"", "\"", "\"x", "x\"",
    "\"true\"", "\"  \xC3\xA9 \"", "2024-01-02", "2024-01-02 03:04:05.123456", "2024-02-30", "1969-12-31 23:59:59.5",
    "2300-06-01", "2300-06-01 01:02", "-290000-01-01", "12:30:00", "[1, 2]", "{a=1}"};

// The unions: every member kind the builder reads, members that take few
// texts ahead of ones that take many, unions without a String member.
const std::vector<std::string_view> kTypes = {
    "UNION(b BOOL, i INT64, d DOUBLE, s STRING)",
    "UNION(i8 INT8, u8 UINT8, i16 INT16, u16 UINT16, i32 INT32, u32 UINT32, i INT64, u UINT64, f FLOAT, s STRING)",
    "UNION(s STRING, i INT64)",
    "UNION(i INT64, b BOOL)",
    "UNION(ns TIMESTAMP_NS, d DATE, sec TIMESTAMP_SEC, s STRING)",
    "UNION(ms TIMESTAMP_MS, tz TIMESTAMP_TZ, ts TIMESTAMP, x DOUBLE)",
    "UNION(n SERIAL, f FLOAT, d DOUBLE)",
};

std::string shown(const arrow::Array& array) {
  std::stringstream out;
  if (!arrow::PrettyPrint(array, 0, &out).ok()) return "(unprintable)";
  return array.type()->ToString() + "\n" + out.str();
}

// Builds `texts` (nullopt: a null cell) both ways and compares. A text no
// member reads is left out of both.
void expect_same_array(const ColumnType& type, const std::vector<std::optional<std::string_view>>& texts) {
  auto builder = CsvUnionBuilder::make(type);
  ASSERT_TRUE(builder) << column_type_text(type);
  std::vector<Value> values;
  for (const auto& text : texts) {
    if (!text) {
      builder->append_null();
      values.emplace_back();
      continue;
    }
    const std::string_view trimmed = trim_csv_text(*text);
    auto value = coerce_csv_field(trimmed, type);
    const bool read = builder->append(trimmed);
    ASSERT_EQ(read, value.has_value()) << column_type_text(type) << " '" << *text << "'";
    if (read) values.push_back(std::move(*value));
  }
  auto built = builder->finish();
  ASSERT_TRUE(built.ok()) << built.status().ToString();
  auto expected = values_to_arrow_strict(values);
  ASSERT_TRUE(expected) << expected.error();
  EXPECT_TRUE((*built)->type()->Equals(*(*expected)->type())) << (*built)->type()->ToString() << " vs "
                                                              << (*expected)->type()->ToString();
  EXPECT_TRUE((*built)->Equals(**expected, arrow::EqualOptions::Defaults().nans_equal(true))) << column_type_text(type) << "\n"
                                            << shown(**built) << "\nexpected\n"
                                            << shown(**expected);
}

TEST(CsvUnionBuilder, ChoosesTheMembersAndBuildsTheArrayOfTheValueConversion) {
  for (std::string_view text : kTypes) {
    const auto type = parse_column_type(text);
    ASSERT_TRUE(type) << text;
    std::vector<std::optional<std::string_view>> plain(kTexts.begin(), kTexts.end());
    expect_same_array(*type, plain);
    // Nulls before the first member is known, between the cells and at
    // the end; the texts in reverse, so that other members come first.
    std::vector<std::optional<std::string_view>> nulled = {std::nullopt, std::nullopt};
    for (auto it = kTexts.rbegin(); it != kTexts.rend(); ++it) {
      nulled.push_back(*it);
      if ((it - kTexts.rbegin()) % 3 == 0) nulled.push_back(std::nullopt);
    }
    expect_same_array(*type, nulled);
  }
}

TEST(CsvUnionBuilder, OnlyNullsAndNothingAreInt64Nulls) {
  const auto type = parse_column_type("UNION(i INT64, s STRING)");
  ASSERT_TRUE(type);
  expect_same_array(*type, {std::nullopt, std::nullopt, std::nullopt});
  expect_same_array(*type, {});
  // A text no member reads leaves nothing behind.
  const auto strict = parse_column_type("UNION(i INT64, b BOOL)");
  ASSERT_TRUE(strict);
  expect_same_array(*strict, {std::nullopt, "word", std::nullopt});
}

TEST(CsvUnionBuilder, LeavesOtherUnionsToTheValueConversion) {
  for (std::string_view text : {"UNION(i INT64, l INT64[])", "UNION(b BLOB, s STRING)", "UNION(iv INTERVAL)",
                                "UNION(t TIME, s STRING)", "UNION(a INT64, a STRING)", "UNION(j JSON)",
                                "UNION(x UNION(i INT64), s STRING)", "STRUCT(a INT64)", "INT64[]"}) {
    const auto type = parse_column_type(text);
    ASSERT_TRUE(type) << text;
    EXPECT_FALSE(CsvUnionBuilder::make(*type)) << text;
  }
}

}  // namespace csv_union_builder_test
}  // namespace tolv
