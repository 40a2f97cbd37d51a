/*
 * Checks the table that maps function names to scalar, aggregate and table function entries. The
 * tests look at the built-in contents, at lookups without regard to case, at replacement through
 * registration, and at the argument limits derived from an entry. A scalar built-in is identified
 * by its category and index, so aliases are recognised by sharing that pair. Tests that register
 * something build their own registry, so their changes don't reach the others.
 */
#include "core/function/registry/function_registry.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <utility>

namespace tolv {
namespace function_registry_test {

// Turns a lookup into a comparable pair. It returns a value, so it can't use a fatal ASSERT; a
// missing name is recorded as a failure and then answered with a pair that no expected row holds,
// which avoids reading through null.
std::pair<FunctionCategory, uint8_t> entry_of(const FunctionRegistry& registry, std::string_view name) {
  const ScalarFunction* f = registry.get_scalar(name);
  EXPECT_NE(f, nullptr) << name;
  if (f == nullptr) return {FunctionCategory::Custom, 255};
  return {f->category, f->index};
}

TEST(FunctionRegistryTest, BuiltinCounts) {
  const FunctionRegistry registry;
  EXPECT_EQ(registry.scalar_functions().size(), 245u);
  // The set folds aliases together: 245 names reduce to 207 distinct pairs, so 38 names are
  // further spellings of an entry already counted.
  std::set<std::pair<FunctionCategory, uint8_t>> distinct;
  for (const auto& [name, f] : registry.scalar_functions()) {
    EXPECT_NE(f.category, FunctionCategory::Custom) << name;
    distinct.emplace(f.category, f.index);
  }
  // 206 functions of the name table plus log10, which has its own index.
  EXPECT_EQ(distinct.size(), 207u);
  EXPECT_EQ(registry.aggregate_functions().size(), 14u);
  EXPECT_EQ(registry.table_functions().size(), 1u);
}

TEST(FunctionRegistryTest, LookupsIgnoreCaseAndAliasesShareAnEntry) {
  const FunctionRegistry registry;
  using C = FunctionCategory;
  // "log" shares index 12 with "ln", while "log10" has its own, so the two must not be merged. The
  // type names "String" and "blob" lead to the same pair as "cast". Operators and phrases with
  // spaces are ordinary keys as well.
  const std::pair<std::string_view, std::pair<C, uint8_t>> cases[] = {
      {"abs", {C::Arithmetic, 5}},       {"ABS", {C::Arithmetic, 5}},     {"aBs", {C::Arithmetic, 5}},
      {"ceil", {C::Arithmetic, 6}},      {"CEILING", {C::Arithmetic, 6}}, {"log", {C::Arithmetic, 12}},
      {"ln", {C::Arithmetic, 12}},       {"log10", {C::Arithmetic, 44}},  {"is null", {C::Comparison, 6}},
      {"IS NOT NULL", {C::Comparison, 7}}, {"cast", {C::Cast, 0}},         {"String", {C::Cast, 0}},
      {"blob", {C::Cast, 0}},            {"and", {C::Boolean, 0}},        {"nextval", {C::Sequence, 1}},
      {"<<", {C::Arithmetic, 42}},       {"gen_random_uuid", {C::Uuid, 5}},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(entry_of(registry, name), expected) << name;
  EXPECT_EQ(registry.get_scalar("no_such_function"), nullptr);

  const auto& aggregates = registry.aggregate_functions();
  // This check is fatal because the next line reads the entry, which must exist.
  ASSERT_TRUE(aggregates.contains("count(*)"));
  EXPECT_EQ(aggregates.at("count(*)").kind, AggregateKind::CountStar);
  // The comparison covers the parameters too, so these two lines pin the defaults: a comma as
  // separator and 0.5 as fraction.
  EXPECT_EQ(aggregates.at("group_concat"), AggregateFunction::string_agg(","));
  EXPECT_EQ(aggregates.at("percentile_cont"), AggregateFunction::percentile_cont(0.5));

  const TableFunction* tables = registry.get_table_function("LIST_Tables");
  ASSERT_NE(tables, nullptr);
  EXPECT_EQ(tables->kind, TableFunctionKind::ListTables);
  EXPECT_EQ(registry.get_table_function("show_tables"), nullptr);
}

TEST(FunctionRegistryTest, RegistrationReplacesUnderTheLowerCasedKey) {
  FunctionRegistry registry;
  auto impl = [](std::span<const Value>) -> ScalarResult { return Value::int64(7); };
  registry.register_scalar("ABS", ScalarFunction::custom("ABS", impl));
  // The count stays at 245 because "ABS" is folded to the existing key "abs" and overwrites it
  // instead of adding a second entry.
  EXPECT_EQ(registry.scalar_functions().size(), 245u);
  const ScalarFunction* f = registry.get_scalar("aBS");
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->is_custom());
  // Only the key is folded; the entry keeps the name it was given.
  EXPECT_EQ(f->name, "ABS");
  EXPECT_TRUE(registry.scalar_functions().contains("abs"));

  // Keys take the full Unicode lower-case form.
  registry.register_scalar("ÄHNLICH", ScalarFunction::builtin(FunctionCategory::Misc, 0));
  // Folding ASCII letters alone would leave the capital Ä in the stored key, and this lookup would
  // miss.
  EXPECT_NE(registry.get_scalar("ähnlich"), nullptr);
  EXPECT_NE(registry.get_scalar("Ähnlich"), nullptr);
}

TEST(FunctionRegistryTest, ReplacedCustomEntryReleasesItsCallable) {
  const auto handle = make_function_registry();
  auto f = ScalarFunction::custom("f", [](std::span<const Value>) -> ScalarResult { return Value(); });
  // The weak pointer watches the callable without keeping it alive, and has to be taken before f
  // is moved away.
  const std::weak_ptr<const ScalarFunctionImpl> watch = f.implementation;
  register_shared_function(handle, "f", std::move(f));
  EXPECT_FALSE(watch.expired());
  // "F" folds to "f", so this replaces the custom entry. If the registry kept the old entry
  // anywhere, the callable would survive and the last check would fail.
  register_shared_function(handle, "F", ScalarFunction::builtin(FunctionCategory::Misc, 6));
  EXPECT_TRUE(watch.expired());
}

// Every name takes a bounded number of arguments, except the few that take
// any number; a call with more than a function reads is refused.
TEST(FunctionRegistryTest, MostArgumentsOfEveryName) {
  const FunctionRegistry registry;
  const std::set<std::string> any_count = {"concat",        "concat_ws", "coalesce",      "ifnull",
                                           "greatest",      "least",     "list_creation", "array_value",
                                           "list_concat",   "list_cat",  "array_concat",  "array_cat",
                                           "map_creation",  "struct_creation"};
  for (const auto& [name, f] : registry.scalar_functions()) {
    const std::optional<std::size_t> most = most_arguments(f);
    // Comparing the two conditions tests both directions: a listed name must have no limit, and a
    // name outside the list must have one. A new function without a limit therefore fails until it
    // is listed.
    EXPECT_EQ(!most.has_value(), any_count.contains(name)) << name;
  }
  const struct {
    std::string_view name;
    std::size_t most;
  } cases[] = {{"round", 1}, {"substring", 3}, {"pi", 0}, {"list_extract", 2}, {"date_diff", 3}, {"cast", 2}};
  for (const auto& c : cases) {
    const ScalarFunction* f = registry.get_scalar(c.name);
    ASSERT_NE(f, nullptr) << c.name;
    EXPECT_EQ(most_arguments(*f), std::optional<std::size_t>(c.most)) << c.name;
  }
  // The wording depends on the limit: one takes the singular "argument", and zero reads "no
  // arguments" instead of a number.
  EXPECT_EQ(too_many_arguments_text("round", 1, 2), "Function 'round' takes at most 1 argument, got 2");
  EXPECT_EQ(too_many_arguments_text("pi", 0, 1), "Function 'pi' takes no arguments, got 1");
}

}  // namespace function_registry_test
}  // namespace tolv
