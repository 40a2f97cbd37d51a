// The compiled-in extensions a database loads at open, and the FTS
// extension's two functions.
#include <gtest/gtest.h>

#include "tests/cpp/main/main_test_support.h"

namespace tolv::test {
namespace extension_descriptors_test {

TEST(ExtensionDescriptors, OpenLoadsJsonFtsVectorInOrder) {
  auto db = open_ok(":memory:");
  std::lock_guard lock(db->extensions_mutex());
  std::vector<std::string> names;
  // Names are collected in list order and compared as a sequence, so a changed load order fails
  // the test as well as a missing extension.
  for (const auto& extension : db->extensions().extensions()) names.push_back(extension->name());
  EXPECT_EQ(names, (std::vector<std::string>{"JSON", "FTS", "VECTOR"}));
  for (const std::string& name : names) EXPECT_TRUE(db->extensions().loaded().at(name)) << name;
}

TEST(ExtensionDescriptors, StemAndTokenizeCheckTheirArgument) {
  auto db = open_ok(":memory:");
  // The lock covers lookup and call and ends with the lambda, so each call below takes it afresh.
  auto call = [&](const char* name, std::vector<Value> args) {
    std::lock_guard lock(db->function_registry()->mutex);
    return (*db->function_registry()->registry.get_scalar(name)->implementation)(args);
  };
  // The text is split and lower-cased, and the second argument adds no token.
  EXPECT_EQ(call("tokenize", {Value::string("The quick"), Value::string("ignored")}),
            ScalarResult(Value::list({Value::string("the"), Value::string("quick")})));
  // An empty string is valid input and gives an empty list, while Null is an error.
  EXPECT_EQ(call("tokenize", {Value::string("")}), ScalarResult(Value::list({})));
  EXPECT_EQ(call("stem", {Value::string("Running")}), ScalarResult(Value::string("run")));
  // Bad arguments come back as error text in the result; nothing is thrown.
  EXPECT_EQ(call("stem", {}).error(), "stem: expected 1 string argument");
  EXPECT_EQ(call("tokenize", {Value::null()}).error(), "tokenize: expected 1 string argument");
}

}  // namespace extension_descriptors_test
}  // namespace tolv::test
