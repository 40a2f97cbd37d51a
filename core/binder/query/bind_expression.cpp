/*
 * Checks and types expressions against a scope, builds their bound trees, and prepares the EXISTS
 * subqueries inside them. `bind_expression` works in a fixed order: it labels outer variables in
 * EXISTS bodies, binds the tree with `ExpressionBinder`, then shapes the bodies and passes the
 * shapes to the bound tree. An EXISTS body goes back through `bind_clauses`, so the two binders
 * call each other, and a flag on the `BindState` keeps the inner rounds from shaping anything. The
 * `shape_exists_in_` functions shape bodies in clauses and patterns directly, without binding the
 * expressions around them. The small functions between them look up operators or join trees that
 * are already bound. The shared catalog and the function registry are read under their mutexes.
 */
#include "core/binder/query/bind_expression.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>

#include "core/binder/aggregate_names.h"
#include "core/binder/query/bind_clauses.h"
#include "core/binder/query/exists_binding.h"
#include "core/binder/query/exists_shape.h"
#include "core/common/text/unicode.h"
#include "core/function/arithmetic/arithmetic_functions.h"
#include "core/parser/ast/clause.h"
#include "core/parser/ast/literal_value.h"
#include "core/parser/ast/query_walk.h"
#include "core/parser/ast/reduce_element.h"

namespace tolv::binder {

namespace {

using Status = std::expected<void, BindError>;

// The text an EXISTS node prints and compares by: its body's parser tree
// as written, outer variables labelled.
std::string written_text(const ast::Query& body) {
  std::string out;
  body.fmt_debug(out);
  return out;
}

LogicalType literal_type(const ast::Literal& literal) {
  using L = ast::Literal;
  if (literal.is<L::Bool>()) return LogicalType::Bool;
  if (literal.is<L::Integer>()) return LogicalType::Int64;
  if (literal.is<L::Float>()) return LogicalType::Double;
  if (literal.is<L::String>()) return LogicalType::String;
  // A literal of another kind leaves its type open, and checks that accept Any let it through.
  return LogicalType::Any;
}

// Does not touch `children`: callers usually fill those first, since a node's type often depends
// on them, and set the node's own data last. A node counts as constant only if the caller says so.
void set(BoundExpr& out, BoundExpr::Kind kind, LogicalType type, bool constant = false) {
  out.kind = std::move(kind);
  out.type = type;
  out.constant = constant;
}

// The built-ins that compute the operators, looked up once: the built-in
// registry never changes, so bound trees point into this table.
struct OperatorEntries {
  // Indexed by the operator's enumerator value, so the size has to stay above the largest one when
  // operators are added.
  std::array<std::optional<ScalarFunction>, 21> binary;
  std::optional<ScalarFunction> not_entry;
  std::optional<ScalarFunction> negate_entry;

  // Null means that no built-in function computes the operator. Otherwise the pointer leads into
  // the static table and can be kept in bound trees.
  const ScalarFunction* of(ast::BinaryOperator op) const {
    const auto& entry = binary[static_cast<std::size_t>(op)];
    return entry ? &*entry : nullptr;
  }
};

const OperatorEntries& operator_entries() {
  // A function-local static is initialised once even when several threads arrive together, so the
  // registry's lock is needed only while the table is being filled.
  static const OperatorEntries entries = [] {
    OperatorEntries out;
    const FunctionRegistryHandle& builtins = builtin_function_registry();
    std::lock_guard lock(builtins->mutex);
    for (std::size_t i = 0; i < out.binary.size(); ++i) {
      const std::string_view name = ast::scalar_function_name(static_cast<ast::BinaryOperator>(i));
      // An operator without a function name keeps an empty entry, and `of` then answers null.
      if (name.empty()) continue;
      // The entry is copied, so pointers handed out later lead into this table and not into the
      // registry.
      if (const ScalarFunction* entry = builtins->registry.get_scalar(name)) out.binary[i] = *entry;
    }
    if (const ScalarFunction* entry = builtins->registry.get_scalar("NOT")) out.not_entry = *entry;
    // Built from its category and function number instead of being looked up by a name, as NOT is.
    out.negate_entry = ScalarFunction::builtin(FunctionCategory::Arithmetic,
                                               static_cast<std::uint8_t>(ArithmeticFunction::Negate));
    return out;
  }();
  return entries;
}

// Pushes a plain entry for the duration of one nested binding.
class ScopedVariable {
 public:
  // The destructor pops whatever entry is last, so everything pushed after this one must be gone
  // by then. Nested objects ensure that by being destroyed in reverse order, on early error
  // returns too.
  ScopedVariable(Scope& scope, const std::string& name) : scope_(scope) { scope_.push_back(ScopeEntry::value(name)); }
  ~ScopedVariable() { scope_.pop_back(); }
  // A copy would pop a second entry that it had not pushed.
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  Scope& scope_;
};

// Checks and types an expression and builds its bound tree in one walk;
// each node is built in place in its parent's (reserved) children.
class ExpressionBinder {
 public:
  // The scope is borrowed and not const, because lambdas and list predicates add their variables
  // to it for a while. It has its former entries again when `bind` returns.
  ExpressionBinder(BindState& state, Scope& scope) : state_(state), scope_(scope) {}

