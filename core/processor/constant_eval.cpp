/*
 * Forwards to the processor's constant evaluator, so callers need only the public header, not the
 * expression ones.
 */
#include "core/processor/constant_eval.h"

#include "core/processor/expression/constant_value.h"

namespace tolv {

Value eval_constant(const binder::BoundExpr& expression, const FunctionRegistryHandle& registry) {
  return processor::evaluate_constant(expression, registry);
}

}  // namespace tolv
