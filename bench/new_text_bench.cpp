// Where the time of a statement whose text is new goes: the 1-hop count of
// the speed table ("MATCH (a:Person)-[:Knows]->(b:Person) WHERE a.id = k
// RETURN count(*)", k written in, a text never run before on every call)
// measured stage by stage on one in-memory graph, each benchmark running
// the stages before it too, so the differences give the split:
//
//   BM_Parse                 parse_query (text to syntax tree)
//   BM_ParseBind             + bind_statement
//   BM_ParseBindPlan         + plan_statement
//   BM_ParseBindOptimize     + the optimizer's rules
//   BM_Query                 EngineConnection::query: the above, the cache
//                            key, look-up, insert and eviction, the plan's
//                            extras, the statement lock, the run and its
//                            result
//   BM_QueryCachedText       one text repeated (plan-cache hits): the run
//                            alone with the statement path around it
//
// Keys run over the 10,000 nodes, so no text repeats within
// the plan cache's reach.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "core/binder/bind_statement.h"
#include "core/main/connection/engine_connection.h"
#include "core/main/database/engine_database.h"
#include "core/optimizer/optimizer.h"
#include "core/parser/parse_query.h"
#include "core/planner/statement_planner.h"

namespace tolv {
namespace {

constexpr int kNodes = 10000;

struct Graph {
  std::shared_ptr<EngineDatabase> db;
  std::unique_ptr<EngineConnection> conn;

  Graph() {
    db = *EngineDatabase::open(":memory:");
    conn = std::make_unique<EngineConnection>(db);
    const auto dir = std::filesystem::temp_directory_path() / fmt::format("tolv_new_text_{}", ::getpid());
    std::filesystem::create_directories(dir);
    {
      std::ofstream people(dir / "person.csv");
      people << "id,name,age\n";
      for (int i = 0; i < kNodes; ++i) people << i << ",p" << i << "," << i % 100 << "\n";
      std::ofstream knows(dir / "knows.csv");
      knows << "src,dst\n";
      for (int i = 0; i < kNodes; ++i) {
        for (int j = 1; j <= 5; ++j) knows << i << "," << (i * 7919 + j * 104729) % kNodes << "\n";
      }
    }
    run("CREATE NODE TABLE Person(id INT64, name STRING, age INT64, PRIMARY KEY(id))");
    run("CREATE REL TABLE Knows(FROM Person TO Person)");
    run(fmt::format("COPY Person FROM '{}'", (dir / "person.csv").string()));
    run(fmt::format("COPY Knows FROM '{}'", (dir / "knows.csv").string()));
    std::filesystem::remove_all(dir);
  }
  void run(const std::string& text) {
    if (auto r = conn->query(text); !r) std::fprintf(stderr, "%s: %s\n", text.c_str(), r.error().c_str());
  }
};

Graph& graph() {
  static Graph g;
  return g;
}

std::string text_of(int64_t k) {
  return fmt::format("MATCH (a:Person)-[:Knows]->(b:Person) WHERE a.id = {} RETURN count(*)", k);
}

enum class Upto { Parse, Bind, Plan, Optimize };

void run_stages(benchmark::State& state, Upto upto) {
  Graph& g = graph();
  int64_t k = 0;
  for (auto _ : state) {
    const std::string text = text_of(k++ % kNodes);
    auto parsed = parser::parse_query(text);
    if (upto == Upto::Parse) {
      benchmark::DoNotOptimize(parsed);
      continue;
    }
    binder::BinderContext context{g.db->catalog()};
    auto bound = binder::bind_statement(context, std::move(*parsed));
    if (upto == Upto::Bind) {
      benchmark::DoNotOptimize(bound);
      continue;
    }
    auto plan = planner::plan_statement(*bound);
    if (upto == Upto::Plan) {
      benchmark::DoNotOptimize(plan);
      continue;
    }
    auto optimized = g.db->optimizer()->optimize(std::move(*plan));
    benchmark::DoNotOptimize(optimized);
  }
}

void BM_Parse(benchmark::State& state) { run_stages(state, Upto::Parse); }
void BM_ParseBind(benchmark::State& state) { run_stages(state, Upto::Bind); }
void BM_ParseBindPlan(benchmark::State& state) { run_stages(state, Upto::Plan); }
void BM_ParseBindOptimize(benchmark::State& state) { run_stages(state, Upto::Optimize); }

void BM_Query(benchmark::State& state) {
  Graph& g = graph();
  int64_t k = 0;
  for (auto _ : state) {
    auto result = g.conn->query(text_of(k++ % kNodes));
    benchmark::DoNotOptimize(result);
  }
}

void BM_QueryCachedText(benchmark::State& state) {
  Graph& g = graph();
  const std::string text = text_of(4242);
  for (auto _ : state) {
    auto result = g.conn->query(text);
    benchmark::DoNotOptimize(result);
  }
}

BENCHMARK(BM_Parse)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ParseBind)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ParseBindPlan)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ParseBindOptimize)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Query)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_QueryCachedText)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace tolv