  // Fills `out`, recursing into its children first where the node has any. After an error `out`
  // may be half built and must not be used.
  Status bind(const ast::Expression& e, BoundExpr& out) {
    using E = ast::Expression;
    return std::visit(
        [&](const auto& n) -> Status {
          using T = std::decay_t<decltype(n)>;
          if constexpr (std::is_same_v<T, E::Constant>) {
            set(out, BoundExpr::Constant{ast::literal_value(n.literal)}, literal_type(n.literal), true);
          } else if constexpr (std::is_same_v<T, E::Variable>) {
            return variable(n.name, out);
          } else if constexpr (std::is_same_v<T, E::Parameter>) {
            set(out, BoundExpr::Parameter{n.name, state_.parameter_slot(n.name)}, LogicalType::Any);
            const auto& types = state_.context().parameter_types;
            // Without an entry the parameter remains Any and not constant. If `$p` is known as a
            // constant Int64, then `$p + 1` becomes a constant Int64 as well.
            if (const auto it = types.find(n.name); it != types.end()) {
              out.type = it->second.type;
              out.constant = it->second.constant;
            }
          } else if constexpr (std::is_same_v<T, E::Star>) {
            set(out, BoundExpr::Star{}, LogicalType::Any);
          } else if constexpr (std::is_same_v<T, E::PropertyAccess>) {
            return property(n, out);
          } else if constexpr (std::is_same_v<T, E::FunctionCall>) {
            // Every aggregate reads one argument: a second (a separator, a
            // fraction) would be ignored, so it is refused.
            if (is_aggregate_name(n.name) && n.args.size() > 1) {
              return std::unexpected(BindError::message(
                  fmt::format("Function '{}' takes at most 1 argument, got {}", n.name, n.args.size())));
            }
            if (auto r = arguments(n, out); !r) return r;
            BoundExpr::FunctionCall call{n.name, {}};
            // `call` starts without an entry; `resolve_call` fills it in and returns the type, so
            // it has to run before `call` is moved into the node.
            out.type = resolve_call(call);
            out.kind = std::move(call);
            // A call does not count as constant even when its arguments do, and so neither does an
            // operator applied to it.
            out.constant = false;
          } else if constexpr (std::is_same_v<T, E::BinaryOp>) {
            return binary(n, out);
          } else if constexpr (std::is_same_v<T, E::UnaryOp>) {
            out.children.reserve(1);
            BoundExpr& operand = out.children.emplace_back();
            if (auto r = bind(*n.operand, operand); !r) return r;
            // Negation keeps its operand's type, so a negated Double stays Double; the other unary
            // operators give Bool.
            const LogicalType type = n.op == ast::UnaryOperator::Negate ? operand.type : LogicalType::Bool;
            const OperatorEntries& entries = operator_entries();
            const std::optional<ScalarFunction>* function = nullptr;
            if (n.op == ast::UnaryOperator::Not) function = &entries.not_entry;
            if (n.op == ast::UnaryOperator::Negate) function = &entries.negate_entry;
            // Null in two cases: the operator is neither Not nor Negate, or the table holds no
            // function for it.
            const ScalarFunction* entry = function != nullptr && *function ? &**function : nullptr;
            set(out, BoundExpr::UnaryOp{n.op, entry}, type, operand.constant);
          } else if constexpr (std::is_same_v<T, E::List>) {
            if (auto r = all_of(n.items, out); !r) return r;
            set(out, BoundExpr::List{}, LogicalType::List);
          } else if constexpr (std::is_same_v<T, E::Map>) {
            // `keys` and `children` run in parallel, key i naming child i. Equal keys are not
            // merged here.
            BoundExpr::Map map;
            map.keys.reserve(n.entries.size());
            out.children.reserve(n.entries.size());
            for (const auto& [key, value] : n.entries) {
              if (auto r = bind(value, out.children.emplace_back()); !r) return r;
              map.keys.push_back(key);
            }
            set(out, std::move(map), LogicalType::Map);
          } else if constexpr (std::is_same_v<T, E::ExistsSubquery>) {
            // The earlier value is put back instead of false: after an EXISTS nested in another
            // body, the rest of the outer body is still being checked. It is restored before the
            // error return as well.
            const bool checking = state_.checking_exists_body();
            state_.set_checking_exists_body(true);
            // Binding the body serves to find its errors; the bound clauses are dropped. The
            // clauses and the scope are passed as copies, so neither the expression nor the
            // enclosing scope changes. The node gets the body's text and a null shape, which
            // `take_exists_shapes` fills in later.
            auto bound = bind_clauses(state_, n.query->clauses, scope_);
            state_.set_checking_exists_body(checking);
            if (!bound) return std::unexpected(std::move(bound.error()));
            set(out, BoundExpr::Exists{std::make_shared<const ExistsSubquery>(written_text(*n.query), nullptr)},
                LogicalType::Bool);
          } else if constexpr (std::is_same_v<T, E::Case>) {
            return case_of(*n.expr, out);
          } else if constexpr (std::is_same_v<T, E::ListPredicate>) {
            out.children.reserve(2);
            // The list is bound before the variable is pushed, so it cannot refer to it; the
            // predicate can. Child 0 is the list and child 1 the predicate.
            if (auto r = bind(*n.list, out.children.emplace_back()); !r) return r;
            ScopedVariable var(scope_, n.var_name);
            if (auto r = bind(*n.predicate, out.children.emplace_back()); !r) return r;
            set(out, BoundExpr::ListPredicate{n.quantifier, n.var_name}, LogicalType::Bool);
          } else {
            // Makes the visit complete: a new kind of expression fails to compile until it has a
            // branch of its own.
            static_assert(std::is_same_v<T, E::Lambda>);
            return lambda(n, std::nullopt, out);
          }
          return {};
        },
        e.kind);
  }

