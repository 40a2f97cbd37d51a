// Read operators end to end (parse, bind, plan, optimise, execute_plan) over
// generated tables, the same data `read_ops_bench.py` loads into SQLite and
// DuckDB:
//   Person(id INT64 PK, age INT64, city INT64, score DOUBLE): 1,000,000 rows,
//     age = (i * 7919) % 80 + 18, city = (i * 31) % 1000, score = (i % 1000) / 10
//   Link(id INT64 PK, src INT64, dst INT64): 200,000 rows, src = i % 50,000,
//     dst = (i * 7) % 50,000
// Queries: a filtered scan, group-by aggregations (1000 and 100,000 groups),
// a 2-hop join count (links joined on dst = src through a hash join), and a
// join of Person with itself on its unique id.
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "core/binder/bind_statement.h"
#include "core/common/task_system.h"
#include "core/optimizer/optimizer.h"
#include "core/parser/parse_query.h"
#include "core/planner/statement_planner.h"
#include "core/processor/plan_executor.h"
#include "core/storage/catalog_tables.h"

namespace tolv::processor {
namespace {

constexpr int64_t kPersons = 1'000'000;
constexpr int64_t kLinks = 200'000;
constexpr int64_t kLinkNodes = 50'000;

CatalogColumn col(std::string name, LogicalType type, bool pk = false) {
  CatalogColumn c;
  c.name = std::move(name);
  c.logical_type = type;
  c.is_primary_key = pk;
  return c;
}

struct Fixture {
  std::shared_ptr<SharedCatalog> catalog = std::make_shared<SharedCatalog>();
  std::shared_ptr<TableRegistry> registry = std::make_shared<TableRegistry>();
  std::shared_ptr<WorkerPool> pool = std::make_shared<WorkerPool>(4);
  FunctionRegistryHandle functions = make_function_registry();

  Fixture() {
    Catalog& c = catalog->catalog;
    c.create_node_table("Person", {col("id", LogicalType::Int64, true), col("age", LogicalType::Int64),
                                   col("city", LogicalType::Int64), col("score", LogicalType::Double)});
    c.create_node_table("Link", {col("id", LogicalType::Int64, true), col("src", LogicalType::Int64),
                                 col("dst", LogicalType::Int64)});
    register_catalog_tables(c, *registry);
    {
      auto t = registry->node_table_by_name_mut("Person");
      std::vector<std::vector<Value>> rows;
      rows.reserve(kPersons);
      for (int64_t i = 0; i < kPersons; ++i) {
        rows.push_back({Value::int64(i), Value::int64((i * 7919) % 80 + 18), Value::int64((i * 31) % 1000),
                        Value::float64(static_cast<double>(i % 1000) / 10.0)});
      }
      (void)(*t)->insert_rows(rows, false, 0);
    }
    {
      auto t = registry->node_table_by_name_mut("Link");
      std::vector<std::vector<Value>> rows;
      for (int64_t i = 0; i < kLinks; ++i) {
        rows.push_back({Value::int64(i), Value::int64(i % kLinkNodes), Value::int64((i * 7) % kLinkNodes)});
      }
      (void)(*t)->insert_rows(rows, false, 0);
    }
  }

  planner::LogicalPlan plan(const std::string& text) {
    binder::BinderContext context{catalog};
    auto bound = binder::bind_statement(context, *parser::parse_query(text));
    optimizer::Optimizer o(std::make_shared<TableStatistics>(), {});
    return o.optimize(*planner::plan_statement(*bound));
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void run(benchmark::State& state, const std::string& text, bool parallel = true) {
  Fixture& f = fixture();
  const auto plan = f.plan(text);
  for (auto _ : state) {
    ExecutionContext context(f.functions, f.registry, nullptr);
    if (parallel) context.worker_pool = f.pool;
    auto result = execute_plan(context, plan);
    if (!result) state.SkipWithError(result.error().to_string().c_str());
    benchmark::DoNotOptimize(result);
  }
}

void BM_FilteredScan(benchmark::State& state) {
  run(state, "MATCH (p:Person) WHERE p.age > 90 RETURN count(*)");
}
void BM_GroupBy(benchmark::State& state) {
  run(state, "MATCH (p:Person) RETURN p.city, count(*), avg(p.score), max(p.age)");
}
// 100,000 groups over the same rows (a computed key).
void BM_GroupByManyGroups(benchmark::State& state) {
  run(state, "MATCH (p:Person) RETURN p.id % 100000 AS g, count(*), avg(p.score), max(p.age)");
}
// The 1000-group aggregation on the statement's thread.
void BM_GroupBySequential(benchmark::State& state) {
  run(state, "MATCH (p:Person) RETURN p.city, count(*), avg(p.score), max(p.age)", false);
}
void BM_GroupByManyGroupsSequential(benchmark::State& state) {
  run(state, "MATCH (p:Person) RETURN p.id % 100000 AS g, count(*), avg(p.score), max(p.age)", false);
}
void BM_TwoHopJoinCount(benchmark::State& state) {
  run(state, "MATCH (a:Link) WITH a.dst AS mid MATCH (b:Link) WHERE b.src = mid RETURN count(*)");
}

// The same join with the build on the statement's thread.
void BM_TwoHopJoinCountSequentialBuild(benchmark::State& state) {
  run(state, "MATCH (a:Link) WITH a.dst AS mid MATCH (b:Link) WHERE b.src = mid RETURN count(*)", false);
}

// A join on unique keys (1,000,000 build rows, every key distinct): the
// join table grows to the build side's size.
void BM_UniqueKeyJoinCount(benchmark::State& state) {
  run(state, "MATCH (a:Person) WITH a.id AS k MATCH (b:Person) WHERE b.id = k RETURN count(*)");
}

BENCHMARK(BM_FilteredScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupBy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupBySequential)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupByManyGroups)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupByManyGroupsSequential)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwoHopJoinCount)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwoHopJoinCountSequentialBuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UniqueKeyJoinCount)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tolv::processor
