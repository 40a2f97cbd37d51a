// The engine's RE2 must be its own copy: pyarrow's compute library exports
// another build of the same symbols, and a call that lands in that copy with
// our object layout returns garbage or crashes.
#include <string>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <re2/set.h>

#include "core/common/columnar/arrow_runtime.h"

namespace tolv {
namespace regex_runtime_test {

TEST(RegexRuntime, CapturesThroughOurOwnCopy) {
  std::string user;
  std::string host;
  ASSERT_TRUE(RE2::FullMatch("abc@def", R"((\w+)@(\w+))", &user, &host));
  EXPECT_EQ(user, "abc");
  EXPECT_EQ(host, "def");

  RE2::Set set(RE2::DefaultOptions, RE2::UNANCHORED);
  ASSERT_EQ(set.Add("a+", nullptr), 0);
  ASSERT_EQ(set.Add("b+", nullptr), 1);
  ASSERT_TRUE(set.Compile());
  std::vector<int> hits;
  ASSERT_TRUE(set.Match("xxbb", &hits));
  EXPECT_EQ(hits, std::vector<int>{1});
}

TEST(RegexRuntime, ArrowRegexKernelsKeepWorkingBesideIt) {
  ensure_arrow_compute();
  arrow::StringBuilder builder;
  ASSERT_TRUE(builder.AppendValues({"abc@def", "nothing"}).ok());
  auto array = builder.Finish().ValueOrDie();
  arrow::compute::MatchSubstringOptions options(R"(\w+@\w+)");
  auto matched = arrow::compute::CallFunction("match_substring_regex", {array}, &options);
  ASSERT_TRUE(matched.ok()) << matched.status().ToString();
  auto flags = std::static_pointer_cast<arrow::BooleanArray>(matched->make_array());
  EXPECT_TRUE(flags->Value(0));
  EXPECT_FALSE(flags->Value(1));
  // Our copy still answers after Arrow's ran.
  EXPECT_TRUE(RE2::PartialMatch("x1", R"(\d)"));
}

}  // namespace regex_runtime_test
}  // namespace tolv