 private:
  // A call's arguments. The first lambda of a list_reduce call also sees
  // the element under the name its body gives it (`acc -> acc + x`), as
  // the call binds it beside the accumulator.
  Status arguments(const ast::Expression::FunctionCall& call, BoundExpr& out) {
    if (!ascii_lower_equals(call.name, "list_reduce")) return all_of(call.args, out);
    out.children.reserve(call.args.size());
    bool lambda_seen = false;
    for (const ast::Expression& arg : call.args) {
      const auto* l = arg.as<ast::Expression::Lambda>();
      // Without the extra name, the `x` in `list_reduce(l, acc -> acc + x)` would be looked up
      // like any free variable and usually fail as not in scope. Later lambdas of the call bind in
      // the ordinary way.
      if (l != nullptr && !lambda_seen) {
        lambda_seen = true;
        if (auto r = lambda(*l, ast::reduce_element_name(*l), out.children.emplace_back()); !r) return r;
      } else if (auto r = bind(arg, out.children.emplace_back()); !r) {
        return r;
      }
    }
    return {};
  }

  Status lambda(const ast::Expression::Lambda& n, const std::optional<std::string>& element, BoundExpr& out) {
    ScopedVariable var(scope_, n.var_name);
    // Declared after `var` and so destroyed before it, which makes the pops mirror the pushes. It
    // stays empty when there is no element name, and then nothing is pushed.
    std::optional<ScopedVariable> element_var;
    if (element) element_var.emplace(scope_, *element);
    out.children.reserve(1);
    if (auto r = bind(*n.body, out.children.emplace_back()); !r) return r;
    set(out, BoundExpr::Lambda{n.var_name}, LogicalType::Any);
    return {};
  }

  // `lower` must already be in lower case, as only `name` is folded: "List_Reduce" matches
  // "list_reduce". Bytes outside A to Z are compared as they are, independent of the locale.
  static bool ascii_lower_equals(std::string_view name, std::string_view lower) {
    return name.size() == lower.size() && std::equal(name.begin(), name.end(), lower.begin(), [](char a, char b) {
             return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
           });
  }

  Status all_of(const std::vector<ast::Expression>& items, BoundExpr& out) {
    out.children.reserve(items.size());
    for (const ast::Expression& item : items) {
      if (auto r = bind(item, out.children.emplace_back()); !r) return r;
    }
    return {};
  }

