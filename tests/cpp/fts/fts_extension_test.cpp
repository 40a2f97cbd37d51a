/*
 * Checks the full-text functions "stem" and "tokenize" by the route FtsExtension provides: loading
 * puts them into a function registry, from which they are looked up by name and run with
 * evaluate_scalar_function. A table of cases fixes results and error texts. The other tests fix
 * how loading treats entries that already exist, and how the extension loads next to the JSON and
 * vector ones through an ExtensionRegistry.
 */
#include "core/fts/fts_extension.h"

#include <gtest/gtest.h>

#include <variant>

#include "core/function/evaluator/scalar_evaluator.h"
#include "core/function/extension/vector_extension.h"
#include "core/json/json_extension.h"
#include "tests/cpp/function/function_test_support.h"

namespace tolv {
namespace fts_extension_test {

using namespace tolv::testing;

// Each call gives a new registry, so tests do not see each other's entries. The other two context
// members are null, and loading must succeed without them.
FunctionRegistryHandle fts_registry() {
  FunctionRegistryHandle handle = make_function_registry();
  EXPECT_TRUE(FtsExtension().load(ExtensionContext{handle, nullptr, nullptr}).has_value());
  return handle;
}

// The alternative held by expected selects the check: a Value means the call succeeds with that
// result, a plain string means it fails with that text. A string result therefore has to be
// wrapped in a Value.
struct FtsCase {
  std::string label;
  std::string_view function;
  std::vector<Value> args;
  std::variant<Value, std::string> expected;
};

// Builds a list of string values, the shape in which tokenize returns its tokens.
Value strings(std::vector<std::string> items) {
  std::vector<Value> values;
  for (std::string& s : items) values.push_back(str(std::move(s)));
  return list(std::move(values));
}

TEST(FtsExtensionTest, FunctionsThroughTheRegistry) {
  const FunctionRegistryHandle registry = fts_registry();
  // One message per function covers a wrong type, a null and a missing argument alike.
  const std::string stem_error = "stem: expected 1 string argument";
  const std::string tokenize_error = "tokenize: expected 1 string argument";
  // Only the first argument counts: further ones are ignored, and a string in second place does
  // not rescue an integer in first. tokenize lowers case and drops separators but keeps stop
  // words, repeats and endings. stem takes the whole trimmed text as one word, so "the quick"
  // comes back unchanged although "Running" becomes "run".
  const std::vector<FtsCase> cases = {
      {"tokenize sentence", "tokenize", {str("The quick brown fox")}, strings({"the", "quick", "brown", "fox"})},
      {"tokenize punctuation", "tokenize", {str("Hello, World!")}, strings({"hello", "world"})},
      {"tokenize keeps stop words, repeats and endings", "tokenize", {str("the the Running cats")},
       strings({"the", "the", "running", "cats"})},
      {"tokenize apostrophe", "tokenize", {str("it's")}, strings({"it's"})},
      {"tokenize empty", "tokenize", {str("")}, list({})},
      {"tokenize no tokens", "tokenize", {str(" ,;! ")}, list({})},
      {"tokenize ignores later arguments", "tokenize", {str("a b"), str("ignored")}, strings({"a", "b"})},
      {"tokenize integer", "tokenize", {i64(5)}, err(tokenize_error)},
      {"tokenize null", "tokenize", {Value::null()}, err(tokenize_error)},
      {"tokenize no argument", "tokenize", {}, err(tokenize_error)},
      {"tokenize string second", "tokenize", {i64(1), str("a")}, err(tokenize_error)},
      {"stem word", "stem", {str("Running")}, str("run")},
      {"stem trims", "stem", {str("  Organization  ")}, str("organize")},
      {"stem whole text", "stem", {str("the quick")}, str("the quick")},
      {"stem short", "stem", {str("IS")}, str("is")},
      {"stem empty", "stem", {str("")}, str("")},
      {"stem ignores later arguments", "stem", {str("cats"), i64(1)}, str("cat")},
      {"stem integer", "stem", {i64(5)}, err(stem_error)},
      {"stem null", "stem", {Value::null()}, err(stem_error)},
      {"stem no argument", "stem", {}, err(stem_error)},
  };
  for (const FtsCase& c : cases) {
    SCOPED_TRACE(c.label);
    ScalarFunction f;
    {
      // The pointer leads into the registry, so it is used only under the lock. The function is
      // copied out, and the evaluation then runs without holding the mutex.
      std::lock_guard lock(registry->mutex);
      const ScalarFunction* found = registry->registry.get_scalar(c.function);
      ASSERT_NE(found, nullptr);
      f = *found;
    }
    const ScalarResult result = evaluate_scalar_function(f, c.args);
    if (const auto* value = std::get_if<Value>(&c.expected)) {
      // GoogleTest evaluates the streamed message only if the check fails, so error() is not
      // called on a successful result; the other branch relies on the same rule for the value.
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(*result, *value) << result->to_debug_string();
    } else {
      ASSERT_FALSE(result.has_value()) << result->to_debug_string();
      EXPECT_EQ(result.error(), std::get<std::string>(c.expected));
    }
  }
}

TEST(FtsExtensionTest, LoadRegistersCustomEntriesAndReplacesEarlierOnes) {
  FunctionRegistryHandle registry = make_function_registry();
  // An earlier entry under a name that differs only in case is replaced.
  register_shared_function(registry, "STEM", ScalarFunction::custom("STEM", [](std::span<const Value>) -> ScalarResult {
                             return Value::boolean(false);
                           }));
  // Taken after "STEM" was added, so this count already includes the entry about to be replaced.
  const size_t before = registry->registry.scalar_functions().size();
  const ExtensionContext context{registry, nullptr, nullptr};
  const FtsExtension extension;
  EXPECT_EQ(extension.name(), "FTS");
  ASSERT_TRUE(extension.load(context).has_value());
  ASSERT_TRUE(extension.load(context).has_value());
  // "stem" takes the place of "STEM" and adds nothing, "tokenize" adds one, and the second load
  // replaces both: before + 1 in total.
  EXPECT_EQ(registry->registry.scalar_functions().size(), before + 1) << "one entry per name after two loads";
  for (const char* name : {"stem", "tokenize"}) {
    const ScalarFunction* f = registry->registry.get_scalar(name);
    ASSERT_NE(f, nullptr) << name;
    EXPECT_TRUE(f->is_custom());
    // The stored name is the extension's lower-case one, not the spelling of the replaced entry.
    EXPECT_EQ(f->name, name);
  }
  const std::vector<Value> args{str("cats")};
  // A third spelling finds the same entry, and "cat" instead of false shows that the earlier
  // function is gone.
  EXPECT_EQ(evaluate_scalar_function(*registry->registry.get_scalar("Stem"), args), str("cat"));
}

TEST(FtsExtensionTest, CompiledInDescriptorsLoadInDatabaseOrder) {
  ExtensionRegistry extensions;
  // The order of these three calls is the order the report is expected in, so they must stay in
  // step with the names array below.
  extensions.register_extension(std::make_shared<JsonExtension>());
  extensions.register_extension(std::make_shared<FtsExtension>());
  extensions.register_extension(std::make_shared<VectorExtension>());
  const ExtensionContext context{make_function_registry(), nullptr, nullptr};
  const auto report = extensions.load_all(context);
  // The size is asserted before the loop because it indexes the report directly.
  ASSERT_EQ(report.size(), 3u);
  const char* names[] = {"JSON", "FTS", "VECTOR"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(report[i].first, names[i]);
    EXPECT_TRUE(report[i].second.has_value()) << names[i];
    EXPECT_TRUE(extensions.loaded().at(names[i])) << names[i];
  }
  // With at least one function from each extension present, all three are known to have written to
  // the same shared registry.
  for (const char* name : {"json_extract", "stem", "tokenize", "cosine_similarity"}) {
    EXPECT_NE(context.function_registry->registry.get_scalar(name), nullptr) << name;
  }
}

}  // namespace fts_extension_test
}  // namespace tolv
