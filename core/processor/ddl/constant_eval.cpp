/*
 * Computes the value of an expression tree by recursion, without any row to read from. Literals
 * are the leaves, lists and maps collect the values of their parts, and function calls evaluate
 * their arguments before looking up and running the function. Whatever cannot be computed becomes
 * Null, so callers cannot tell a failure from a real Null.
 */
#include "core/processor/ddl/constant_eval.h"

#include <optional>

#include "core/function/evaluator/scalar_evaluator.h"

namespace tolv::processor {

Value literal_to_value(const ast::Literal& literal) {
  using L = ast::Literal;
  if (const auto* b = literal.as<L::Bool>()) return Value::boolean(b->value);
  if (const auto* i = literal.as<L::Integer>()) return Value::int64(i->value);
  if (const auto* f = literal.as<L::Float>()) return Value::float64(f->value);
  if (const auto* s = literal.as<L::String>()) return Value::string(s->value);
  return Value::null();
}

Value eval_constant_expression(const ast::Expression& expression, const FunctionRegistryHandle& registry) {
  using E = ast::Expression;
  if (const auto* c = expression.as<E::Constant>()) return literal_to_value(c->literal);
  if (const auto* list = expression.as<E::List>()) {
    ValueList items;
    items.reserve(list->items.size());
    for (const E& item : list->items) items.push_back(eval_constant_expression(item, registry));
    return Value::list(std::move(items));
  }
  if (const auto* map = expression.as<E::Map>()) {
    ValueMap pairs;
    pairs.reserve(map->entries.size());
    for (const auto& [key, value] : map->entries) {
      // Pairs are appended as written, so a repeated key is not merged at this step.
      pairs.emplace_back(Value::string(key), eval_constant_expression(value, registry));
    }
    return Value::map(std::move(pairs));
  }
  if (const auto* call = expression.as<E::FunctionCall>()) {
    ValueList args;
    args.reserve(call->args.size());
    for (const E& arg : call->args) {
      args.push_back(eval_constant_expression(arg, registry));
      // Stops at the first Null: in f(1, NULL, g(2)) the call g(2) is never evaluated.
      if (args.back().is_null()) return Value::null();
    }
    if (!registry) return Value::null();
    std::optional<ScalarFunction> function;
    {
      // Nested calls among the arguments have finished by now. Taking the lock before the argument
      // loop would make the recursion lock the same mutex again on this thread.
      std::lock_guard lock(registry->mutex);
      if (const ScalarFunction* found = registry->registry.get_scalar(call->name)) function = *found;
    }
    if (!function) return Value::null();
    auto result = evaluate_scalar_function(*function, args);
    return result ? std::move(*result) : Value::null();
  }
  return Value::null();
}

}  // namespace tolv::processor