  // The call's entry and type: an aggregate's under its upper-cased name,
  // else the scalar function's (Any and no entry when no function has the
  // name).
  LogicalType resolve_call(BoundExpr::FunctionCall& call) {
    const FunctionRegistryHandle& given = state_.context().functions;
    // A registry supplied by the context replaces the built-in one for this lookup; the two are
    // not searched in turn.
    const FunctionRegistryHandle& functions = given ? given : builtin_function_registry();
    std::lock_guard lock(functions->mutex);
    const FunctionRegistry& registry = functions->registry;
    const auto& aggregates = registry.aggregate_functions();
    // An ASCII name upper-cases byte for byte, so its key needs no case
    // mapping first (the key is lower case either way).
    const bool ascii = std::ranges::all_of(call.name, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    const std::string key = ascii ? function_key(call.name) : function_key(to_upper_full(call.name));
    // Aggregates are tried first, so an aggregate wins over a scalar function of the same name.
    if (const auto it = aggregates.find(key); it != aggregates.end()) {
      call.entry = it->second;
      return it->second.result_type;
    }
    if (const ScalarFunction* entry = registry.get_scalar(call.name)) call.entry = *entry;
    return registry.call_result_type(call.name);
  }

  Status variable(const std::string& name, BoundExpr& out) {
    // The order decides what a name means: first a variable in scope, then the special names, then
    // a table of the catalog. A variable called `count` therefore hides the special name.
    if (const ScopeEntry* entry = find_in_scope(scope_, name)) {
      set(out, BoundExpr::ColumnRef{name, entry->kind}, entry->reference_type());
      return {};
    }
    // `*` and COUNT in any case bind as Int64 columns although no scope entry has them.
    if (name == "*" || to_upper_full(name) == "COUNT") {
      set(out, BoundExpr::ColumnRef{name}, LogicalType::Int64);
      return {};
    }
    SharedCatalog& shared = state_.shared();
    std::lock_guard lock(shared.mutex);
    const CatalogEntry* entry = shared.catalog.get_entry(name);
    if (entry == nullptr) return std::unexpected(BindError::message(fmt::format("Variable '{}' not in scope", name)));
    // A table's name may stand where a variable could. An entry that is not a node table is typed
    // Rel.
    const bool is_node = entry->kind() == CatalogEntryKind::NodeTable;
    set(out, BoundExpr::ColumnRef{name}, is_node ? LogicalType::Node : LogicalType::Rel);
    return {};
  }

  Status property(const ast::Expression::PropertyAccess& access, BoundExpr& out) {
    out.children.reserve(1);
    BoundExpr& object = out.children.emplace_back();
    if (auto r = bind(*access.object, object); !r) return r;
    BoundExpr::PropertyRef ref{access.key};
    LogicalType type = LogicalType::Any;
    const auto* var = access.object->as<ast::Expression::Variable>();
    const ScopeEntry* entry = var != nullptr ? find_in_scope(scope_, var->name) : nullptr;
    if (var != nullptr && entry == nullptr) type = object.type;
    // Only a variable in scope with a table name has its key checked. For a value variable, an
    // unlabelled node or the outer step of `a.b.c` the type stays Any and the reference carries no
    // table or column number.
    if (entry != nullptr && entry->table_name) {
      SharedCatalog& shared = state_.shared();
      std::lock_guard lock(shared.mutex);
      // The entry and its column list belong to the shared catalog, so they are read entirely
      // under the lock.
      const CatalogEntry* table = shared.catalog.get_entry(*entry->table_name);
      const std::vector<CatalogColumn>* columns = table != nullptr ? table->columns() : nullptr;
      const std::size_t count = columns != nullptr ? columns->size() : 0;
      std::size_t i = 0;
      while (i < count && (*columns)[i].name != access.key) ++i;
      // Also true when the table is not found or has no columns, since `count` is then 0. With
      // columns [id, name, age] the key `age` stops at i = 2, which becomes the column number.
      if (i == count) {
        return std::unexpected(
            BindError::message(fmt::format("Property '{}' not found on table '{}'", access.key, *entry->table_name)));
      }
      ref.table_id = entry->table_id;
      ref.column_id = i;
      type = (*columns)[i].logical_type;
    }
    set(out, std::move(ref), type);
    return {};
  }

  Status binary(const ast::Expression::BinaryOp& op, BoundExpr& out) {
    out.children.reserve(2);
    BoundExpr& left = out.children.emplace_back();
    if (auto r = bind(*op.left, left); !r) return r;
    // `left` stays valid: the reserved vector does not grow.
    BoundExpr& right = out.children.emplace_back();
    if (auto r = bind(*op.right, right); !r) return r;
    // An operator is constant only if both sides are; one column or call below it makes the whole
    // node vary.
    const bool constant = left.constant && right.constant;
    // Comparisons and logical operators keep this default. For arithmetic a single Double operand
    // is enough, so `1 + 2.5` is Double, and other pairs give Int64, an operand typed Any
    // included.
    LogicalType type = LogicalType::Bool;
    using B = ast::BinaryOperator;
    switch (op.op) {
      case B::Add:
      case B::Subtract:
      case B::Multiply:
      case B::Divide:
      case B::Modulo:
        type = left.type == LogicalType::Double || right.type == LogicalType::Double ? LogicalType::Double
                                                                                     : LogicalType::Int64;
        break;
      case B::Concat:
        type = LogicalType::String;
        break;
      default:
        break;
    }
    set(out, BoundExpr::BinaryOp{op.op, operator_entries().of(op.op)}, type, constant);
    return {};
  }

  Status case_of(const ast::CaseExpr& c, BoundExpr& out) {
    // The children lie flat: the subject if there is one, then a when and a then for each
    // alternative, then the else. `CASE x WHEN 1 THEN 'a' WHEN 2 THEN 'b' ELSE 'c' END` has 2 * 2
    // + 1 + 1 = 6. The two flags in the node tell readers whether the first and last are present.
    out.children.reserve(2 * c.alternatives.size() + (c.subject ? 1 : 0) + (c.else_expr ? 1 : 0));
    if (c.subject) {
      if (auto r = bind(**c.subject, out.children.emplace_back()); !r) return r;
    }
    std::optional<LogicalType> chosen;
    for (const ast::CaseAlternative& alt : c.alternatives) {
      if (auto r = bind(alt.when, out.children.emplace_back()); !r) return r;
      BoundExpr& then = out.children.emplace_back();
      if (auto r = bind(alt.then, then); !r) return r;
      // The first branch with a known type decides, and the branches are not compared with each
      // other. `THEN $p ... THEN 'b' ELSE 3` with `$p` of unknown type is String.
      if (!chosen && then.type != LogicalType::Any) chosen = then.type;
    }
    if (c.else_expr) {
      BoundExpr& otherwise = out.children.emplace_back();
      if (auto r = bind(**c.else_expr, otherwise); !r) return r;
      // The else counts only if no THEN had a known type.
      if (!chosen) chosen = otherwise.type;
    }
    set(out, BoundExpr::Case{c.subject.has_value(), c.else_expr.has_value()}, chosen.value_or(LogicalType::Any));
    return {};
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
  // Other nodes are only walked through, to reach an EXISTS at any depth.
  if (exists == nullptr) {
    ast::for_each_child(e, [&](ast::Expression& child) { label_outer_variables(child, scope); });
    return;
  }
  for (ast::Clause& clause : exists->query->clauses) {
    ast::for_each_clause_expression(clause, [&](ast::Expression& inner) { label_outer_variables(inner, scope); });
  }
  const auto label = [&](const std::optional<std::string>& variable, std::vector<std::string>& labels,
                         VariableKind kind) {
    // An element with labels of its own keeps them.
    if (!variable || !labels.empty()) return;
    const ScopeEntry* entry = find_in_scope(scope, *variable);
    // The kinds must agree, and a variable bound without a table stays unlabelled. After `MATCH
    // (a:Person)`, the body `(a)-[:KNOWS]->(b)` gets Person on `a`; `b` is not in the enclosing
    // scope and stays bare.
    if (entry != nullptr && entry->kind == kind && entry->table_name) labels.push_back(*entry->table_name);
  };
  for (ast::Clause& clause : exists->query->clauses) {
    ast::for_each_pattern(clause, [&](ast::Pattern& p) {
      if (p.node) label(p.node->variable, p.node->labels, VariableKind::Node);
      if (p.edge) label(p.edge->variable, p.edge->labels, VariableKind::Rel);
    });
  }
}

// The type of an enclosing column ("v" or "v.key") an EXISTS body reads:
// a value variable's type, a property's column type, else Any.
using ColumnTypes = std::function<LogicalType(std::string_view column)>;

ColumnTypes column_types_of(const BindState& state, const Scope& scope, const Scope* local = nullptr) {
  // The returned function keeps references to `state` and `scope` and the pointer `local`, so all
  // three must outlive it. `scope` is searched first and `local` only for names it does not hold.
  return [&state, &scope, local](std::string_view column) {
    // For "a.age" the dot is at 1, giving the name "a" and the key "age". Without a dot the
    // position is `npos`, and `substr` then takes the whole column as the name.
    const size_t dot = column.find('.');
    const std::string_view name = column.substr(0, dot);
    const ScopeEntry* entry = find_in_scope(scope, name);
    if (entry == nullptr && local != nullptr) entry = find_in_scope(*local, name);
    if (entry == nullptr) return LogicalType::Any;
    if (dot == std::string_view::npos) return entry->kind == VariableKind::Value ? entry->value_type : LogicalType::Any;
    if (!entry->table_name) return LogicalType::Any;
    const std::string_view key = column.substr(dot + 1);
    SharedCatalog& shared = state.shared();
    std::lock_guard lock(shared.mutex);
    const CatalogEntry* table = shared.catalog.get_entry(*entry->table_name);
    const std::vector<CatalogColumn>* columns = table != nullptr ? table->columns() : nullptr;
    if (columns == nullptr) return LogicalType::Any;
    const auto it = std::find_if(columns->begin(), columns->end(), [&](const CatalogColumn& c) { return c.name == key; });
    // An unknown column gives Any, not an error as in `ExpressionBinder`: this function only
    // supplies types and reports nothing.
    return it == columns->end() ? LogicalType::Any : it->logical_type;
  };
}

// Gives every EXISTS of the expression its shape for the enclosing scope
// (exists_shape.h) and binds the shaped body (exists_binding.h). The
// EXISTS inside a body are shaped when the shaped body is bound, under the
// body's scope.
void shape_exists_bodies(const BindState& state, ast::Expression& e, const OuterVariables& outer,
                         std::string_view level, const ColumnTypes& types) {
  auto* exists = e.as<ast::Expression::ExistsSubquery>();
  if (exists == nullptr) {
    ast::for_each_child(e, [&](ast::Expression& child) { shape_exists_bodies(state, child, outer, level, types); });
    return;
  }
  // The shape is completed by `bind_exists_body` before it is attached to the query. The walk
  // stops here and does not enter the body.
  auto shape = shape_exists(*exists->query, outer, level);
  bind_exists_body(state, *shape, types);
  exists->query->shape = std::move(shape);
}

// The variables of `scope`, then of `local` (a clause's own), by kind.
OuterVariables outer_of(const Scope& scope, const Scope* local = nullptr) {
  // Holds its scopes by reference, like `column_types_of`. An empty answer means that the name is
  // not an outer variable.
  return [&scope, local](std::string_view name) -> std::optional<VariableKind> {
    const ScopeEntry* entry = find_in_scope(scope, name);
    if (entry == nullptr && local != nullptr) entry = find_in_scope(*local, name);
    if (entry == nullptr) return std::nullopt;
    return entry->kind;
  };
}

std::string exists_level(const BindState& state) {
  return enclosing_level(state.context().supplied_parameters.size());
}

// The pattern variables of `pattern` that `scope` does not hold, onto `local`.
void add_pattern_variables(const ast::Pattern& pattern, const Scope& scope, Scope& local) {
  const auto add = [&](const std::optional<std::string>& variable, VariableKind kind) {
    // Only `scope` is consulted, so a name that occurs twice in the patterns is added twice;
    // lookups find the first. The entries carry a name and a kind but no table, so the types of
    // their properties come out as Any.
    if (!variable || find_in_scope(scope, *variable) != nullptr) return;
    ScopeEntry entry;
    entry.name = *variable;
    entry.kind = kind;
    local.push_back(std::move(entry));
  };
  if (pattern.node) add(pattern.node->variable, VariableKind::Node);
  if (pattern.edge) add(pattern.edge->variable, VariableKind::Rel);
}

}  // namespace

namespace {

bool holds_exists(const BoundExpr& b) {
  if (b.is<BoundExpr::Exists>()) return true;
  return std::any_of(b.children.begin(), b.children.end(), [](const BoundExpr& c) { return holds_exists(c); });
}

// Whether an EXISTS subquery sits anywhere in `e` (outside other EXISTS
// bodies): without one, labelling and shaping the bodies do nothing, and
// most expressions hold none.
bool syntax_holds_exists(const ast::Expression& e) {
  using E = ast::Expression;
  // There is no catch-all overload, so a new kind of expression fails to compile until someone
  // decides how it is searched.
  struct Finder {
    // An empty box counts as holding no EXISTS.
    static bool box(const ast::Box<E>& b) { return b.has_value() && syntax_holds_exists(*b); }
    static bool any(const std::vector<E>& list) { return std::ranges::any_of(list, syntax_holds_exists); }
    bool operator()(const E::Constant&) const { return false; }
    bool operator()(const E::Variable&) const { return false; }
    bool operator()(const E::Parameter&) const { return false; }
    bool operator()(const E::Star&) const { return false; }
    bool operator()(const E::PropertyAccess& n) const { return box(n.object); }
    bool operator()(const E::FunctionCall& n) const { return any(n.args); }
    bool operator()(const E::BinaryOp& n) const { return box(n.left) || box(n.right); }
    bool operator()(const E::UnaryOp& n) const { return box(n.operand); }
    bool operator()(const E::List& n) const { return any(n.items); }
    bool operator()(const E::Map& n) const {
      return std::ranges::any_of(n.entries, [](const auto& entry) { return syntax_holds_exists(entry.second); });
    }
    // One is enough for the answer, so the body is not searched.
    bool operator()(const E::ExistsSubquery&) const { return true; }
    bool operator()(const E::Case& n) const {
      if (!n.expr.has_value()) return false;
      const ast::CaseExpr& c = *n.expr;
      if ((c.subject && box(*c.subject)) || (c.else_expr && box(*c.else_expr))) return true;
      return std::ranges::any_of(c.alternatives, [](const ast::CaseAlternative& alt) {
        return syntax_holds_exists(alt.when) || syntax_holds_exists(alt.then);
      });
    }
    bool operator()(const E::ListPredicate& n) const { return box(n.list) || box(n.predicate); }
    bool operator()(const E::Lambda& n) const { return box(n.body); }
  };
  return std::visit(Finder{}, e.kind);
}

// The bound tree's EXISTS bodies take the shapes the expression's were
// given after binding (so that binding's errors come first): the bound
// tree's EXISTS runs as the expression's does.
void take_exists_shapes(ast::Expression& e, BoundExpr& b) {
  // Walks both trees in step, pairing child i of the expression with child i of the bound node.
  // This relies on `ExpressionBinder` appending children in the order in which `for_each_child`
  // visits them; changing one of the two orders would hand shapes to the wrong nodes.
  if (auto* exists = e.as<ast::Expression::ExistsSubquery>()) {
    if (const auto* x = b.as<BoundExpr::Exists>()) {
      // The subquery is shared and const, so a new one with the same text and the finished shape
      // takes its place.
      b.kind = BoundExpr::Exists{std::make_shared<const ExistsSubquery>(x->subquery->text(), exists->query->shape)};
    }
    return;
  }
  std::size_t i = 0;
  ast::for_each_child(e, [&](ast::Expression& child) {
    if (i < b.children.size()) take_exists_shapes(child, b.children[i]);
    ++i;
  });
}

}  // namespace

std::expected<BoundExpression, BindError> bind_expression(BindState& state, ast::Expression expression,
                                                          Scope& scope) {
  // Outer variables are labelled first, so that an EXISTS node of the
  // bound tree holds the body as the expression keeps it.
  const bool exists = syntax_holds_exists(expression);
  if (exists) label_outer_variables(expression, scope);
  // While an EXISTS body is only being checked, no shapes are made; they are left to the
  // expression that holds the outermost EXISTS.
  const bool shapes = exists && !state.checking_exists_body();
  BoundExprArena& arena = state.arena();
  // The root is created in the state's arena, and the handle returned at the end is made from it,
  // so the tree does not depend on this call's locals.
  BoundExpr& bound = arena.new_root();
  if (auto r = ExpressionBinder(state, scope).bind(expression, bound); !r) return std::unexpected(std::move(r.error()));
  if (shapes) {
    // Stores the shapes in the expression's own EXISTS nodes; the next step copies them from there
    // into the bound tree. Both helper functions refer to `scope`, which outlives them here.
    shape_exists_bodies(state, expression, outer_of(scope), exists_level(state), column_types_of(state, scope));
    if (holds_exists(bound)) take_exists_shapes(expression, bound);
  }
  return BoundExpression{std::move(expression), bound.type, bound.constant, std::nullopt, std::nullopt,
                         arena.handle(bound)};
}

const ScalarFunction* operator_function(BinaryOperator op) { return operator_entries().of(op); }

// Null for operators other than Not and Negate, as well as for one whose function is not in the
// table.
const ScalarFunction* operator_function(UnaryOperator op) {
  const OperatorEntries& entries = operator_entries();
  const std::optional<ScalarFunction>* entry = nullptr;
  if (op == UnaryOperator::Not) entry = &entries.not_entry;
  if (op == UnaryOperator::Negate) entry = &entries.negate_entry;
  return entry != nullptr && *entry ? &**entry : nullptr;
}

// Builds the same node as `ExpressionBinder` does for a name found in scope, for callers that
// already hold the entry.
BoundExprHandle bound_reference(const ScopeEntry& entry) {
  return std::make_shared<const BoundExpr>(
      BoundExpr{BoundExpr::ColumnRef{entry.name, entry.kind}, {}, entry.reference_type(), false});
}

BoundExprHandle bound_and(const BoundExprHandle& left, const BoundExprHandle& right) {
  // A null handle stands for "no bound tree". Returning the other side alone would pass half of
  // the condition off as the whole.
  if (!left || !right) return nullptr;
  auto out = std::make_shared<BoundExpr>();
  set(*out, BoundExpr::BinaryOp{ast::BinaryOperator::And, operator_entries().of(ast::BinaryOperator::And)},
      LogicalType::Bool);
  out->children.reserve(2);
  // The operands are shared and const, so their trees are copied, not moved.
  out->children.push_back(*left);
  out->children.push_back(*right);
  return out;
}

// Follows the null rule of `bound_and`, but the result is constant when both sides are.
BoundExprHandle bound_equal(const BoundExprHandle& left, const BoundExprHandle& right) {
  if (!left || !right) return nullptr;
  auto out = std::make_shared<BoundExpr>();
  set(*out, BoundExpr::BinaryOp{ast::BinaryOperator::Equal, operator_entries().of(ast::BinaryOperator::Equal)},
      LogicalType::Bool, left->constant && right->constant);
  out->children.reserve(2);
  out->children.push_back(*left);
  out->children.push_back(*right);
  return out;
}

BoundExprHandle bound_and(std::span<const BoundExprHandle> operands) {
  // One null operand makes the whole result null; leaving it out would yield a weaker condition
  // than the caller asked for. No operands give null too.
  if (operands.empty() || std::ranges::any_of(operands, [](const BoundExprHandle& e) { return !e; })) return nullptr;
  // A single operand is returned as it is, sharing its tree without a copy.
  if (operands.size() == 1) return operands.front();
  // Built left-deep, each And taking the tree so far by move, so that every
  // operand is copied once.
  BoundExpr acc = *operands.front();
  // Starts at 1 because the first operand is already in `acc`. Operands a, b and c take two
  // rounds: a AND b, then (a AND b) AND c.
  for (std::size_t i = 1; i < operands.size(); ++i) {
    BoundExpr node;
    set(node, BoundExpr::BinaryOp{ast::BinaryOperator::And, operator_entries().of(ast::BinaryOperator::And)},
        LogicalType::Bool);
    node.children.reserve(2);
    node.children.push_back(std::move(acc));
    node.children.push_back(*operands[i]);
    acc = std::move(node);
  }
  return std::make_shared<const BoundExpr>(std::move(acc));
}

void shape_exists_in_clause(const BindState& state, ast::Clause& clause, const Scope& scope) {
  if (state.checking_exists_body()) return;
  Scope local;
  ast::for_each_pattern(clause, [&](ast::Pattern& p) { add_pattern_variables(p, scope, local); });
  // The body's expressions may read the loop variable, which is not in `scope` yet.
  if (const auto* f = clause.as<ast::Clause::Foreach>()) local.push_back(ScopeEntry::value(f->clause.variable));
  // `local` is passed as the scope to search first, so the clause's own names win. That matters
  // for a FOREACH variable which repeats an outer name: pattern variables already in `scope` were
  // not added to `local`.
  const OuterVariables outer = outer_of(local, &scope);
  const ColumnTypes types = column_types_of(state, local, &scope);
  const std::string level = exists_level(state);
  ast::for_each_clause_expression(clause, [&](ast::Expression& e) { shape_exists_bodies(state, e, outer, level, types); });
}

void shape_exists_in_patterns(const BindState& state, std::vector<ast::Pattern>& patterns) {
  if (state.checking_exists_body()) return;
  // No enclosing scope is given here, so all variables of the patterns count as the patterns' own.
  const Scope none;
  Scope local;
  // A separate pass before the shaping, so that a property in the first pattern can refer to a
  // variable of the last one.
  for (const ast::Pattern& p : patterns) add_pattern_variables(p, none, local);
  const OuterVariables outer = outer_of(local);
  const ColumnTypes types = column_types_of(state, local);
  const std::string level = exists_level(state);
  for (ast::Pattern& p : patterns) {
    // A pattern may have a node, an edge or both; the part that is not there gives a null pointer
    // and is skipped.
    for (ast::PropertyList* properties : {p.node ? &p.node->properties : nullptr, p.edge ? &p.edge->properties : nullptr}) {
      if (properties == nullptr) continue;
      for (auto& [key, value] : *properties) shape_exists_bodies(state, value, outer, level, types);
    }
  }
}

}  // namespace tolv::binder
