// WHERE x > 500000 AND y < 0.5 RETURN x * 2 + 1, y over 1,000,000 rows in
// chunks of 2048, through the executor's Filter and Projection, against the
// same work written directly with Arrow compute kernels in this binary
// (the floor the executor's column path can reach). A third run computes
// the same projection through the row path (x % 3, which has no kernel)
// to show what boxing every value costs.
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <benchmark/benchmark.h>

#include "core/binder/query/bind_expression.h"
#include "core/common/columnar/arrow_runtime.h"
#include "core/processor/mapper/map_projection.h"
#include "core/processor/value_column.h"

namespace tolv::processor {
namespace {

// Times a filter followed by a projection over the same 489 chunks. input_chunks makes the data,
// filter_condition the predicate, and run sends the chunks through map_projection twice: first
// with the filter, then with the projection on what the filter kept. The two executor benchmarks
// differ only in the expression they hand to run, so the gap between them is the cost of that
// expression. The Arrow reference uses neither operators nor bound expressions and calls kernels
// on the chunks' columns itself.
constexpr int64_t kRows = 1'000'000;
constexpr int64_t kChunkRows = 2048;


std::vector<DataChunk> input_chunks() {
  std::vector<DataChunk> chunks;
  for (int64_t start = 0; start < kRows; start += kChunkRows) {
    // The last chunk is shorter: 1,000,000 = 488 * 2048 + 576, so n is 576 there.
    const int64_t n = std::min(kChunkRows, kRows - start);
    arrow::Int64Builder xs;
    arrow::DoubleBuilder ys;
    // 7919 shares no factor with 1,000,000, so x takes each value from 0 to 999,999 once, in
    // scattered order, while y repeats 0.000 to 0.999 every 1,000 rows. Row 200 gets x = 1,583,800
    // % 1,000,000 = 583,800 and y = 0.2 and passes the filter; 249,999 rows do, about a quarter.
    for (int64_t i = 0; i < n; ++i) {
      (void)xs.Append((start + i) * 7919 % kRows);
      (void)ys.Append(static_cast<double>((start + i) % 1000) / 1000.0);
    }
    DataChunk chunk({*xs.Finish(), *ys.Finish()}, {PhysicalType::Int64, PhysicalType::Double});
    // The bound expressions refer to columns by name, so these must stay equal to the names in the
    // ColumnRef nodes.
    chunk.set_field_names({"x", "y"});
    chunks.push_back(std::move(chunk));
  }
  return chunks;
}


// `x > 500000 AND y < 0.5` as binding makes it.
binder::BoundExprHandle filter_condition() {
  using BE = binder::BoundExpr;
  using B = ast::BinaryOperator;
  // Operand order carries the meaning: column left, constant right, so GreaterThan reads as x >
  // 500000. The type given for the constant matches its column, Int64 for x and Double for y.
  const auto compare = [](B op, const char* name, Value constant, LogicalType type) {
    BE::Children operands;
    operands.push_back(BE(BE::ColumnRef{name}));
    operands.push_back(BE(BE::Constant{std::move(constant)}, {}, type, true));
    return BE(BE::BinaryOp{op, binder::operator_function(op)}, std::move(operands), LogicalType::Bool);
  };
  BE::Children sides;
  sides.push_back(compare(B::GreaterThan, "x", Value::int64(500000), LogicalType::Int64));
  sides.push_back(compare(B::LessThan, "y", Value::float64(0.5), LogicalType::Double));
  return std::make_shared<const BE>(BE::BinaryOp{B::And, binder::operator_function(B::And)}, std::move(sides),
                                    LogicalType::Bool);
}

void run(benchmark::State& state, const binder::BoundExprHandle& projected) {
  auto chunks = input_chunks();
  ExecutionContext context(make_function_registry(), nullptr, nullptr);
  planner::LogicalFilter filter{filter_condition(), {}, 0};
  using BE = binder::BoundExpr;
  planner::LogicalProjection projection{
      {planner::ProjectionItem{LogicalType::Int64, false, "a", std::nullopt, projected},
       planner::ProjectionItem{LogicalType::Double, false, std::nullopt, "y",
                               std::make_shared<const BE>(BE::ColumnRef{"y"})}},
      {}, 0};
  for (auto _ : state) {
    OperatorContext fc(context);
    // chunks is reused, so each iteration filters the same input, whereas the filtered chunks have
    // no later reader and are moved into the projection. Each operator gets a new OperatorContext
    // over the one shared context.
    auto filtered = map_projection(filter, chunks, fc);
    OperatorContext pc(context);
    auto projected_chunks = map_projection(projection, std::move(*filtered), pc);
    if (!projected_chunks) state.SkipWithError(projected_chunks.error().to_string().c_str());
    benchmark::DoNotOptimize(projected_chunks);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// `op` over the column x and an integer constant, typed Int64.
binder::BoundExpr int64_operation(ast::BinaryOperator op, binder::BoundExpr left, int64_t constant) {
  using BE = binder::BoundExpr;
  // left may itself be an operation, which is how longer expressions nest; the constant is always
  // the right operand.
  BE::Children operands;
  operands.push_back(std::move(left));
  operands.push_back(BE(BE::Constant{Value::int64(constant)}, {}, LogicalType::Int64, true));
  return BE(BE::BinaryOp{op, binder::operator_function(op)}, std::move(operands), LogicalType::Int64);
}

void BM_ExecutorFilterProjection(benchmark::State& state) {
  using B = ast::BinaryOperator;
  using BE = binder::BoundExpr;
  // Built from the inside out: x * 2 becomes the left operand of the addition. The largest result
  // is 999,999 * 2 + 1 = 1,999,999.
  run(state, std::make_shared<const BE>(
                 int64_operation(B::Add, int64_operation(B::Multiply, BE(BE::ColumnRef{"x"}), 2), 1)));
}
BENCHMARK(BM_ExecutorFilterProjection)->Unit(benchmark::kMillisecond);

void BM_ExecutorFilterRowPathProjection(benchmark::State& state) {
  using BE = binder::BoundExpr;
  run(state, std::make_shared<const BE>(int64_operation(ast::BinaryOperator::Modulo, BE(BE::ColumnRef{"x"}), 3)));
}
BENCHMARK(BM_ExecutorFilterRowPathProjection)->Unit(benchmark::kMillisecond);

void BM_ArrowComputeReference(benchmark::State& state) {
  namespace cp = arrow::compute;
  (void)ensure_arrow_compute();
  auto chunks = input_chunks();
  for (auto _ : state) {
    for (const auto& chunk : chunks) {
      auto gt = *cp::CallFunction("greater", {chunk.columns()[0], arrow::MakeScalar(int64_t{500000})});
      auto lt = *cp::CallFunction("less", {chunk.columns()[1], arrow::MakeScalar(0.5)});
      auto mask = *cp::CallFunction("and_kleene", {gt, lt});
      // Filtering precedes the arithmetic, as in run, so the kernels below see only the surviving
      // rows. y needs no arithmetic but is part of the output, so it is filtered too.
      auto xs = *cp::Filter(chunk.columns()[0], mask);
      auto ys = *cp::Filter(chunk.columns()[1], mask);
      // The checked kernels report an overflow as an error instead of wrapping around.
      auto twice = *cp::CallFunction("multiply_checked", {xs, arrow::MakeScalar(int64_t{2})});
      auto plus = *cp::CallFunction("add_checked", {twice, arrow::MakeScalar(int64_t{1})});
      benchmark::DoNotOptimize(plus);
      benchmark::DoNotOptimize(ys);
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ArrowComputeReference)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tolv::processor
