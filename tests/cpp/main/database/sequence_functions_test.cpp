/*
 * Checks how a sequence moves on: its step, wrapping at either bound, 64-bit overflow and the
 * error texts. The tests work outwards, from resolve_sequence on a catalog, through a resolver
 * bound to a shared catalog, to the registered nextval and currval. The position lives in the
 * catalog's sequence entry, so a result depends on the calls before it and each test starts with a
 * fresh catalog.
 */
#include "core/main/database/sequence_functions.h"

#include <gtest/gtest.h>

#include <limits>

namespace tolv {
namespace sequence_functions_test {

// The length of the expected list also sets how many calls a case makes.
struct SequenceCase {
  const char* what;
  int64_t start, increment, min_value, max_value;
  bool cycle;
  std::vector<int64_t> expected;  // successive nextval results
};

TEST(SequenceFunctions, AdvanceWrapsOnlyWhenCyclingAndNeverOverflows) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // A call returns the current value and then steps. In the overflow case kMax comes out first;
  // kMax + 1 doesn't fit, so cycling continues at the minimum, 5. Downwards, kMin is followed by
  // the maximum, -3. Without cycling the maximum doesn't stop the sequence: 4 and 5 follow 3.
  const SequenceCase cases[] = {
      {"plain", 1, 1, 1, kMax, false, {1, 2, 3}},
      {"cycle at max", 1, 1, 1, 3, true, {1, 2, 3, 1, 2}},
      {"no cycle passes max", 1, 1, 1, 3, false, {1, 2, 3, 4, 5}},
      {"descending cycle", 3, -1, 1, 3, true, {3, 2, 1, 3}},
      {"overflow with cycle wraps to min", kMax, 1, 5, kMax, true, {kMax, 5, 6}},
      {"negative overflow with cycle wraps to max", kMin, -1, kMin, -3, true, {kMin, -3, -4}},
  };
  for (const SequenceCase& c : cases) {
    SharedCatalog catalog;
    ASSERT_EQ(catalog.catalog.create_sequence("s", c.start, c.increment, c.min_value, c.max_value, c.cycle).kind(),
              DdlOutcome::Kind::Created);
    std::vector<int64_t> got;
    for (size_t i = 0; i < c.expected.size(); ++i) got.push_back(resolve_sequence(catalog, "s", true)->as_int64());
    EXPECT_EQ(got, c.expected) << c.what;
    const auto* seq = catalog.catalog.get_entry("s")->get_if<SequenceEntry>();
    EXPECT_EQ(seq->usage_count, c.expected.size()) << c.what;
  }
}

TEST(SequenceFunctions, OverflowWithoutCycleFailsInsteadOfRepeating) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  SharedCatalog catalog;
  ASSERT_EQ(catalog.catalog.create_sequence("s", kMax, 1, 0, kMax, false).kind(), DdlOutcome::Kind::Created);
  // Even the first call fails, although kMax itself is in range: the next value must be computable
  // before the current one is handed out.
  EXPECT_EQ(resolve_sequence(catalog, "s", true).error(),
            "Sequence 's' cannot advance past 9223372036854775807: the next value overflows 64 bits");
  const auto* seq = catalog.catalog.get_entry("s")->get_if<SequenceEntry>();
  // The failed call changes nothing, neither the position nor the usage count.
  EXPECT_EQ(seq->curr_val, kMax);
  EXPECT_EQ(seq->usage_count, 0u);
}

TEST(SequenceFunctions, ResolverReadsAndAdvancesTheSharedCatalog) {
  auto catalog = std::make_shared<SharedCatalog>();
  ASSERT_EQ(catalog->catalog.create_sequence("s", 3, -1, 1, 3, true).kind(), DdlOutcome::Kind::Created);
  SequenceResolver resolve = make_sequence_resolver(catalog);
  std::vector<int64_t> got;
  for (int i = 0; i < 4; ++i) got.push_back(resolve("s", true)->as_int64());
  EXPECT_EQ(got, (std::vector<int64_t>{3, 2, 1, 3}));
  // After 3, 2, 1, 3 the position is 2; passing false reads it without advancing.
  EXPECT_EQ(resolve("s", false)->as_int64(), 2);
  EXPECT_EQ(resolve("t", false).error(), "Sequence 't' not found");
}

TEST(SequenceFunctions, CurrvalShowsTheNextValueAndArgumentsAreChecked) {
  auto catalog = std::make_shared<SharedCatalog>();
  ASSERT_EQ(catalog->catalog.create_sequence("s", 1, 1, 1, 100, false).kind(), DdlOutcome::Kind::Created);
  (void)catalog->catalog.create_node_table("T", {});
  FunctionRegistry registry;
  register_sequence_functions(registry, catalog);
  auto call = [&](const char* fn, std::vector<Value> args) {
    return (*registry.get_scalar(fn)->implementation)(args);
  };
  EXPECT_EQ(call("nextval", {Value::string("s")})->as_int64(), 1);
  // nextval returned 1 and moved on to 2. currval leaves the position alone, so asking twice gives
  // 2 both times.
  EXPECT_EQ(call("currval", {Value::string("s")})->as_int64(), 2);
  EXPECT_EQ(call("currval", {Value::string("s")})->as_int64(), 2);
  EXPECT_EQ(call("nextval", {}).error(), "nextval requires a sequence name argument");
  EXPECT_EQ(call("nextval", {Value::int64(42)}).error(), "nextval expects a string, got Int64");
  EXPECT_EQ(call("currval", {Value::null()}).error(), "currval expects a string, got Any");
  // T exists, but as a node table, and is reported like a missing name.
  EXPECT_EQ(call("nextval", {Value::string("T")}).error(), "Sequence 'T' not found");
}

// The database's own currval and nextval replace the built-in entries; a call
// still binds as Int64.
TEST(SequenceFunctions, DatabaseEntriesKeepTheirResultType) {
  FunctionRegistry registry;
  // The catalog is empty: neither registering nor asking for the result type needs a sequence to
  // exist.
  register_sequence_functions(registry, std::make_shared<SharedCatalog>());
  EXPECT_TRUE(registry.get_scalar("nextval")->is_custom());
  EXPECT_EQ(registry.call_result_type("nextval"), LogicalType::Int64);
  EXPECT_EQ(registry.call_result_type("CURRVAL"), LogicalType::Int64);
}

}  // namespace sequence_functions_test
}  // namespace tolv
