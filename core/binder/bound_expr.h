// BoundExpr: an expression as binding resolved it. Variables are references
// to scope entries, properties of labelled variables carry their table and
// column ids, calls carry the function entry they run, parameters their slot
// in the statement's parameter table; every node has its result type and
// constant flag.
//
// One node kind per variant alternative; a node's operands sit in
// `children` in a fixed order per kind (listed with each kind), so walks and
// rewrites treat every kind alike. A tree is immutable once built and
// shared (`BoundExprHandle`): copying a bound expression copies one handle.
// Binding builds a statement's trees in one arena (`BoundExprArena`): the
// nodes below a root sit in their parents' children, allocated from the
// arena, and every handle into it keeps it alive. A node copied out of a
// tree copies its children to the heap, never into or out of an arena.
//
// Each node keeps what it was written as, so `fmt_debug` prints the bytes
// the parser tree's debug text has (a property reference prints as a
// PropertyAccess, a call by its written name, a constant as its literal).
#pragma once

#include <cstdint>
#include <cstddef>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/binder/exists_subquery.h"
#include "core/binder/scope.h"
#include "core/common/operator_kinds.h"
#include "core/common/types.h"
#include "core/common/value.h"
#include "core/function/registry/aggregate_function.h"
#include "core/function/registry/scalar_function.h"
#include "core/parser/ast/expression.h"

namespace tolv::binder {

// The operator vocabulary every layer shares (operator_kinds.h).
using tolv::BinaryOperator;
using tolv::Quantifier;
using tolv::UnaryOperator;

// A property's column position when its table is not known at binding.
inline constexpr std::uint64_t kNoColumnId = UINT64_MAX;

// Where a read is found in the chunk its operator evaluates it over, set
// once the plan is optimised (processor/operator/read_positions.h): a column
// position; kNoPosition when not decided before the plan runs (the read is
// looked up by name); kNoInputColumn when no column of that input holds it
// (the evaluator's rules for a missing name apply).
inline constexpr std::uint32_t kNoPosition = UINT32_MAX;
inline constexpr std::uint32_t kNoInputColumn = UINT32_MAX - 1;

struct BoundExpr {
  // A value. Written literals give Null, Bool, Int64, Double and String
  // values; other kinds print as the value's own debug text.
  struct Constant {
    Value value;
  };
  // A variable of the scope (or a name binding takes as one: "*", COUNT, a
  // table name), by the name it was written with.
  // `position`: the column of that name in the reading operator's input.
  struct ColumnRef {
    std::string name;
    VariableKind kind = VariableKind::Value;
    std::uint32_t position = kNoPosition;
  };
  // children: [object]. The ids are set when the object is a variable whose
  // table binding knows; else the key is resolved by name per row.
  // `position`: the column "v.k" in the reading operator's input, for the
  // property of a variable v.
  struct PropertyRef {
    std::string key;
    std::uint64_t table_id = kNoTableId;
    std::uint64_t column_id = kNoColumnId;
    std::uint32_t position = kNoPosition;
  };
  // `slot` indexes the statement's parameter table (one slot per name).
  struct Parameter {
    std::string name;
    std::uint32_t slot = 0;
  };
  // children: the arguments. The entry is a copy of the registry's at
  // binding (a later registration does not change a bound call): an
  // aggregate's, a scalar function's, or none for a name no function has.
  struct FunctionCall {
    std::string name;  // as written
    std::variant<std::monostate, ScalarFunction, AggregateFunction> entry;
    const ScalarFunction* scalar() const { return std::get_if<ScalarFunction>(&entry); }
    const AggregateFunction* aggregate() const { return std::get_if<AggregateFunction>(&entry); }
  };
  // children: [left, right]. `function`: the built-in that computes the
  // operator, absent for IN and NOT IN; it points into a table made once
  // per process (the built-ins never change).
  struct BinaryOp {
    BinaryOperator op;
    const ScalarFunction* function = nullptr;
  };
  // children: [operand]. `function`: the built-in of NOT and negation,
  // from the same table.
  struct UnaryOp {
    UnaryOperator op;
    const ScalarFunction* function = nullptr;
  };
  // children: the items.
  struct List {};
  // children: the values, in the order of `keys` (as written).
  struct Map {
    std::vector<std::string> keys;
  };
  // The body as written (its outer variables labelled, bind_expression.h),
  // its shape and its plan (exists_subquery.h).
  // `outer`: where the reading operator's input holds the keys and values
  // the body reads, when its input fields decide all of them; else null
  // (they are looked up by name).
  struct Exists {
    std::shared_ptr<const ExistsSubquery> subquery;
    std::shared_ptr<const ExistsOuterColumns> outer = nullptr;
  };
  // children: [subject if any], then WHEN, THEN per alternative, then
  // [ELSE if any].
  struct Case {
    bool has_subject = false;
    bool has_else = false;
  };
  struct Star {};
  // children: [list, predicate].
  struct ListPredicate {
    Quantifier quantifier;
    std::string var_name;
  };
  // children: [body].
  struct Lambda {
    std::string var_name;
  };

