#include "core/binder/query/bind_expression.h"

#include <fmt/format.h>

#include <mutex>

#include "core/binder/aggregate_names.h"
#include "core/binder/query/bind_clauses.h"
#include "core/common/text/unicode.h"
#include "core/parser/ast/query_walk.h"

namespace tolv::binder {

namespace {

struct TypeInfo {
  LogicalType type = LogicalType::Any;
  bool constant = false;
};

using Result = std::expected<TypeInfo, BindError>;

// A call's type: its function entry's result type (Any when there is none).
LogicalType call_type(const BindState& state, std::string_view name) {
  const FunctionRegistryHandle& given = state.context().functions;
  const FunctionRegistryHandle& functions = given ? given : builtin_function_registry();
  std::lock_guard lock(functions->mutex);
  return functions->registry.call_result_type(name);
}

LogicalType literal_type(const ast::Literal& literal) {
  using L = ast::Literal;
  if (literal.is<L::Bool>()) return LogicalType::Bool;
  if (literal.is<L::Integer>()) return LogicalType::Int64;
  if (literal.is<L::Float>()) return LogicalType::Double;
  if (literal.is<L::String>()) return LogicalType::String;
  return LogicalType::Any;
}

// Pushes a plain entry for the duration of one nested binding.
class ScopedVariable {
 public:
  ScopedVariable(Scope& scope, const std::string& name) : scope_(scope) { scope_.push_back(ScopeEntry::value(name)); }
  ~ScopedVariable() { scope_.pop_back(); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  Scope& scope_;
};

class ExpressionTyper {
 public:
  ExpressionTyper(BindState& state, Scope& scope) : state_(state), scope_(scope) {}

  Result type_of(const ast::Expression& e) {
    using E = ast::Expression;
    return std::visit(
        [&](const auto& node) -> Result {
          using T = std::decay_t<decltype(node)>;
          if constexpr (std::is_same_v<T, E::Constant>) {
            return TypeInfo{literal_type(node.literal), true};
          } else if constexpr (std::is_same_v<T, E::Variable>) {
            return variable(node.name);
          } else if constexpr (std::is_same_v<T, E::Parameter>) {
            const auto& types = state_.context().parameter_types;
            if (const auto it = types.find(node.name); it != types.end()) {
              return TypeInfo{it->second.type, it->second.constant};
            }
            return TypeInfo{};
          } else if constexpr (std::is_same_v<T, E::Star>) {
            return TypeInfo{};
          } else if constexpr (std::is_same_v<T, E::PropertyAccess>) {
            return property(node);
          } else if constexpr (std::is_same_v<T, E::FunctionCall>) {
            // Every aggregate reads one argument: a second (a separator, a
            // fraction) would be ignored, so it is refused.
            if (is_aggregate_name(node.name) && node.args.size() > 1) {
              return std::unexpected(BindError::message(fmt::format(
                  "Function '{}' takes at most 1 argument, got {}", node.name, node.args.size())));
            }
            if (auto r = all_of(node.args); !r) return std::unexpected(std::move(r.error()));
            return TypeInfo{call_type(state_, node.name), false};
          } else if constexpr (std::is_same_v<T, E::BinaryOp>) {
            return binary(node);
          } else if constexpr (std::is_same_v<T, E::UnaryOp>) {
            auto operand = type_of(*node.operand);
            if (!operand) return operand;
            const LogicalType type = node.op == ast::UnaryOperator::Negate ? operand->type : LogicalType::Bool;
            return TypeInfo{type, operand->constant};
          } else if constexpr (std::is_same_v<T, E::List>) {
            if (auto r = all_of(node.items); !r) return std::unexpected(std::move(r.error()));
            return TypeInfo{LogicalType::List, false};
          } else if constexpr (std::is_same_v<T, E::Map>) {
            for (const auto& [key, value] : node.entries) {
              if (auto r = type_of(value); !r) return r;
            }
            return TypeInfo{LogicalType::Map, false};
          } else if constexpr (std::is_same_v<T, E::ExistsSubquery>) {
            auto bound = bind_clauses(state_, node.query->clauses, scope_);
            if (!bound) return std::unexpected(std::move(bound.error()));
            return TypeInfo{LogicalType::Bool, false};
          } else if constexpr (std::is_same_v<T, E::Case>) {
            return case_type(*node.expr);
          } else if constexpr (std::is_same_v<T, E::ListPredicate>) {
            if (auto r = type_of(*node.list); !r) return r;
            ScopedVariable var(scope_, node.var_name);
            if (auto r = type_of(*node.predicate); !r) return r;
            return TypeInfo{LogicalType::Bool, false};
          } else {
            static_assert(std::is_same_v<T, E::Lambda>);
            ScopedVariable var(scope_, node.var_name);
            if (auto r = type_of(*node.body); !r) return r;
            return TypeInfo{};
          }
        },
        e.kind);
  }

 private:
  std::expected<void, BindError> all_of(const std::vector<ast::Expression>& items) {
    for (const ast::Expression& item : items) {
      if (auto r = type_of(item); !r) return std::unexpected(std::move(r.error()));
    }
    return {};
  }

