// Variables and properties found among a chunk's columns.
#include <algorithm>
#include <charconv>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/processor/expression/column_lookup.h"
#include "core/processor/expression/value_access.h"
#include "core/processor/plan_fields.h"

namespace tolv::processor {

// Accepts one optional leading '+' and then decimal digits alone: "1" and "+1" both give 1, "007"
// gives 7, while "", "+", "-1" and "1a" give none. A none result tells callers to treat the text
// as an ordinary field name.
std::optional<uint64_t> column_position_of_name(std::string_view name) {
  if (!name.empty() && name.front() == '+') name.remove_prefix(1);
  if (name.empty()) return std::nullopt;
  for (char c : name) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(name.data(), name.data() + name.size(), value);
  // Digits too large for 64 bits, such as 18446744073709551616, end here with an out-of-range
  // error, so they too count as a name and not as a position.
  if (ec != std::errc() || ptr != name.data() + name.size()) return std::nullopt;
  return value;
}

// A positional name is tried first, so with a field literally called "1" this still reads the
// column at index 1. An unknown name is none, which leaves the caller free to try other rules.
ExecResult<std::optional<Column>> lookup_variable(const std::string& name, const DataChunk& chunk) {
  uint64_t k = 0;
  if (auto position = column_position_of_name(name)) {
    k = *position;
  } else if (auto found = chunk.find_field(name)) {
    k = *found;
  } else {
    return std::nullopt;
  }
  // A position past the last column is an error, not none: "5" on a three-column chunk fails with
  // index 5. The test also covers a name whose field index lies beyond the columns, before either
  // vector is indexed.
  if (k >= chunk.num_columns()) {
    return std::unexpected(execution_error(fmt::format("Variable '{}' (index {}) not found in chunk fields", name, k)));
  }
  return Column{chunk.columns()[k], chunk.column_types()[k]};
}

namespace {

// The variables an expression reads outside lambdas and subqueries.
void object_variables(const binder::BoundExpr& e, std::vector<std::string_view>& out) {
  using B = binder::BoundExpr;
  if (const auto* v = e.as<B::ColumnRef>()) {
    // The views point into the expression's own name strings, so the expression has to outlive
    // `out`. Repeated names are kept, which does not change the all-of test made on them.
    out.push_back(v->name);
  } else if (e.is<B::PropertyRef>() || e.is<B::UnaryOp>() || e.is<B::FunctionCall>() || e.is<B::BinaryOp>() ||
             e.is<B::List>() || e.is<B::Map>() || e.is<B::Case>()) {
    for (const B& child : e.children) object_variables(child, out);
  }
}

// A variable is held by a field equal to it or starting with it and a dot: `n` is held by "n" or
// "n.age" but not by "nm". The equality test comes before the index, so `f[name.size()]` is read
// only when such a character exists.
bool all_held(const std::vector<std::string_view>& variables, const std::vector<std::string>& fields) {
  return std::all_of(variables.begin(), variables.end(), [&fields](std::string_view name) {
    return std::any_of(fields.begin(), fields.end(), [name](std::string_view f) {
      return f.starts_with(name) && (f.size() == name.size() || f[name.size()] == '.');
    });
  });
}

}  // namespace

// True as well for an object that reads no variable, such as `{a: 1}`, because all-of over an
// empty list holds. property_column relies on this to give up its column search for such objects.
bool holds_object_variables(const binder::BoundExpr& object, const std::vector<std::string>& fields) {
  std::vector<std::string_view> variables;
  object_variables(object, variables);
  return all_held(variables, fields);
}

namespace {

// `access` is a PropertyRef node; its debug text names a grouping key's column.
ExecResult<std::optional<Column>> property_column(const binder::BoundExpr& access, const DataChunk& chunk) {
  // The object is the node's first child; a PropertyRef without children would break this read.
  const binder::BoundExpr& object = access.children[0];
  const std::string& key = access.as<binder::BoundExpr::PropertyRef>()->key;
  const auto* variable = object.as<binder::BoundExpr::ColumnRef>();
  const std::string* base = variable != nullptr ? &variable->name : nullptr;
  // For variable `n` and key `age` this is "n.age"; for any other object it is the bare key, which
  // is searched only after the holds_object_variables test below has let it through.
  const std::string wanted = base != nullptr ? fmt::format("{}.{}", *base, key) : key;
  if (chunk.field_names().empty()) return std::nullopt;
  auto column_at = [&](size_t k) -> ExecResult<std::optional<Column>> {
    // A field name can sit at an index the columns do not reach; that is reported as an error and
    // not passed on as a missing property.
    if (k >= chunk.num_columns()) {
      return std::unexpected(execution_error(fmt::format("Property '{}' not found in chunk", key)));
    }
    return Column{chunk.columns()[k], chunk.column_types()[k]};
  };
  // A field of anything but a variable (`n.st.a`, `coalesce(m, n.mp).a`,
  // `{a: 1}.a`) reads the column "k" only where the object's variables are
  // gone (there "k" is the access's own output column); where they are
  // still there, or the object reads none, "k" is another variable or alias
  // and the field is taken from the evaluated object.
  if (base == nullptr && holds_object_variables(object, chunk.field_names())) return std::nullopt;
  // Reached only when a variable the object reads has no field left in the chunk. The whole text
  // is tried before the bare key because it identifies this one access, whereas several accesses
  // can share a key.
  if (base == nullptr) {
    // A grouping key's column is named by the key's whole text.
    if (auto k = chunk.find_field(access.debug_string())) return column_at(*k);
  }
  // For a variable, a flattened "v.k" column wins over the field `k` inside a column `v`, which is
  // looked at only after this misses.
  if (auto k = chunk.find_field(wanted)) return column_at(*k);
  if (base != nullptr) {
    // Here a field index beyond the columns falls through to none, unlike in `column_at`, which
    // fails.
    if (auto j = chunk.find_field(*base); j && *j < chunk.num_columns()) {
      // The field `key` of the struct or map values of column v.
      const arrow::Array& array = *chunk.columns()[*j];
      Values fields(chunk.num_rows());
      bool any = false;
      for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
        fields[r] = field_by_name(cell_value(array, static_cast<int64_t>(r)), key);
        any = any || !fields[r].is_null();
      }
      // With key `a`, rows {a: 1} and {b: 2} give the column [1, null]. When every row yields
      // null, or there are no rows, the answer is none, so a key present with only null values
      // looks the same as a missing one.
      if (any) return values_to_column(fields);
    }
  }
  // Never a bare column named by the key: that is another variable or an
  // alias, not the property of v.
  return std::nullopt;
}

}  // namespace