  using Kind = std::variant<Constant, ColumnRef, PropertyRef, Parameter, FunctionCall, BinaryOp, UnaryOp, List,
                            Map, Exists, Case, Star, ListPredicate, Lambda>;

  // Children take their parent's allocator (the arena's, or the heap's).
  using allocator_type = std::pmr::polymorphic_allocator<BoundExpr>;
  using Children = std::pmr::vector<BoundExpr>;

  Kind kind;
  Children children;
  LogicalType type = LogicalType::Any;
  // Literals, and operators over constants only.
  bool constant = false;

  BoundExpr() = default;
  BoundExpr(Kind kind, Children children = {}, LogicalType type = LogicalType::Any, bool constant = false)
      : kind(std::move(kind)), children(std::move(children)), type(type), constant(constant) {}
  explicit BoundExpr(const allocator_type& allocator) : children(allocator) {}
  // A copy's children are on the heap whatever the source's were.
  BoundExpr(const BoundExpr&) = default;
  BoundExpr(BoundExpr&&) noexcept = default;
  BoundExpr(const BoundExpr& other, const allocator_type& allocator)
      : kind(other.kind), children(other.children, allocator), type(other.type), constant(other.constant) {}
  BoundExpr(BoundExpr&& other, const allocator_type& allocator)
      : kind(std::move(other.kind)), children(std::move(other.children), allocator), type(other.type),
        constant(other.constant) {}
  BoundExpr& operator=(const BoundExpr&) = default;
  BoundExpr& operator=(BoundExpr&&) = default;

  template <typename T>
  const T* as() const { return std::get_if<T>(&kind); }
  template <typename T>
  bool is() const { return std::holds_alternative<T>(kind); }

  // The parser tree's debug text of the expression as written.
  void fmt_debug(std::string& out) const;
  std::string debug_string() const;
};

using BoundExprHandle = std::shared_ptr<const BoundExpr>;

// Whether `a` and `b` compute the same expression as written: the same
// kinds in the same shape, the same constants, names, keys, operators and
// written function names (an EXISTS body by its text). Types, table and
// column ids and parameter slots follow from those within one statement.
bool same_expression(const BoundExpr& a, const BoundExpr& b);

// The storage of one statement's bound trees: one block (a first part
// inline, more from the heap only for large statements) that every node
// below a root is allocated from, freed at once when the last handle into
// it goes. Roots are made one at a time by the thread binding the
// statement; afterwards the trees are only read.
class BoundExprArena : public std::enable_shared_from_this<BoundExprArena> {
 public:
  BoundExprArena() = default;
  ~BoundExprArena();
  BoundExprArena(const BoundExprArena&) = delete;
  BoundExprArena& operator=(const BoundExprArena&) = delete;

  // A new empty root whose children are allocated here; `handle` gives the
  // shared handle of a root made here.
  BoundExpr& new_root();
  BoundExprHandle handle(const BoundExpr& root) { return BoundExprHandle(shared_from_this(), &root); }

 private:
  struct Root {
    BoundExpr node;
    Root* previous;
  };
  alignas(std::max_align_t) std::byte inline_[1536];
  std::pmr::monotonic_buffer_resource resource_{inline_, sizeof inline_};
  Root* last_ = nullptr;
};

}  // namespace tolv::binder
