#include "core/binder/query/bind_expression.h"

#include <fmt/format.h>

#include <array>
#include <mutex>

#include "core/binder/aggregate_names.h"
#include "core/binder/query/bind_clauses.h"
#include "core/common/text/unicode.h"
#include "core/function/arithmetic/arithmetic_functions.h"
#include "core/parser/ast/clause.h"
#include "core/parser/ast/literal_value.h"
#include "core/parser/ast/query_walk.h"

namespace tolv::binder {

namespace {

using Result = std::expected<BoundExpr, BindError>;

LogicalType literal_type(const ast::Literal& literal) {
  using L = ast::Literal;
  if (literal.is<L::Bool>()) return LogicalType::Bool;
  if (literal.is<L::Integer>()) return LogicalType::Int64;
  if (literal.is<L::Float>()) return LogicalType::Double;
  if (literal.is<L::String>()) return LogicalType::String;
  return LogicalType::Any;
}

BoundExpr node(BoundExpr::Kind kind, LogicalType type, bool constant = false) {
  return BoundExpr{std::move(kind), {}, type, constant};
}

// The built-ins that compute the operators, looked up once: the built-in
// registry never changes.
struct OperatorEntries {
  std::array<std::optional<ScalarFunction>, 21> binary;
  std::optional<ScalarFunction> not_entry;
  std::optional<ScalarFunction> negate_entry;
};

const OperatorEntries& operator_entries() {
  static const OperatorEntries entries = [] {
    OperatorEntries out;
    const FunctionRegistryHandle& builtins = builtin_function_registry();
    std::lock_guard lock(builtins->mutex);
    for (std::size_t i = 0; i < out.binary.size(); ++i) {
      const std::string_view name = ast::scalar_function_name(static_cast<ast::BinaryOperator>(i));
      if (name.empty()) continue;
      if (const ScalarFunction* entry = builtins->registry.get_scalar(name)) out.binary[i] = *entry;
    }
    if (const ScalarFunction* entry = builtins->registry.get_scalar("NOT")) out.not_entry = *entry;
    out.negate_entry = ScalarFunction::builtin(FunctionCategory::Arithmetic,
                                               static_cast<std::uint8_t>(ArithmeticFunction::Negate));
    return out;
  }();
  return entries;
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

// Checks and types an expression and builds its bound tree in one walk.
class ExpressionBinder {
 public:
  ExpressionBinder(BindState& state, Scope& scope) : state_(state), scope_(scope) {}

  Result bind(const ast::Expression& e) {
    using E = ast::Expression;
    return std::visit(
        [&](const auto& n) -> Result {
          using T = std::decay_t<decltype(n)>;
          if constexpr (std::is_same_v<T, E::Constant>) {
            return node(BoundExpr::Constant{ast::literal_value(n.literal)}, literal_type(n.literal), true);
          } else if constexpr (std::is_same_v<T, E::Variable>) {
            return variable(n.name);
          } else if constexpr (std::is_same_v<T, E::Parameter>) {
            BoundExpr out = node(BoundExpr::Parameter{n.name, state_.parameter_slot(n.name)}, LogicalType::Any);
            const auto& types = state_.context().parameter_types;
            if (const auto it = types.find(n.name); it != types.end()) {
              out.type = it->second.type;
              out.constant = it->second.constant;
            }
            return out;
          } else if constexpr (std::is_same_v<T, E::Star>) {
            return node(BoundExpr::Star{}, LogicalType::Any);
          } else if constexpr (std::is_same_v<T, E::PropertyAccess>) {
            return property(n);
          } else if constexpr (std::is_same_v<T, E::FunctionCall>) {
            // Every aggregate reads one argument: a second (a separator, a
            // fraction) would be ignored, so it is refused.
            if (is_aggregate_name(n.name) && n.args.size() > 1) {
              return std::unexpected(BindError::message(
                  fmt::format("Function '{}' takes at most 1 argument, got {}", n.name, n.args.size())));
            }
            BoundExpr out = node(BoundExpr::FunctionCall{n.name, std::nullopt, std::nullopt}, LogicalType::Any);
            if (auto r = all_of(n.args, out.children); !r) return std::unexpected(std::move(r.error()));
            resolve_call(std::get<BoundExpr::FunctionCall>(out.kind), out.type);
            return out;
          } else if constexpr (std::is_same_v<T, E::BinaryOp>) {
            return binary(n);
          } else if constexpr (std::is_same_v<T, E::UnaryOp>) {
            auto operand = bind(*n.operand);
            if (!operand) return operand;
            const LogicalType type = n.op == ast::UnaryOperator::Negate ? operand->type : LogicalType::Bool;
            const OperatorEntries& entries = operator_entries();
            std::optional<ScalarFunction> function;
            if (n.op == ast::UnaryOperator::Not) function = entries.not_entry;
            if (n.op == ast::UnaryOperator::Negate) function = entries.negate_entry;
            BoundExpr out = node(BoundExpr::UnaryOp{n.op, std::move(function)}, type, operand->constant);
            out.children.push_back(std::move(*operand));
            return out;
          } else if constexpr (std::is_same_v<T, E::List>) {
            BoundExpr out = node(BoundExpr::List{}, LogicalType::List);
            if (auto r = all_of(n.items, out.children); !r) return std::unexpected(std::move(r.error()));
            return out;
          } else if constexpr (std::is_same_v<T, E::Map>) {
            BoundExpr::Map map;
            map.keys.reserve(n.entries.size());
            BoundExpr out = node(BoundExpr::Map{}, LogicalType::Map);
            out.children.reserve(n.entries.size());
            for (const auto& [key, value] : n.entries) {
              auto bound = bind(value);
              if (!bound) return bound;
              map.keys.push_back(key);
              out.children.push_back(std::move(*bound));
            }
            out.kind = std::move(map);
            return out;
          } else if constexpr (std::is_same_v<T, E::ExistsSubquery>) {
            auto bound = bind_clauses(state_, n.query->clauses, scope_);
            if (!bound) return std::unexpected(std::move(bound.error()));
            return node(BoundExpr::Exists{std::make_shared<const ast::Query>(*n.query)}, LogicalType::Bool);
          } else if constexpr (std::is_same_v<T, E::Case>) {
            return case_of(*n.expr);
          } else if constexpr (std::is_same_v<T, E::ListPredicate>) {
            BoundExpr out = node(BoundExpr::ListPredicate{n.quantifier, n.var_name}, LogicalType::Bool);
            out.children.reserve(2);
            auto list = bind(*n.list);
            if (!list) return list;
            out.children.push_back(std::move(*list));
            ScopedVariable var(scope_, n.var_name);
            auto predicate = bind(*n.predicate);
            if (!predicate) return predicate;
            out.children.push_back(std::move(*predicate));
            return out;
          } else {
            static_assert(std::is_same_v<T, E::Lambda>);
            ScopedVariable var(scope_, n.var_name);
            auto body = bind(*n.body);
            if (!body) return body;
            BoundExpr out = node(BoundExpr::Lambda{n.var_name}, LogicalType::Any);
            out.children.push_back(std::move(*body));
            return out;
          }
        },
        e.kind);
  }

 private:
  std::expected<void, BindError> all_of(const std::vector<ast::Expression>& items, std::vector<BoundExpr>& out) {
    out.reserve(items.size());
    for (const ast::Expression& item : items) {
      auto bound = bind(item);
      if (!bound) return std::unexpected(std::move(bound.error()));
      out.push_back(std::move(*bound));
    }
    return {};
  }

  // The call's entry and type: an aggregate's under its upper-cased name,
  // else the scalar function's (Any and no entry when no function has the
  // name).
  void resolve_call(BoundExpr::FunctionCall& call, LogicalType& type) {
    const FunctionRegistryHandle& given = state_.context().functions;
    const FunctionRegistryHandle& functions = given ? given : builtin_function_registry();
    std::lock_guard lock(functions->mutex);
    const FunctionRegistry& registry = functions->registry;
    const auto& aggregates = registry.aggregate_functions();
    if (const auto it = aggregates.find(function_key(to_upper_full(call.name))); it != aggregates.end()) {
      call.aggregate = it->second;
      type = it->second.result_type;
      return;
    }
    type = registry.call_result_type(call.name);
    if (const ScalarFunction* entry = registry.get_scalar(call.name)) call.scalar = *entry;
  }

  Result variable(const std::string& name) {
    if (const ScopeEntry* entry = find_in_scope(scope_, name)) {
      return node(BoundExpr::ColumnRef{name, entry->kind}, entry->reference_type());
    }
    if (name == "*" || to_upper_full(name) == "COUNT") return node(BoundExpr::ColumnRef{name}, LogicalType::Int64);
    SharedCatalog& shared = state_.shared();
    std::lock_guard lock(shared.mutex);
    const CatalogEntry* entry = shared.catalog.get_entry(name);
    if (entry == nullptr) return std::unexpected(BindError::message(fmt::format("Variable '{}' not in scope", name)));
    const bool is_node = entry->kind() == CatalogEntryKind::NodeTable;
    return node(BoundExpr::ColumnRef{name}, is_node ? LogicalType::Node : LogicalType::Rel);
  }

  Result property(const ast::Expression::PropertyAccess& access) {
    auto object = bind(*access.object);
    if (!object) return object;
    BoundExpr out = node(BoundExpr::PropertyRef{access.key}, LogicalType::Any);
    const auto* var = access.object->as<ast::Expression::Variable>();
    const ScopeEntry* entry = var != nullptr ? find_in_scope(scope_, var->name) : nullptr;
    if (var != nullptr && entry == nullptr) out.type = object->type;
    out.children.push_back(std::move(*object));
    if (entry == nullptr || !entry->table_name) return out;
    SharedCatalog& shared = state_.shared();
    std::lock_guard lock(shared.mutex);
    const CatalogEntry* table = shared.catalog.get_entry(*entry->table_name);
    const std::vector<CatalogColumn>* columns = table != nullptr ? table->columns() : nullptr;
    if (columns != nullptr) {
      for (std::size_t i = 0; i < columns->size(); ++i) {
        if ((*columns)[i].name != access.key) continue;
        auto& ref = std::get<BoundExpr::PropertyRef>(out.kind);
        ref.table_id = entry->table_id;
        ref.column_id = i;
        out.type = (*columns)[i].logical_type;
        return out;
      }
    }
    return std::unexpected(
        BindError::message(fmt::format("Property '{}' not found on table '{}'", access.key, *entry->table_name)));
  }

  Result binary(const ast::Expression::BinaryOp& op) {
    auto left = bind(*op.left);
    if (!left) return left;
    auto right = bind(*op.right);
    if (!right) return right;
    const bool constant = left->constant && right->constant;
    LogicalType type = LogicalType::Bool;
    using B = ast::BinaryOperator;
    switch (op.op) {
      case B::Add:
      case B::Subtract:
      case B::Multiply:
      case B::Divide:
      case B::Modulo:
        type = left->type == LogicalType::Double || right->type == LogicalType::Double ? LogicalType::Double
                                                                                       : LogicalType::Int64;
        break;
      case B::Concat:
        type = LogicalType::String;
        break;
      default:
        break;
    }
    BoundExpr out =
        node(BoundExpr::BinaryOp{op.op, operator_entries().binary[static_cast<std::size_t>(op.op)]}, type, constant);
    out.children.reserve(2);
    out.children.push_back(std::move(*left));
    out.children.push_back(std::move(*right));
    return out;
  }

  Result case_of(const ast::CaseExpr& c) {
    BoundExpr out = node(BoundExpr::Case{c.subject.has_value(), c.else_expr.has_value()}, LogicalType::Any);
    out.children.reserve(2 * c.alternatives.size() + (c.subject ? 1 : 0) + (c.else_expr ? 1 : 0));
    if (c.subject) {
      auto subject = bind(**c.subject);
      if (!subject) return subject;
      out.children.push_back(std::move(*subject));
    }
    std::optional<LogicalType> chosen;
    for (const ast::CaseAlternative& alt : c.alternatives) {
      auto when = bind(alt.when);
      if (!when) return when;
      out.children.push_back(std::move(*when));
      auto then = bind(alt.then);
      if (!then) return then;
      if (!chosen && then->type != LogicalType::Any) chosen = then->type;
      out.children.push_back(std::move(*then));
    }
    if (c.else_expr) {
      auto otherwise = bind(**c.else_expr);
      if (!otherwise) return otherwise;
      if (!chosen) chosen = otherwise->type;
      out.children.push_back(std::move(*otherwise));
    }
    out.type = chosen.value_or(LogicalType::Any);
    return out;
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
  // Outer variables are labelled first, so that an EXISTS node of the
  // bound tree holds the body as the expression keeps it.
  label_outer_variables(expression, scope);
  auto bound = ExpressionBinder(state, scope).bind(expression);
  if (!bound) return std::unexpected(std::move(bound.error()));
  const LogicalType type = bound->type;
  const bool constant = bound->constant;
  return BoundExpression{std::move(expression), type, constant, std::nullopt, std::nullopt,
                         std::make_shared<const BoundExpr>(std::move(*bound))};
}

BoundExprHandle bound_reference(const ScopeEntry& entry) {
  return std::make_shared<const BoundExpr>(
      BoundExpr{BoundExpr::ColumnRef{entry.name, entry.kind}, {}, entry.reference_type(), false});
}

BoundExprHandle bound_and(const BoundExprHandle& left, const BoundExprHandle& right) {
  if (!left || !right) return nullptr;
  BoundExpr out = node(BoundExpr::BinaryOp{ast::BinaryOperator::And,
                                           operator_entries().binary[static_cast<std::size_t>(ast::BinaryOperator::And)]},
                       LogicalType::Bool);
  out.children.reserve(2);
  out.children.push_back(*left);
  out.children.push_back(*right);
  return std::make_shared<const BoundExpr>(std::move(out));
}

}  // namespace tolv::binder
