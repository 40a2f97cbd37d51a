#include "core/processor/write/property_values.h"

#include "core/processor/write/eval_set_value.h"

namespace tolv::processor::write {

ExecResult<std::vector<std::vector<Value>>> evaluate_for_rows(const FunctionRegistryHandle& registry,
                                                              const std::vector<const ast::Expression*>& expressions,
                                                              const DataChunk& chunk) {
  std::vector<std::vector<Value>> out;
  out.reserve(expressions.size());
  const uint64_t rows = chunk.num_rows();
  for (const ast::Expression* expression : expressions) {
    if (registry) {
      ExpressionEvaluator evaluator{registry, nullptr, nullptr, nullptr, nullptr};
      auto values = evaluate_values(evaluator, *expression, chunk);
      if (!values) return std::unexpected(std::move(values.error()));
      values->resize(rows);  // defensive: one value per counted row
      out.push_back(std::move(*values));
      continue;
    }
    std::vector<Value> values;
    values.reserve(rows);
    for (uint64_t r = 0; r < rows; ++r) values.push_back(eval_set_value(*expression, chunk, r));
    out.push_back(std::move(values));
  }
  return out;
}

}  // namespace tolv::processor::write
