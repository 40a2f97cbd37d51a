// Throughput of the query grammar: a typical query, the long list literal
// that parameter interpolation produces for embeddings, and nesting forms
// whose alternatives share their argument text (time must grow linearly
// with the nesting level).
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "core/parser/grammar.h"

namespace {

constexpr const char* kTypicalQuery =
    "MATCH (a:Person)-[k:KNOWS]->(b:Person) WHERE a.age > 30 AND b.name STARTS WITH 'A' "
    "RETURN a.name AS name, count(b) AS friends ORDER BY friends DESC LIMIT 10";

void BM_ParseTypicalQuery(benchmark::State& state) {
  for (auto _ : state) {
    auto result = tolv::parser::parse_tolv_query(kTypicalQuery);
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseTypicalQuery)->Iterations(100000);

std::string long_list(std::size_t n) {
  std::string text = "RETURN [";
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(static_cast<double>(i) / 7.0 - 3000.0);
  }
  text += "]";
  return text;
}

void BM_ParseLongListLiteral(benchmark::State& state) {
  const std::string text = long_list(static_cast<std::size_t>(state.range(0)));
  std::size_t tokens = 0;
  for (auto _ : state) {
    auto result = tolv::parser::parse_tolv_query(text);
    if (!result) state.SkipWithError("parse failed");
    tokens = result ? result->token_count() : 0;
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["token_bytes_per_input_byte"] =
      static_cast<double>(tokens * sizeof(tolv::parser::TokenEntry)) / static_cast<double>(text.size());
}
BENCHMARK(BM_ParseLongListLiteral)->Arg(100000)->Unit(benchmark::kMillisecond);

std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// A call of a function named CASE: CASE(CASE(...CASE(1)...)).
std::string nested_case_call(int n) { return "RETURN " + repeat("CASE(", n) + "1" + repeat(")", n); }
// A function call of ANY whose argument is tried first as a list predicate.
std::string nested_any_call(int n) { return "RETURN " + repeat("ANY(x IN ", n) + "[1]" + repeat(")", n); }
// Invalid: fails at the end after every level was tried as CASE and as a name.
std::string nested_case_when(int n) { return "RETURN " + repeat("CASE CASE WHEN ", n) + "1"; }
// Undirected edges, whose bracket body is parsed by each edge form in turn.
std::string nested_undirected_edge(int n) {
  std::string text = "1";
  for (int i = 0; i < n; ++i) text = "EXISTS { MATCH ()-[{a: " + text + "}]-() RETURN 1 }";
  return "RETURN " + text;
}

template <std::string (*Make)(int), bool Valid>
void BM_ParseNested(benchmark::State& state) {
  const std::string text = Make(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto result = tolv::parser::parse_tolv_query(text);
    if (result.has_value() != Valid) state.SkipWithError("unexpected outcome");
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseNested<nested_case_call, true>)->Arg(10)->Arg(20)->Arg(40)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseNested<nested_any_call, true>)->Arg(10)->Arg(20)->Arg(40)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseNested<nested_case_when, false>)->Arg(10)->Arg(20)->Arg(40)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseNested<nested_undirected_edge, true>)->Arg(10)->Arg(20)->Arg(40)->Unit(benchmark::kMicrosecond);

}  // namespace
