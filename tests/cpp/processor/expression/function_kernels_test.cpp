// The column kernels of built-in functions give what the row path gives:
// the same values of the same kinds (NaN, -0.0 and the integer bounds
// included), the same column type, and the same failure when every row
// fails; a column in which some row fails is left to the row path.
#include "core/processor/expression/kernels/functions.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <gtest/gtest.h>

#include "core/processor/expression/function_call.h"
#include "tests/cpp/bound_tree_fixture.h"
#include "tests/cpp/processor/chunk_fixture.h"

namespace tolv::processor {
namespace function_kernels_test {

using testing::chunk_of;
using testing::var;

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

Value i(int64_t v) { return Value::int64(v); }
Value d(double v) { return Value::float64(v); }
Value s(std::string v) { return Value::string(std::move(v)); }
const Value null = Value::null();

// Eight rows per column; row 4 is null in each.
const std::map<std::string, Values>& columns() {
  static const std::map<std::string, Values> kColumns = {
      {"I", {i(-5), i(kMin), i(kMax), i(0), null, i(3), i(7), i(-1)}},
      {"D", {d(-2.5), d(-0.0), d(kNaN), d(kInf), null, d(1e300), d(0.5), d(-kInf)}},
      {"U",
       {Value::uint64(7), Value::uint64(0), Value::uint64(std::numeric_limits<uint64_t>::max()), Value::uint64(1), null,
        Value::uint64(2), Value::uint64(3), Value::uint64(4)}},
      {"Q", {Value::int32(-3), Value::int32(4), Value::int32(0), Value::int32(7), null, Value::int32(1),
             Value::int32(2), Value::int32(std::numeric_limits<int32_t>::min())}},
      {"S", {s(" Hello "), s("ßtraße"), s("İx\t"), s("\u00a0a b\u00a0"), null, s("ab"), s(""), s("日本 語")}},
      {"T", {s("l"), s(""), s("x"), s(" "), null, s("ab"), s(""), s("本")}},
      {"K", {i(2), i(-1), i(0), i(3), null, i(9), i(1), i(kMin)}},
      {"P", {i(1), i(2), i(3), i(1), null, i(5), i(1), i(2)}},
      {"L", {Value::list({i(1), i(2)}), Value::list({}), null, Value::list({null}), null, Value::list({s("a")}),
             Value::list({i(1), i(2), i(3)}), Value::list({})}},
      {"N", {null, null, null, null, null, null, null, null}},
  };
  return kColumns;
}

binder::BoundExprHandle call(const std::string& name, const std::vector<std::string>& args) {
  ast::Expression::FunctionCall f{name, {}};
  for (const auto& a : args) f.args.push_back(var(a));
  return tolv::testing::bound_tree(ast::Expression(std::move(f)));
}

// "v1 | v2 | ..." in the debug form (kinds and float signs shown), or the
// failure text.
std::string described(const ExecResult<Values>& values) {
  if (!values) return "error: " + values.error().to_string();
  std::string out;
  for (const Value& v : *values) {
    if (v.kind() == ValueKind::Double && std::isnan(v.as_double())) {
      out += "NaN | ";
    } else {
      out += v.to_debug_string() + " | ";
    }
  }
  return out;
}

struct Outcome {
  bool kernel_ran = false;
};

// Runs `name(args)` over `chunk` on the column path and on the row path
// and checks that both agree; reports whether a kernel computed it.
Outcome check_agrees(const std::string& name, const std::vector<std::string>& args, const DataChunk& chunk) {
  const ExpressionEvaluator ev{};
  const binder::BoundExprHandle e = call(name, args);
  auto column = evaluate_expression(ev, *e, chunk);
  auto rows = evaluate_row(ev, *e, chunk);
  ExecResult<Values> column_values_read =
      column ? ExecResult<Values>(column_values(*column->array)) : ExecResult<Values>(std::unexpected(column.error()));
  EXPECT_EQ(described(column_values_read), described(rows)) << name;
  if (column && rows) {
    EXPECT_TRUE(column->array->type()->Equals(*values_to_column(*rows).array->type()))
        << name << ": " << column->array->type()->ToString();
  }
  std::vector<Column> arg_columns;
  for (const auto& a : args) {
    const auto index = static_cast<size_t>(std::find(chunk.field_names().begin(), chunk.field_names().end(), a) -
                                           chunk.field_names().begin());
    arg_columns.push_back({chunk.columns()[index], chunk.column_types()[index]});
  }
  auto function = lookup_scalar(ev, name);
  EXPECT_TRUE(function.has_value()) << name;
  if (!function) return {};
  return {function_kernel(*function, arg_columns, chunk.num_rows()).has_value()};
}

DataChunk fixture_chunk() {
  std::vector<std::vector<Value>> values;
  std::vector<std::string> names;
  for (const auto& [name, column] : columns()) {
    names.push_back(name);
    values.push_back(column);
  }
  return chunk_of(values, names);
}

struct Case {
  std::string name;
  std::vector<std::string> args;
  bool kernel;  // whether a column kernel takes these arguments
};

TEST(FunctionKernels, EveryCoveredCallAgreesWithTheRowPath) {
  const std::vector<Case> cases = {
      {"abs", {"I"}, true},          {"abs", {"D"}, true},
      {"abs", {"U"}, true},          {"sign", {"I"}, true},
      {"sign", {"D"}, true},         {"sign", {"U"}, true},
      {"sign", {"Q"}, true},         {"ceil", {"I"}, true},
      {"ceiling", {"D"}, true},      {"floor", {"I"}, true},
      {"floor", {"D"}, true},        {"round", {"D"}, true},
      {"sqrt", {"D"}, true},         {"sqrt", {"I"}, true},
      {"ln", {"U"}, true},           {"sin", {"Q"}, true},
      {"gamma", {"D"}, true},        {"cot", {"D"}, true},
      {"cast_int64", {"D"}, true},   {"cast_int64", {"U"}, true},
      {"cast_int64", {"Q"}, true},   {"int", {"I"}, true},
      {"cast_double", {"I"}, true},  {"double", {"Q"}, true},
      {"cast_double", {"D"}, true},  {"upper", {"S"}, true},
      {"lower", {"S"}, true},        {"trim", {"S"}, true},
      {"ltrim", {"S"}, true},        {"rtrim", {"S"}, true},
      {"length", {"S"}, true},       {"size", {"S"}, true},
      {"size", {"L"}, true},         {"contains", {"S", "T"}, true},
      {"starts_with", {"S", "T"}, true}, {"ends_with", {"S", "T"}, true},
      {"substring", {"S", "P"}, true},   {"substring", {"S", "P", "K"}, true},
      {"left", {"S", "K"}, true},    {"right", {"S", "K"}, true},
      {"replace", {"S", "T", "S"}, true}, {"concat", {"S", "T", "S"}, true},
      {"concat", {"S", "I"}, false},      {"coalesce", {"I", "K"}, true},
      {"coalesce", {"N", "S", "T"}, true}, {"ifnull", {"D", "D"}, true},
      {"coalesce", {"N", "N"}, true},  {"abs", {"N"}, true},
      {"upper", {"N"}, true},        {"substring", {"S", "N"}, true},
      // Left to the row path: kinds the function refuses (every row fails),
      // a start below 1 in some rows, mixed kinds.
      {"round", {"I"}, false},       {"abs", {"Q"}, false},
      {"ceil", {"Q"}, false},        {"upper", {"I"}, false},
      {"left", {"S", "D"}, false},   {"cast_double", {"U"}, false},
      {"substring", {"S", "K"}, false}, {"substring", {"S", "P", "D"}, false},
      {"coalesce", {"D", "I"}, false}, {"coalesce", {"U", "I"}, false},
      {"size", {"I"}, false},        {"contains", {"S", "I"}, false},
      {"abs", {"I", "I"}, false},    {"length", {"L"}, false},
  };
  const DataChunk chunk = fixture_chunk();
  for (const Case& c : cases) {
    const Outcome outcome = check_agrees(c.name, c.args, chunk);
    EXPECT_EQ(outcome.kernel_ran, c.kernel) << c.name << "(" << c.args.front() << ")";
  }
}

// Random texts over ASCII, two- to four-byte characters and white space,
// with counts around the text lengths (negative ones included), through
// the slicing, searching and mapping kernels.
TEST(FunctionKernels, RandomTextsAgreeWithTheRowPath) {
  const std::vector<std::string> pieces = {"a", "b", "A", " ", "\t", "\u00a0",
                                           "ß", "İ", "é", "日", "\U0001F600", "ab"};
  std::mt19937_64 rng(20261215);
  const size_t rows = 500;
  Values texts, needles, counts, starts;
  for (size_t r = 0; r < rows; ++r) {
    auto text = [&](size_t most) {
      std::string t;
      const size_t n = rng() % (most + 1);
      for (size_t k = 0; k < n; ++k) t += pieces[rng() % pieces.size()];
      return t;
    };
    texts.push_back(r % 37 == 0 ? null : s(text(8)));
    needles.push_back(r % 41 == 0 ? null : s(text(2)));
    counts.push_back(r % 43 == 0 ? null : i(static_cast<int64_t>(rng() % 12) - 3));
    starts.push_back(i(static_cast<int64_t>(rng() % 10) + 1));
  }
  const DataChunk chunk = chunk_of({texts, needles, counts, starts}, {"S", "T", "K", "P"});
  const std::vector<Case> cases = {
      {"upper", {"S"}, true},          {"lower", {"S"}, true},          {"trim", {"S"}, true},
      {"ltrim", {"S"}, true},          {"rtrim", {"S"}, true},          {"size", {"S"}, true},
      {"contains", {"S", "T"}, true},  {"starts_with", {"S", "T"}, true}, {"ends_with", {"S", "T"}, true},
      {"left", {"S", "K"}, true},      {"right", {"S", "K"}, true},     {"substring", {"S", "P"}, true},
      {"substring", {"S", "P", "K"}, true}, {"replace", {"S", "T", "S"}, true}, {"coalesce", {"S", "T"}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(check_agrees(c.name, c.args, chunk).kernel_ran, c.kernel) << c.name;
}

// One failing row among valid ones: the row is null and the rest keep their
// values; with no valid row the call fails with the row's text.
TEST(FunctionKernels, OneFailingRowIsNullAsOnTheRowPath) {
  const DataChunk mixed = chunk_of({{s("abc"), s("abc"), s("abc")}, {i(2), i(0), i(1)}}, {"S", "P"});
  const ExpressionEvaluator ev{};
  auto column = evaluate_expression(ev, *call("substring", {"S", "P"}), mixed);
  ASSERT_TRUE(column.has_value()) << column.error().to_string();
  EXPECT_EQ(column_values(*column->array), (Values{s("bc"), null, s("abc")}));

  const DataChunk failing = chunk_of({{s("abc"), null}, {i(0), i(1)}}, {"S", "P"});
  auto failed = evaluate_expression(ev, *call("substring", {"S", "P"}), failing);
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().to_string().find("Substring start must be >= 1"), std::string::npos);
}

}  // namespace function_kernels_test
}  // namespace tolv::processor
