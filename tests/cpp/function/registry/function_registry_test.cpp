#include "core/function/registry/function_registry.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

namespace tolv {
namespace function_registry_test {

std::pair<FunctionCategory, uint8_t> entry_of(const FunctionRegistry& registry, std::string_view name) {
  const ScalarFunction* f = registry.get_scalar(name);
  EXPECT_NE(f, nullptr) << name;
  if (f == nullptr) return {FunctionCategory::Custom, 255};
  return {f->category, f->index};
}

TEST(FunctionRegistryTest, BuiltinCounts) {
  const FunctionRegistry registry;
  EXPECT_EQ(registry.scalar_functions().size(), 244u);
  std::set<std::pair<FunctionCategory, uint8_t>> distinct;
  for (const auto& [name, f] : registry.scalar_functions()) {
    EXPECT_NE(f.category, FunctionCategory::Custom) << name;
    distinct.emplace(f.category, f.index);
  }
  // 205 functions of the name table plus log10, which has its own index.
  EXPECT_EQ(distinct.size(), 206u);
  EXPECT_EQ(registry.aggregate_functions().size(), 14u);
  EXPECT_EQ(registry.table_functions().size(), 1u);
}

TEST(FunctionRegistryTest, LookupsIgnoreCaseAndAliasesShareAnEntry) {
  const FunctionRegistry registry;
  using C = FunctionCategory;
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
  ASSERT_TRUE(aggregates.contains("count(*)"));
  EXPECT_EQ(aggregates.at("count(*)").kind, AggregateKind::CountStar);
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
  EXPECT_EQ(registry.scalar_functions().size(), 244u);
  const ScalarFunction* f = registry.get_scalar("aBS");
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->is_custom());
  EXPECT_EQ(f->name, "ABS");
  EXPECT_TRUE(registry.scalar_functions().contains("abs"));

  // Keys take the full Unicode lower-case form.
  registry.register_scalar("ÄHNLICH", ScalarFunction::builtin(FunctionCategory::Misc, 0));
  EXPECT_NE(registry.get_scalar("ähnlich"), nullptr);
  EXPECT_NE(registry.get_scalar("Ähnlich"), nullptr);
}

TEST(FunctionRegistryTest, ReplacedCustomEntryReleasesItsCallable) {
  const auto handle = make_function_registry();
  auto f = ScalarFunction::custom("f", [](std::span<const Value>) -> ScalarResult { return Value(); });
  const std::weak_ptr<const ScalarFunctionImpl> watch = f.implementation;
  register_shared_function(handle, "f", std::move(f));
  EXPECT_FALSE(watch.expired());
  register_shared_function(handle, "F", ScalarFunction::builtin(FunctionCategory::Misc, 6));
  EXPECT_TRUE(watch.expired());
}

}  // namespace function_registry_test
}  // namespace tolv
