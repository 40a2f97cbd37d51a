/*
 * Exercises the extension registry with small fake extensions, then loads the real vector
 * extension and looks up what it registered. Loading walks the extensions in registration order,
 * passes each the shared context, and returns one name and result pair per registration. A flag
 * per name records whether loading succeeded. The tests read the function registry afterwards to
 * see the effect of each load.
 */
#include "core/function/extension/extension.h"

#include <gtest/gtest.h>

#include "core/function/extension/vector_extension.h"

namespace tolv {
namespace extension_registry_test {

// Registers one Custom function named after itself, or fails.
class TestExtension final : public Extension {
 public:
  TestExtension(std::string name, bool fails) : name_(std::move(name)), fails_(fails) {}
  std::string name() const override { return name_; }
  std::expected<void, std::string> load(const ExtensionContext& context) const override {
    // Failing before anything is registered keeps the function registry untouched, which the
    // lookup of "two" below relies on.
    if (fails_) return std::unexpected(name_ + " cannot load");
    register_shared_function(context.function_registry, name_,
                             ScalarFunction::custom(name_, [](std::span<const Value>) -> ScalarResult {
                               return Value::boolean(true);
                             }));
    return {};
  }

 private:
  std::string name_;
  bool fails_;
};

TEST(ExtensionRegistryTest, FailingExtensionInTheMiddleDoesNotStopTheOthers) {
  ExtensionRegistry extensions;
  extensions.register_extension(std::make_shared<TestExtension>("One", false));
  extensions.register_extension(std::make_shared<TestExtension>("Two", true));
  extensions.register_extension(std::make_shared<TestExtension>("Three", false));
  // The entry exists from registration on, with the flag false; at() would throw if it were
  // created only by loading.
  EXPECT_FALSE(extensions.loaded().at("One"));

  // The fake extension uses only the function registry, so the other two members can stay null.
  const ExtensionContext context{make_function_registry(), nullptr, nullptr};
  const auto report = extensions.load_all(context);
  ASSERT_EQ(report.size(), 3u);
  EXPECT_EQ(report[0].first, "One");
  EXPECT_TRUE(report[0].second.has_value());
  EXPECT_EQ(report[1].first, "Two");
  ASSERT_FALSE(report[1].second.has_value());
  EXPECT_EQ(report[1].second.error(), "Two cannot load");
  EXPECT_EQ(report[2].first, "Three");
  EXPECT_TRUE(report[2].second.has_value());

  EXPECT_TRUE(extensions.loaded().at("One"));
  EXPECT_FALSE(extensions.loaded().at("Two"));
  EXPECT_TRUE(extensions.loaded().at("Three"));
  // The registry is shared and guarded by this mutex, so direct reads take it. It stays held to
  // the end of the test.
  std::lock_guard lock(context.function_registry->mutex);
  // Registered as "Three" but found as "three", so lookup ignores this difference in case.
  EXPECT_NE(context.function_registry->registry.get_scalar("three"), nullptr);
  EXPECT_EQ(context.function_registry->registry.get_scalar("two"), nullptr);
}

TEST(ExtensionRegistryTest, SecondRegistrationAppendsAndResetsTheFlag) {
  ExtensionRegistry extensions;
  const auto ext = std::make_shared<TestExtension>("Twice", false);
  extensions.register_extension(ext);
  const ExtensionContext context{make_function_registry(), nullptr, nullptr};
  extensions.load_all(context);
  EXPECT_TRUE(extensions.loaded().at("Twice"));
  // The list keeps both registrations while the flags are keyed by name. One name therefore has
  // two report entries but a single flag, which falls back to false until the next load.
  extensions.register_extension(ext);
  EXPECT_FALSE(extensions.loaded().at("Twice"));
  const auto report = extensions.load_all(context);
  ASSERT_EQ(report.size(), 2u);
  EXPECT_EQ(report[0].first, "Twice");
  EXPECT_EQ(report[1].first, "Twice");
}

TEST(VectorExtensionTest, LoadRegistersTheScanAndFourFunctions) {
  const ExtensionContext context{make_function_registry(), nullptr, nullptr};
  // The extension is a temporary that is gone after this statement, so what it registers must not
  // depend on its lifetime.
  EXPECT_TRUE(VectorExtension().load(context).has_value());
  const FunctionRegistry& registry = context.function_registry->registry;
  const TableFunction* scan = registry.get_table_function("VECTOR_SIMILARITY_SCAN");
  ASSERT_NE(scan, nullptr);
  EXPECT_EQ(scan->kind, TableFunctionKind::Custom);
  EXPECT_EQ(scan->name, "vector_similarity_scan");
  for (const char* name : {"cosine_similarity", "euclidean_distance", "dot_product", "l2_distance"}) {
    const ScalarFunction* f = registry.get_scalar(name);
    ASSERT_NE(f, nullptr) << name;
    EXPECT_TRUE(f->is_custom());
    EXPECT_EQ(f->name, name);
  }
}

}  // namespace extension_registry_test
}  // namespace tolv