  Result variable(const std::string& name) {
    if (const ScopeEntry* entry = find_in_scope(scope_, name)) return TypeInfo{entry->reference_type(), false};
    if (name == "*" || to_upper_full(name) == "COUNT") return TypeInfo{LogicalType::Int64, false};
    SharedCatalog& shared = state_.shared();
    std::lock_guard lock(shared.mutex);
    const CatalogEntry* entry = shared.catalog.get_entry(name);
    if (entry == nullptr) return std::unexpected(BindError::message(fmt::format("Variable '{}' not in scope", name)));
    const bool node = entry->kind() == CatalogEntryKind::NodeTable;
    return TypeInfo{node ? LogicalType::Node : LogicalType::Rel, false};
  }

  Result property(const ast::Expression::PropertyAccess& access) {
    auto object = type_of(*access.object);
    if (!object) return object;
    const auto* var = access.object->as<ast::Expression::Variable>();
    if (var == nullptr) return TypeInfo{};
    const ScopeEntry* entry = find_in_scope(scope_, var->name);
    if (entry == nullptr) return TypeInfo{object->type, false};
    if (!entry->table_name) return TypeInfo{};
    SharedCatalog& shared = state_.shared();
    std::lock_guard lock(shared.mutex);
    const auto type = shared.catalog.column_type(*entry->table_name, access.key);
    if (!type) {
      return std::unexpected(
          BindError::message(fmt::format("Property '{}' not found on table '{}'", access.key, *entry->table_name)));
    }
    return TypeInfo{*type, false};
  }

  Result binary(const ast::Expression::BinaryOp& op) {
    auto left = type_of(*op.left);
    if (!left) return left;
    auto right = type_of(*op.right);
    if (!right) return right;
    const bool constant = left->constant && right->constant;
    using B = ast::BinaryOperator;
    switch (op.op) {
      case B::Add:
      case B::Subtract:
      case B::Multiply:
      case B::Divide:
      case B::Modulo: {
        const bool dbl = left->type == LogicalType::Double || right->type == LogicalType::Double;
        return TypeInfo{dbl ? LogicalType::Double : LogicalType::Int64, constant};
      }
      case B::Concat:
        return TypeInfo{LogicalType::String, constant};
      default:
        return TypeInfo{LogicalType::Bool, constant};
    }
  }

  Result case_type(const ast::CaseExpr& c) {
    if (c.subject) {
      if (auto r = type_of(**c.subject); !r) return r;
    }
    std::optional<LogicalType> chosen;
    for (const ast::CaseAlternative& alt : c.alternatives) {
      if (auto r = type_of(alt.when); !r) return r;
      auto then = type_of(alt.then);
      if (!then) return then;
      if (!chosen && then->type != LogicalType::Any) chosen = then->type;
    }
    if (c.else_expr) {
      auto otherwise = type_of(**c.else_expr);
      if (!otherwise) return otherwise;
      if (!chosen) chosen = otherwise->type;
    }
    return TypeInfo{chosen.value_or(LogicalType::Any), false};
  }

  BindState& state_;
  Scope& scope_;
};

// An EXISTS body names outer variables without their labels; each such
// pattern element takes the table its variable was bound with, so that the
// subquery runner can plan the body on its own and match its rows back to
// the enclosing rows by node or relationship identity. So do the bodies of
// EXISTS inside the body, whose outer variables the runner binds for them.
void label_outer_variables(ast::Expression& e, const Scope& scope) {
  auto* exists = e.as<ast::Expression::ExistsSubquery>();
  if (exists == nullptr) {
    ast::for_each_child(e, [&](ast::Expression& child) { label_outer_variables(child, scope); });
    return;
  }
  for (ast::Clause& clause : exists->query->clauses) {
    ast::for_each_clause_expression(clause, [&](ast::Expression& inner) { label_outer_variables(inner, scope); });
  }
  const auto label = [&](const std::optional<std::string>& variable, std::vector<std::string>& labels,
                         VariableKind kind) {
    if (!variable || !labels.empty()) return;
    const ScopeEntry* entry = find_in_scope(scope, *variable);
    if (entry != nullptr && entry->kind == kind && entry->table_name) labels.push_back(*entry->table_name);
  };
  for (ast::Clause& clause : exists->query->clauses) {
    ast::for_each_pattern(clause, [&](ast::Pattern& p) {
      if (p.node) label(p.node->variable, p.node->labels, VariableKind::Node);
      if (p.edge) label(p.edge->variable, p.edge->labels, VariableKind::Rel);
    });
  }
}

}  // namespace

std::expected<BoundExpression, BindError> bind_expression(BindState& state, ast::Expression expression,
                                                          Scope& scope) {
  auto info = ExpressionTyper(state, scope).type_of(expression);
  if (!info) return std::unexpected(std::move(info.error()));
  label_outer_variables(expression, scope);
  return BoundExpression{std::move(expression), info->type, info->constant, std::nullopt, std::nullopt};
}

}  // namespace tolv::binder