ExecResult<std::optional<Column>> lookup_property(const binder::BoundExpr& access, const DataChunk& chunk) {
  return property_column(access, chunk);
}

namespace {

// The name lookup's answer differs from the placed position `at` of the
// read named `name`: the check mode's error, else none.
std::optional<ExecutionError> misplaced(std::uint32_t at, const std::string& name, const DataChunk& chunk) {
  const std::optional<size_t> found = chunk.find_field(name);
  // A read marked absent agrees only if the name is not found; a placed one only if find_field
  // returns that same index. A read placed at 2 whose name is found at 1 is therefore an error.
  const bool agrees = at == binder::kNoInputColumn ? !found : found && *found == at;
  if (agrees) return std::nullopt;
  const std::string place = at == binder::kNoInputColumn ? "no column" : fmt::format("column {}", at);
  return execution_error(fmt::format("Internal error: the read {} is placed at {} where the input has [{}]", name,
                                     place, fmt::join(chunk.field_names(), ", ")));
}

}  // namespace

ExecResult<std::optional<Column>> placed_column(const binder::BoundExpr& read, const DataChunk& chunk) {
  using B = binder::BoundExpr;
  const auto* v = read.as<B::ColumnRef>();
  const auto* p = read.as<B::PropertyRef>();
  // `p` is dereferenced without a test, so `read` must be one of the two kinds.
  const std::uint32_t at = v != nullptr ? v->position : p->position;
  if (at == binder::kNoPosition) return std::nullopt;
  // A chunk with neither columns nor rows is left unchecked: no name can be found in it, so even a
  // correct placement would be reported as misplaced.
  if (plan_fields_checked() && (chunk.num_columns() > 0 || chunk.num_rows() > 0)) {
    const std::string name =
        v != nullptr ? v->name : fmt::format("{}.{}", read.children[0].as<B::ColumnRef>()->name, p->key);
    if (auto error = misplaced(at, name, chunk)) return std::unexpected(std::move(*error));
  }
  if (at >= chunk.num_columns()) return std::nullopt;
  return Column{chunk.columns()[at], chunk.column_types()[at]};
}

std::optional<ExecutionError> misplaced_columns(std::string_view what, std::span<const std::uint32_t> placed,
                                                std::span<const std::uint32_t> found,
                                                const std::vector<std::string>& names) {
  // Order and length both count: [1, 2] against [2, 1] is a mismatch, as is a shorter list.
  if (std::equal(placed.begin(), placed.end(), found.begin(), found.end())) return std::nullopt;
  return execution_error(fmt::format("Internal error: the columns of {} are placed at [{}] where the input has [{}]",
                                     what, fmt::join(placed, ", "), fmt::join(names, ", ")));
}

bool has_property_columns(const std::string& variable, const DataChunk& chunk) {
  for (const auto& f : chunk.field_names()) {
    // The size test guards the index. "n.age" counts for `n`, while a field "n" or "nm.age" does
    // not.
    if (f.size() > variable.size() && f.starts_with(variable) && f[variable.size()] == '.') return true;
  }
  return false;
}

