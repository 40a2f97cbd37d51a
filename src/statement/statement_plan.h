// `StatementPlan`: the translated form of one statement, which the
// statement runner carries out (statement_runner.h).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace tolv::statement {

// The fixed lists of lower-case substrings whose engine failures a
// `RunIgnoringErrors` plan swallows.
inline constexpr std::string_view kNotFound[] = {"not found"};
inline constexpr std::string_view kAlreadyExists[] = {"already exists"};
inline constexpr std::string_view kAlreadyExistsOrZeroDims[] = {"already exists", "must be greater than 0"};

// Nothing is sent; no result.
struct SkipPlan {};
// `text` runs; its result is the statement's.
struct RunPlan {
  std::string text;
};
// Like RunPlan; a failure whose lower-cased text holds a pattern gives no
// result.
struct RunIgnoringErrorsPlan {
  std::string text;
  std::span<const std::string_view> patterns;
};
// `text` (CREATE NODE/REL TABLE) runs only when no catalog entry is named
// `table` (ASCII case folding).
struct CreateTableIfAbsentPlan {
  std::string table;
  std::string text;
};
// `text` (DROP TABLE) runs; "not found" is swallowed; on success the
// recorded columns of `table` are forgotten.
struct DropTableIfExistsPlan {
  std::string table;
  std::string text;
};
// A nearest-neighbour query, composed into a MATCH statement when it runs.
struct QueryVectorIndexPlan {
  std::string table;
  std::string index;   // carried, not used when the plan runs
  std::string vector;  // argument text as written
  std::string k;       // argument text as written
  std::string column;
  std::optional<std::string> where_clause;  // begins with "WHERE "
};

using StatementPlan = std::variant<SkipPlan, RunPlan, RunIgnoringErrorsPlan, CreateTableIfAbsentPlan,
                                   DropTableIfExistsPlan, QueryVectorIndexPlan>;

}  // namespace tolv::statement
