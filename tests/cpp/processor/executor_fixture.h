// Statements run as the connection runs them: parse, bind, plan_statement,
// then execute_plan under a context holding the built-in function registry.
// Results are read back as rows of values.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/processor/plan_executor.h"
#include "core/processor/row_conversions.h"
#include "tests/cpp/planner/planner_fixture.h"

namespace tolv::processor::testing {

class ExecutorTest : public planner::testing::PlannerTest {
 protected:
  ExecutionContext context_{make_function_registry(), nullptr, nullptr};

  ExecResult<std::vector<DataChunk>> run(std::string_view text) {
    auto plan = planned(text);
    return execute_plan(context_, plan);
  }

  // Every row of every chunk, in order.
  std::vector<Row> rows(std::string_view text) {
    auto result = run(text);
    if (!result) {
      ADD_FAILURE() << text << ": " << result.error().to_string();
      return {};
    }
    std::vector<Row> out;
    for (const auto& chunk : *result) {
      for (auto& row : chunk_to_rows(chunk)) out.push_back(std::move(row));
    }
    return out;
  }

  // The first column of every row, as debug texts.
  std::vector<std::string> column(std::string_view text) {
    std::vector<std::string> out;
    for (const auto& row : rows(text)) {
      std::string s;
      if (row.empty()) {
        s = "<no column>";
      } else {
        row.front().fmt_debug(s);
      }
      out.push_back(s);
    }
    return out;
  }

  std::string error_of(std::string_view text) {
    auto result = run(text);
    return result ? std::string("<ok>") : result.error().to_string();
  }
};

}  // namespace tolv::processor::testing