namespace {

// With duplicate names the leftmost wins: "a" in [a, b, a] gives 0.
std::optional<uint32_t> first_column_named(const std::vector<std::string>& names, std::string_view name) {
  const auto it = std::find(names.begin(), names.end(), name);
  if (it == names.end()) return std::nullopt;
  return static_cast<uint32_t>(it - names.begin());
}

void map_reads_to_positions(const binder::BoundExpr& e, const std::vector<std::string>& names,
                            ReferencePositions& out) {
  using B = binder::BoundExpr;
  if (const auto* v = e.as<B::ColumnRef>()) {
    // Positional names get no entry, so their reads keep going through lookup_variable and its
    // bounds check.
    if (column_position_of_name(v->name)) return;
    // A variable no column names is mapped absent: an IS NULL of it then
    // tests its property columns without searching the names again.
    out.positions.emplace_back(&e, first_column_named(names, v->name).value_or(binder::kNoInputColumn));
    return;
  }
  // A property without its own column gets no entry. The walk goes on into the children either
  // way, so with the single field "n.age" the expression `n.age` is mapped to 0 and its inner `n`
  // is marked absent.
  if (const auto* p = e.as<B::PropertyRef>()) {
    if (const auto* base = e.children[0].as<B::ColumnRef>()) {
      if (auto at = first_column_named(names, fmt::format("{}.{}", base->name, p->key))) out.positions.emplace_back(&e, *at);
    }
  }
  for (const B& child : e.children) map_reads_to_positions(child, names, out);
}

ReferencePositions resolve(std::span<const binder::BoundExpr* const> roots, const std::vector<std::string>& names) {
  ReferencePositions out;
  out.roots = roots.empty() ? nullptr : roots.front();
  out.names = names;
  // Sized before the early return, so callers can index it by root even when there are no names.
  // In that case no variable is marked absent either.
  out.element_columns.resize(roots.size());
  if (names.empty()) return out;
  for (size_t r = 0; r < roots.size(); ++r) {
    map_reads_to_positions(*roots[r], names, out);
    const auto* root = roots[r]->as<binder::BoundExpr::ColumnRef>();
    if (root == nullptr) continue;
    const std::string* v = &root->name;
    // For the root `n` and the names [n.id, m, n.age] this collects [0, 2].
    for (size_t k = 0; k < names.size(); ++k) {
      const std::string& f = names[k];
      if (f.size() > v->size() && f.starts_with(*v) && f[v->size()] == '.') {
        out.element_columns[r].push_back(static_cast<uint32_t>(k));
      }
    }
  }
  // entry_of searches by bisection, so the entries must be ordered by node address before anyone
  // asks for a position.
  std::sort(out.positions.begin(), out.positions.end());
  return out;
}

std::shared_ptr<const ReferencePositions> positions_of(ReferenceSlot* slot,
                                                       std::span<const binder::BoundExpr* const> roots,
                                                       const DataChunk& chunk) {
  const void* const owner = roots.empty() ? nullptr : roots.front();
  // Names are compared in order, so the same fields rearranged count as a new shape. Only the
  // first root's address identifies the expressions; a slot must not be shared by root lists that
  // start with the same node but differ later.
  if (slot != nullptr && slot->positions && slot->positions->roots == owner &&
      slot->positions->names == chunk.field_names()) {
    return slot->positions;
  }
  auto found = std::make_shared<const ReferencePositions>(resolve(roots, chunk.field_names()));
  // Replacing the slot's pointer leaves earlier results intact for callers that still hold them.
  if (slot != nullptr) slot->positions = found;
  return found;
}

}  // namespace

namespace {

// The entry of `node` among `positions` (sorted by node); null without one.
const std::pair<const void*, uint32_t>* entry_of(const std::vector<std::pair<const void*, uint32_t>>& positions,
                                                 const void* node) {
  const auto it = std::lower_bound(positions.begin(), positions.end(), node,
                                   [](const auto& entry, const void* wanted) { return entry.first < wanted; });
  // lower_bound gives the first entry not below `node`, which may be another node or the end, so
  // both are tested.
  return it == positions.end() || it->first != node ? nullptr : &*it;
}

}  // namespace

// None covers two cases, a node without an entry and a variable marked absent; `decides` tells
// them apart.
std::optional<uint32_t> ReferencePositions::position_of(const void* node) const {
  const auto* entry = entry_of(positions, node);
  if (entry == nullptr || entry->second == binder::kNoInputColumn) return std::nullopt;
  return entry->second;
}

bool ReferencePositions::decides(const void* node) const { return entry_of(positions, node) != nullptr; }

ReferencePositions resolve_references(std::span<const binder::BoundExpr* const> roots,
                                      const std::vector<std::string>& names) {
  return resolve(roots, names);
}

std::shared_ptr<const ReferencePositions> positions_for(ReferenceSlot* slot,
                                                        std::span<const binder::BoundExpr* const> roots,
                                                        const DataChunk& chunk) {
  return positions_of(slot, roots, chunk);
}

std::shared_ptr<const ReferencePositions> point_at_positions(ExpressionEvaluator& evaluator, ReferenceSlot* slot,
                                                             std::span<const binder::BoundExpr* const> roots,
                                                             const DataChunk& chunk) {
  auto positions = positions_of(slot, roots, chunk);
  // The evaluator gets a bare pointer, so the caller must keep the returned shared_ptr: a later
  // call with another shape can drop the slot's copy, and without a slot the result is the only
  // owner. The chunk is likewise held by address and set together with its positions.
  evaluator.positions = positions.get();
  evaluator.positions_chunk = &chunk;
  return positions;
}

}  // namespace tolv::processor
