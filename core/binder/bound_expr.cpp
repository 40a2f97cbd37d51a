/*
 * Prints, compares and stores bound expression trees. Printing dispatches on a node's kind and
 * recurses through its children, appending to one string. Comparison walks two trees in step and
 * checks kind and child count first, since the payload check relies on both nodes being of one
 * kind. Storage is an arena that links its roots in a list so that its destructor can run theirs;
 * the arena's own block comes from an allocator that keeps one freed block per thread for reuse.
 */
#include "core/binder/bound_expr.h"

#include <new>
#include <utility>

#include "core/binder/binder_context.h"
#include "core/common/text/debug_text.h"
#include "core/parser/ast/clause.h"

namespace tolv::binder {

namespace {

// A constant as the literal it was written as; a value no literal writes
// (one folding made) in its own debug text.
void write_constant(std::string& out, const Value& value) {
  DebugTuple tuple(out, "Constant");
  tuple.field_with([&value](std::string& o) {
    switch (value.kind()) {
      case ValueKind::Null: o += "Null"; return;
      case ValueKind::Bool: DebugTuple(o, "Bool").field(value.as_bool()).finish(); return;
      case ValueKind::Int64: DebugTuple(o, "Integer").field(value.as_int64()).finish(); return;
      case ValueKind::Double: DebugTuple(o, "Float").field(value.as_double()).finish(); return;
      case ValueKind::String: DebugTuple(o, "String").field(value.as_string()).finish(); return;
      default: value.fmt_debug(o); return;
    }
  });
  tuple.finish();
}

// Splits the flat child list by the two flags. With a subject, two alternatives and an ELSE there
// are 6 children: first is 1 and end is 5, so the pairs start at 1 and 3 and the ELSE is child 5.
void write_case(std::string& out, const BoundExpr& e, const BoundExpr::Case& c) {
  const BoundExpr::Children& parts = e.children;
  const std::size_t first = c.has_subject ? 1 : 0;
  const std::size_t end = parts.size() - (c.has_else ? 1 : 0);
  // The flag is tested before the index is used, so a caller may pass the last position even when
  // there is no ELSE and that child is a THEN.
  const auto optional_child = [&parts](bool present, std::size_t at) {
    return [&parts, present, at](std::string& o) {
      if (!present) {
        o += "None";
        return;
      }
      o += "Some(";
      parts[at].fmt_debug(o);
      o += ')';
    };
  };
  DebugTuple tuple(out, "Case");
  tuple.field_with([&](std::string& o) {
    DebugStruct(o, "CaseExpr")
        .field_with("subject", optional_child(c.has_subject, 0))
        .field_with("alternatives",
                    [&](std::string& list) {
                      list += '[';
                      // Written as i + 1 < end so that nothing is subtracted from an unsigned end
                      // that could be 0.
                      for (std::size_t i = first; i + 1 < end; i += 2) {
                        if (i != first) list += ", ";
                        DebugStruct(list, "CaseAlternative").field("when", parts[i]).field("then", parts[i + 1]).finish();
                      }
                      list += ']';
                    })
        .field_with("else_expr", optional_child(c.has_else, parts.size() - 1))
        .finish();
  });
  tuple.finish();
}

}  // namespace

void BoundExpr::fmt_debug(std::string& out) const {
  std::visit(
      [&](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Constant>) {
          write_constant(out, n.value);
        } else if constexpr (std::is_same_v<T, ColumnRef>) {
          DebugTuple(out, "Variable").field(n.name).finish();
        } else if constexpr (std::is_same_v<T, PropertyRef>) {
          DebugTuple(out, "PropertyAccess").field(children[0]).field(n.key).finish();
        } else if constexpr (std::is_same_v<T, Parameter>) {
          DebugTuple(out, "Parameter").field(n.name).finish();
        } else if constexpr (std::is_same_v<T, FunctionCall>) {
          DebugTuple(out, "FunctionCall").field(n.name).field(children).finish();
        } else if constexpr (std::is_same_v<T, BinaryOp>) {
          DebugTuple(out, "BinaryOp")
              .field(DebugName{ast::operator_name(n.op)})
              .field(children[0])
              .field(children[1])
              .finish();
        } else if constexpr (std::is_same_v<T, UnaryOp>) {
          DebugTuple(out, "UnaryOp").field(DebugName{ast::operator_name(n.op)}).field(children[0]).finish();
        } else if constexpr (std::is_same_v<T, List>) {
          DebugTuple(out, "List").field(children).finish();
        } else if constexpr (std::is_same_v<T, Map>) {
          DebugTuple(out, "Map")
              .field_with([&](std::string& o) {
                o += '[';
                // Key i belongs to child i, so a map node must have at least as many children as
                // keys.
                for (std::size_t i = 0; i < n.keys.size(); ++i) {
                  if (i != 0) o += ", ";
                  o += '(';
                  append_debug(o, n.keys[i]);
                  o += ", ";
                  children[i].fmt_debug(o);
                  o += ')';
                }
                o += ']';
              })
              .finish();
        } else if constexpr (std::is_same_v<T, Exists>) {
          DebugTuple(out, "ExistsSubquery").field_with([&](std::string& o) { o += n.subquery->text(); }).finish();
        } else if constexpr (std::is_same_v<T, Case>) {
          write_case(out, *this, n);
        } else if constexpr (std::is_same_v<T, Star>) {
          out += "Star";
        } else if constexpr (std::is_same_v<T, ListPredicate>) {
          DebugStruct(out, "ListPredicate")
              .field("quantifier", DebugName{ast::quantifier_name(n.quantifier)})
              .field("list", children[0])
              .field("var_name", n.var_name)
              .field("predicate", children[1])
              .finish();
        } else {
          // The last branch takes whatever the chain above did not, so a kind added to the variant
          // without its own branch stops the build here.
          static_assert(std::is_same_v<T, Lambda>);
          DebugStruct(out, "Lambda").field("var_name", n.var_name).field("body", children[0]).finish();
        }
      },
      kind);
}