// Closing note (Release, shared 8-core machine at load 21-28, the stage
// figures are medians of three runs of five repetitions each, CPU time per
// statement, main and this build taking turns; 10,000 nodes, 50,000 edges):
//
//   stage (difference of the cumulative rows)   before    after
//   parse (text to syntax tree, tree freed)     4.53 us   4.43 us
//   bind                                        1.99 us   1.80 us
//   plan                                        2.13 us   1.72 us
//   optimise                                    1.21 us   0.58 us
//   the rest of EngineConnection::query         7.04 us   6.52 us
//   whole statement (BM_Query)                  16.9 us   15.05 us
//   cached text (BM_QueryCachedText)            3.1 us    3.5 us (noise)
//
// The rest is the run with its statement path (about the cached text's
// figure: lock, read transaction, operators, result), then the cache's
// insert and the freeing of the entry it evicts (about 1 us: the statement
// and plan trees), the plan's extras (pattern tables, column demand, about
// 0.5 us) and the scans of the text before the parse (lifting, cache key).
// What went: the write-integer lifting made a lifted text and a value map
// for every read before finding it writes nothing; two optimizer rules
// moved every operator of every plan into a new list; the plan list grew
// by reallocation up to the aggregate's insert; expression trees were
// freed through an allocated work list however small; the binder took the
// catalog mutex and built a name set for patterns without unlabelled
// nodes. Parsing (the grammar run is about two thirds of it) is now the
// largest share.
//
// Next round (Release, shared 8-core machine at load 8-20, main and this
// build taking turns, nine runs of five repetitions each, medians of CPU
// time per statement): the whole statement splits as parse 31%, run 21%
// (the cached text's run), plan 9% and optimise 7%, bind 11%, the freeing
// of the evicted entry 6%, the plan's extras 3%, the lifting scan 2%, the
// cache's insert and look-up 2%; from Python the call adds about 5%.
//
//   stage                                       before    after
//   parse                                       5.30 us   4.91 us
//   whole statement (BM_Query)                  16.1 us   16.2 us (noise)
//
// The other stages moved within the noise of the machine (+-0.6 us).
// What went: every parse allocated its token queue (a block of a few KiB,
// which the allocator serves only after sweeping its lists of small
// blocks) and now takes the one the thread's last parse gave back; an
// expression's teardown walked the levels below every node again (a tree's
// size times its depth) and now checks once at the top; a path pattern's
// elements were built into one vector and moved into another.
//
// Instruction counts (callgrind, so the busy machine does not matter): a
// connection's plan cache filled with 10,000 texts, then N and 2N new
// texts, the difference of EngineConnection::query's inclusive count over
// N (less the COPY statements' count, whose worker threads vary from run
// to run). Per new text, from the Python module: 90.4k before, 80.7k
// after. What went: the checks before a plan runs (a variable no input
// names, a write's unnamed target, the placing of reads) each worked out
// the operators' output fields, and now share one working-out (-8.0k with
// the write check no longer walking a plan without such a write); the
// binder's walk for parameters not given is skipped for a text without
// "$" (-0.45k); the plan cache hashes a new key once on insert (-0.1k);
// placing reads copies only the trees that get a position and matches
// "{v}.{k}" without building the name (-0.4k); step fields are copied with
// room for the columns a step adds (-1.0k).
//
// Next round (callgrind, a C++ driver: 20,000 nodes and 100,000 edges
// loaded by COPY, the plan cache filled with 10,000 texts, then 2,000 new
// texts counted inside the loop that runs them; per new text): 83.3k
// before, 81.9k after. By phase before: parse 25.9k (grammar 14.4k,
// builders 11.2k), bind 14.8k, plan 8.3k, optimise 6.5k, the checks after
// it 6.0k, the plan's extras 6.0k, the run 4.0k, freeing the evicted entry
// 4.6k, the cache's insert 1.4k, the scans before the parse 1.4k. What
// went: the cache held every key twice (map and recency list) and copied
// it on insert, and now holds it once in the list node the map's key views
// (insert 1.4k -> 1.0k, and one string less to free per eviction); the
// own-key test and the first look for a write word read the text eight
// bytes at a time (1.4k -> 0.8k); the check for relationship ends carried
// on without them walked the plan twice per relationship and now first
// walks it once for any projection or grouping that carries one (-0.35k).
// Where the rest goes: about 60 allocations per text, each dearer than it
// looks: freeing the evicted entry fills the allocator's free lists, and the
// text's first block over 1 KiB (the bound clauses' list) sweeps them
// (1.3k); std::string's move constructor runs out of line about 130 times
// (2.7k).
//
// Next round (callgrind over the Python module: nt2-style loop of N new
// one-hop count texts on 5,000 nodes, (count at N=500 less N=100) / 400;
// per new text, before -> after): EngineConnection::query 80.3k -> 74.0k;
// bind 16.9k -> 16.2k, plan 8.6k -> 8.1k, optimise 6.8k -> 6.8k, the checks
// after it 11.8k -> 11.8k, the entry's extras 6.3k -> 0.3k, the run 4.3k ->
// 5.4k (it works out the key count's names itself), freeing an entry 8.0k
// -> 6.3k. What went: every new entry derived its pattern tables and column
// demands, which a text run once never reads, and now derives them on its
// second run; reached-table inference built a set of names; a projection
// copied its items for a sort that was not there; the aggregate-name test
// copied the name and compared out of line. speed_table_bench --rows text,
// main and this build back to back: 2.80-3.01 (34.6-38.9 us) -> 2.49 (29.2
// us) at 100k, 2.54-2.66 (35.7-36.4 us) -> 2.37 (30.3 us) at 1M.
