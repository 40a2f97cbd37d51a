/*
 * Runs the JSON functions through the same path as a query would use them: the extension is loaded
 * into a registry, the function is looked up by name, and the scalar evaluator calls it. Tables of
 * cases give either the value or the exact error text that must come back. The tests share one
 * registry, which they only read once it is loaded. Input documents are plain text values, and
 * extracted parts come back as text too.
 */
#include "core/json/json_functions.h"

#include <gtest/gtest.h>

#include <variant>

#include "core/function/evaluator/scalar_evaluator.h"
#include "core/json/json_extension.h"
#include "tests/cpp/function/function_test_support.h"

namespace tolv {
namespace json_functions_test {

using namespace tolv::testing;

// A registry with the JSON extension loaded, shared by the cases.
const FunctionRegistryHandle& json_registry() {
  // The static is filled on first use and then reused, so the extension is loaded once for the
  // whole run. The check inside is non-fatal because a lambda that returns a value can't use
  // ASSERT. The two null fields show that loading needs only the registry.
  static const FunctionRegistryHandle registry = [] {
    FunctionRegistryHandle handle = make_function_registry();
    EXPECT_TRUE(JsonExtension().load(ExtensionContext{handle, nullptr, nullptr}).has_value());
    return handle;
  }();
  return registry;
}

struct JsonCase {
  std::string label;
  std::string_view function;
  std::vector<Value> args;
  // The held alternative decides the check: a Value means the call must succeed with it, a string
  // means it must fail with exactly that text.
  std::variant<Value, std::string> expected;
};

// A failed ASSERT returns from this helper, so the remaining rows of that table are not run; the
// trace adds the row's label to the failure message.
void expect_json_cases(const std::vector<JsonCase>& cases) {
  for (const JsonCase& c : cases) {
    SCOPED_TRACE(c.label);
    const ScalarFunction* f = json_registry()->registry.get_scalar(c.function);
    ASSERT_NE(f, nullptr);
    const ScalarResult result = evaluate_scalar_function(*f, c.args);
    // Success is asserted before the result is read, as a failed result holds no value; the other
    // branch does the same before reading the error.
    if (const auto* value = std::get_if<Value>(&c.expected)) {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(*result, *value) << result->to_debug_string();
    } else {
      ASSERT_FALSE(result.has_value()) << result->to_debug_string();
      EXPECT_EQ(result.error(), std::get<std::string>(c.expected));
    }
  }
}

// The error text of `parse_json` on a text, for the "Invalid JSON" cases.
std::string reader_error(std::string_view text) { return parse_json(text).error().to_string(); }

Value strs(std::initializer_list<std::string> items) {
  ValueList out;
  for (const auto& s : items) out.push_back(str(s));
  return Value::list(std::move(out));
}

// Being custom entries, these functions have no category and index to test by, so they are checked
// by name.
TEST(JsonExtensionTest, LoadRegistersTheSevenFunctionsAsCustom) {
  EXPECT_EQ(JsonExtension().name(), "JSON");
  for (std::string_view name : {"json_extract", "json_array_length", "json_valid", "json_contains", "json_keys",
                                "json_structure", "json_type"}) {
    const ScalarFunction* f = json_registry()->registry.get_scalar(name);
    ASSERT_NE(f, nullptr) << name;
    EXPECT_TRUE(f->is_custom());
    EXPECT_EQ(f->name, name);
  }
}

// Segments are split at dots before any key is looked up, so a key that itself holds a dot, such
// as "a.b", can't be reached. An index may be written as "b[1]", "b.1" or "b.[1]". A missing
// member, an index past the end and a JSON null all give Null, while a malformed index is an
// error. The root path returns the input text with its spacing, but the document is still parsed
// first, so "{" fails. Other results are written anew: 1.50 becomes 1.5.
TEST(JsonFunctionsTest, ExtractWalksPaths) {
  const Value doc = str(R"({"a":{"b":[10,20]}})");
  expect_json_cases({
      {"dotted index", "json_extract", {doc, str("$.a.b[1]")}, str("20")},
      {"numeric segment", "json_extract", {doc, str("$.a.b.1")}, str("20")},
      {"bracket segment without prefix", "json_extract", {doc, str("a.b.[1]")}, str("20")},
      {"object compact", "json_extract", {doc, str("$.a")}, str(R"({"b":[10,20]})")},
      {"missing member", "json_extract", {doc, str("$.a.c")}, Value()},
      {"index past end", "json_extract", {doc, str("$.a.b[5]")}, Value()},
      {"bad index text", "json_extract", {doc, str("$.a.b[x]")}, err("Invalid array index: x")},
      {"negative bracket", "json_extract", {doc, str("$.a.[-1]")}, err("Invalid array index: [-1]")},
      {"root path keeps the text", "json_extract", {str(" [1, 2] "), str("$")}, str(" [1, 2] ")},
      {"empty path keeps the text", "json_extract", {str("{ }"), str("")}, str("{ }")},
      {"json null is Null", "json_extract", {str(R"({"a":null})"), str("$.a")}, Value()},
      {"string keeps quotes", "json_extract", {str(R"({"a":"x"})"), str("$.a")}, str("\"x\"")},
      {"top-level array", "json_extract", {str("[1,2]"), str("$[0]")}, str("1")},
      {"dotted key unreachable", "json_extract", {str(R"({"a.b":1})"), str("$.a.b")}, Value()},
      {"float form", "json_extract", {str(R"({"f":1.50})"), str("$.f")}, str("1.5")},
      {"invalid document", "json_extract", {str("{"), str("$")}, err("Invalid JSON: " + reader_error("{"))},
      {"arity", "json_extract", {str("{}")}, err("json_extract requires 2 args")},
      {"document kind", "json_extract", {i64(1), i64(2)}, err("arg 1 must be string")},
      {"path kind", "json_extract", {str("{}"), i64(2)}, err("arg 2 must be string")},
      {"json value refused", "json_extract", {Value::json(JsonValue::uint(1)), str("$")}, err("arg 1 must be string")},
  });
}

// Keys come back sorted, not in document order. For json_valid, broken text is an answer, false,
// and only an argument that isn't text is an error. Spaces after the document are accepted; any
// other trailing text makes it invalid.
TEST(JsonFunctionsTest, KeysLengthValidAndType) {
  expect_json_cases({
      {"keys sorted", "json_keys", {str(R"({"b":1,"a":2})")}, strs({"a", "b"})},
      {"keys empty", "json_keys", {str("{}")}, strs({})},
      {"keys of array", "json_keys", {str("[1]")}, err("Expected JSON object")},
      {"length", "json_array_length", {str("[1,[2,3]]")}, i64(2)},
      {"length empty", "json_array_length", {str("[]")}, i64(0)},
      {"length of object", "json_array_length", {str("{}")}, err("Expected JSON array")},
      {"length arity", "json_array_length", {}, err("json_array_length requires 1 arg")},
      {"valid", "json_valid", {str("1  ")}, Value::boolean(true)},
      {"valid empty", "json_valid", {str("")}, Value::boolean(false)},
      {"valid trailing", "json_valid", {str(R"({"a":1} x)")}, Value::boolean(false)},
      {"valid kind", "json_valid", {i64(1)}, err("arg 1 must be string")},
      {"type array", "json_type", {str(" [1] ")}, str("array")},
      {"type number", "json_type", {str("-1.5e3")}, str("number")},
      {"type null", "json_type", {str("null")}, str("null")},
      {"type kind", "json_type", {i64(1)}, err("arg 1 must be string")},
  });
}

// The two rows stand on either side of the nesting limit, so moving it by one level in either
// direction fails the test.
TEST(JsonFunctionsTest, ValidRefusesNestingBeyond127Levels) {
  const std::string ok = std::string(127, '[') + std::string(127, ']');
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  expect_json_cases({
      {"127 levels", "json_valid", {str(ok)}, Value::boolean(true)},
      {"128 levels", "json_valid", {str(deep)}, Value::boolean(false)},
  });
}

// A plain value is found at any depth, so 3 is seen inside the nested array. An object needle is a
// subset test: extra members such as "c" are ignored, but its keys must stand at the level
// compared, so {"b":1} isn't found under "a". An empty object asks for nothing and so matches.
// Numbers compare by form as well, so 1 differs from 1.0.
TEST(JsonFunctionsTest, ContainsMatchesNeedleKeysAtTheirLevel) {
  const Value nested = str(R"({"a":{"b":1,"c":2}})");
  expect_json_cases({
      {"inside nested array", "json_contains", {str("[1,[2,3]]"), str("3")}, Value::boolean(true)},
      {"sub-object", "json_contains", {nested, str(R"({"a":{"b":1}})")}, Value::boolean(true)},
      {"keys only at their level", "json_contains", {nested, str(R"({"b":1})")}, Value::boolean(false)},
      {"member value", "json_contains", {str(R"({"a":1})"), str("1")}, Value::boolean(true)},
      {"integer is not float", "json_contains", {str("[1.0]"), str("1")}, Value::boolean(false)},
      {"empty needle object", "json_contains", {str(R"({"a":1})"), str("{}")}, Value::boolean(true)},
      {"bad needle", "json_contains", {str("[]"), str("[")}, err("Invalid needle JSON: " + reader_error("["))},
      {"arity", "json_contains", {str("[]")}, err("json_contains requires 2 args")},
  });
}

// Elements with the same skeleton are printed once: two numbers give one line, and the two objects
// holding a boolean "x" collapse into one. The expected texts fix the spacing exactly, including
// the different layouts of an empty array, which stays on one line, and an empty object, which
// takes two.
TEST(JsonFunctionsTest, StructureSkeletons) {
  expect_json_cases({
      {"distinct elements once", "json_structure", {str(R"([1,2,"x"])")}, str("[\n    number\n    string\n]")},
      {"empty array", "json_structure", {str("[]")}, str("[]")},
      {"empty object", "json_structure", {str("{}")}, str("{\n}")},
      {"null", "json_structure", {str("null")}, str("null")},
      {"member line", "json_structure", {str(R"({"a": 1})")}, str("{\n  a:   number\n}")},
      {"nested", "json_structure", {str(R"({"k":[{"x":true},{"x":false}]})")},
       str("{\n  k:   [\n        {\n      x:       boolean\n    }\n  ]\n}")},
  });
}

}  // namespace json_functions_test
}  // namespace tolv