BoundExprArena::~BoundExprArena() {
  // Nodes own no arena memory of their own to give back; what their kinds
  // hold on the heap (long names, EXISTS bodies) is freed here.
  for (Root* root = last_; root != nullptr;) {
    // Read the link before the destructor ends the life of the root that holds it.
    Root* previous = root->previous;
    // Only the destructor is called, with no delete: the root's bytes belong to resource_, which
    // is destroyed after this body and releases them then.
    root->~Root();
    root = previous;
  }
}

namespace {

// The arena's block (with its shared count): a block this size is larger
// than the allocator keeps at hand for quick reuse, so the thread keeps the
// last one freed and the next statement it binds takes it (a cached
// statement is usually dropped by the thread that adds the next one).
struct SpareBlock {
  void* block = nullptr;
  std::size_t size = 0;
  // Set when the thread ends: a block freed after that (a statement kept by
  // an object that outlives the thread's own) goes straight back.
  bool closed = false;
  ~SpareBlock() {
    if (block != nullptr) ::operator delete(block, size);
    block = nullptr;
    closed = true;
  }
};

// One slot per thread needs no lock. A block freed on another thread than the one that allocated
// it lands in the freeing thread's slot.
thread_local SpareBlock spare_block;

// A template with a converting constructor, because std::allocate_shared rebinds the allocator to
// its own internal type, which holds the counts and the arena together.
template <typename T>
struct ArenaBlockAllocator {
  using value_type = T;
  ArenaBlockAllocator() = default;
  template <typename U>
  ArenaBlockAllocator(const ArenaBlockAllocator<U>&) {}  // NOLINT(google-explicit-constructor)

  T* allocate(std::size_t n) {
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    const std::size_t bytes = n * sizeof(T);
    SpareBlock& spare = spare_block;
    // The size must match exactly, as deallocate passes the size on. Taking the block empties the
    // slot, so it cannot be handed out twice; on a mismatch the spare stays where it is.
    if (spare.block != nullptr && spare.size == bytes) return static_cast<T*>(std::exchange(spare.block, nullptr));
    return static_cast<T*>(::operator new(bytes));
  }
  void deallocate(T* p, std::size_t n) {
    SpareBlock& spare = spare_block;
    // The slot holds one block; when it is taken, this one goes back to the heap.
    if (spare.block == nullptr && !spare.closed) {
      spare.block = p;
      spare.size = n * sizeof(T);
      return;
    }
    ::operator delete(p, n * sizeof(T));
  }
  template <typename U>
  bool operator==(const ArenaBlockAllocator<U>&) const {
    return true;
  }
};

}  // namespace

BoundExprArena& BindState::arena() {
  // Made on first use and returned again by later calls. It has to be owned by a shared_ptr
  // because handle() calls shared_from_this.
  if (!arena_) arena_ = std::allocate_shared<BoundExprArena>(ArenaBlockAllocator<BoundExprArena>());
  return *arena_;
}

BoundExpr& BoundExprArena::new_root() {
  void* place = resource_.allocate(sizeof(Root), alignof(Root));
  // The node gets the arena's resource as its allocator, so children added to it, and their own
  // children, are allocated there too. last_ changes only after construction, so the destructor
  // never meets a half-made root.
  Root* root = ::new (place) Root{BoundExpr(BoundExpr::allocator_type(&resource_)), last_};
  last_ = root;
  return root->node;
}

std::string BoundExpr::debug_string() const {
  std::string out;
  fmt_debug(out);
  return out;
}

namespace {

// Whether two nodes of one kind carry the same payload (their children
// aside).
struct SamePayload {
  // The other node, which must hold the same kind as the visited one; as() would give null
  // otherwise.
  const BoundExpr& b;
  bool operator()(const BoundExpr::Constant& x) const { return x.value == b.as<BoundExpr::Constant>()->value; }
  bool operator()(const BoundExpr::ColumnRef& x) const { return x.name == b.as<BoundExpr::ColumnRef>()->name; }
  bool operator()(const BoundExpr::PropertyRef& x) const { return x.key == b.as<BoundExpr::PropertyRef>()->key; }
  bool operator()(const BoundExpr::Parameter& x) const { return x.name == b.as<BoundExpr::Parameter>()->name; }
  bool operator()(const BoundExpr::FunctionCall& x) const { return x.name == b.as<BoundExpr::FunctionCall>()->name; }
  bool operator()(const BoundExpr::BinaryOp& x) const { return x.op == b.as<BoundExpr::BinaryOp>()->op; }
  bool operator()(const BoundExpr::UnaryOp& x) const { return x.op == b.as<BoundExpr::UnaryOp>()->op; }
  bool operator()(const BoundExpr::List&) const { return true; }
  bool operator()(const BoundExpr::Map& x) const { return x.keys == b.as<BoundExpr::Map>()->keys; }
  // Two bodies are the same when they are written alike.
  bool operator()(const BoundExpr::Exists& x) const {
    const auto* y = b.as<BoundExpr::Exists>();
    if (x.subquery == y->subquery) return true;
    if (!x.subquery || !y->subquery) return false;
    return x.subquery->text() == y->subquery->text();
  }
  bool operator()(const BoundExpr::Case& x) const {
    const auto* y = b.as<BoundExpr::Case>();
    // The child count cannot tell these apart: three children are a subject with one alternative,
    // or one alternative with an ELSE.
    return x.has_subject == y->has_subject && x.has_else == y->has_else;
  }
  bool operator()(const BoundExpr::Star&) const { return true; }
  bool operator()(const BoundExpr::ListPredicate& x) const {
    const auto* y = b.as<BoundExpr::ListPredicate>();
    return x.quantifier == y->quantifier && x.var_name == y->var_name;
  }
  // A renamed variable makes a different lambda, even where both bodies would compute the same.
  bool operator()(const BoundExpr::Lambda& x) const { return x.var_name == b.as<BoundExpr::Lambda>()->var_name; }
};

}  // namespace

bool same_expression(const BoundExpr& a, const BoundExpr& b) {
  if (a.kind.index() != b.kind.index() || a.children.size() != b.children.size()) return false;
  if (!std::visit(SamePayload{b}, a.kind)) return false;
  for (std::size_t i = 0; i < a.children.size(); ++i) {
    // Children are compared by position, so a + 1 and 1 + a are different expressions.
    if (!same_expression(a.children[i], b.children[i])) return false;
  }
  return true;
}

}  // namespace tolv::binder
