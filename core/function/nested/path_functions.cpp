// The Path category: nodes, rels, length, properties, is_trail and
// is_acyclic over the List and Struct forms of paths.
#include <algorithm>
#include <array>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/function/evaluator/structural_equality.h"
#include "core/function/list/argument_text.h"
#include "core/function/list/structural_hash.h"
#include "core/function/nested/nested_functions.h"
#include "core/function/nested/struct_fields.h"

namespace tolv {
namespace {

using Args = std::span<const Value>;

ScalarResult fail_with_debug(std::string_view text, const Value& v) {
  return std::unexpected(fmt::format(fmt::runtime(text), v.to_debug_string()));
}

// True when no two elements are structurally equal. Short lists compare
// every pair; longer ones only pairs whose structural hashes agree.
bool all_distinct(const ValueList& items) {
  constexpr size_t kPairwiseUpTo = 16;
  if (items.size() <= kPairwiseUpTo) {
    for (size_t i = 0; i < items.size(); ++i) {
      for (size_t j = i + 1; j < items.size(); ++j) {
        if (structurally_equal(items[i], items[j])) return false;
      }
    }
    return true;
  }
  // Pairing the hash with the item's position lets the sort bring equal hashes together without
  // moving the values. This relies on structurally equal values having equal hashes; otherwise a
  // duplicate would land in another run and be missed.
  std::vector<std::pair<uint64_t, size_t>> keyed;
  keyed.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) keyed.emplace_back(structural_hash(items[i]), i);
  std::sort(keyed.begin(), keyed.end());
  // Walks the runs [run, end) of equal hashes. Hashes 5, 9, 5 sort to (5,0), (5,2), (9,1): the
  // first run compares items 0 and 2, the second holds one item and compares nothing. Equal hashes
  // may be a mere collision, so structural equality still decides.
  for (size_t run = 0; run < keyed.size();) {
    size_t end = run + 1;
    while (end < keyed.size() && keyed[end].first == keyed[run].first) ++end;
    for (size_t i = run; i < end; ++i) {
      for (size_t j = i + 1; j < end; ++j) {
        if (structurally_equal(items[keyed[i].second], items[keyed[j].second])) return false;
      }
    }
    run = end;
  }
  return true;
}

// A List is taken to be the nodes already and comes back as it is. A Struct without "_nodes" falls
// back to its first field, whatever its name or kind; an empty one gives Null.
ScalarResult nodes(const Value& p) {
  if (p.kind() == ValueKind::List) return p;
  if (const ValueStruct* fields = p.get_if<ValueKind::Struct>()) {
    if (const Value* found = find_field(*fields, "_nodes")) return *found;
    return fields->empty() ? Value::null() : fields->front().second;
  }
  return fail_with_debug("NODES() requires a path/recursive rel, got {}", p);
}

// Falls back to the second field, as `nodes` does to the first, and gives Null when there are
// fewer than two. A List argument is an error here, unlike in `nodes`.
ScalarResult rels(const Value& p) {
  if (const ValueStruct* fields = p.get_if<ValueKind::Struct>()) {
    if (const Value* found = find_field(*fields, "_rels")) return *found;
    return fields->size() >= 2 ? (*fields)[1].second : Value::null();
  }
  return fail_with_debug("RELS() requires a path/recursive rel, got {}", p);
}

// Counts a List's own elements, or those of a Struct's "_rels". A "_rels" that is missing or not a
// List counts as 0; there is no fallback by position as in `rels`.
ScalarResult length(const Value& p) {
  if (p.kind() == ValueKind::List) return Value::int64(static_cast<int64_t>(p.as_list().size()));
  if (const ValueStruct* fields = p.get_if<ValueKind::Struct>()) {
    const Value* found = find_field(*fields, "_rels");
    const ValueList* steps = found != nullptr ? found->get_if<ValueKind::List>() : nullptr;
    return Value::int64(steps != nullptr ? static_cast<int64_t>(steps->size()) : 0);
  }
  return fail_with_debug("LENGTH() requires a path/recursive rel, got {}", p);
}

// A List becomes a Map from Int64 positions to elements, so [a, b] gives {0: a, 1: b}. A Struct
// keeps its fields in order, keyed by name, minus the four structural ones; "_id" and "_label"
// stay.
ScalarResult properties(const Value& p) {
  ValueMap out;
  if (p.kind() == ValueKind::List) {
    const ValueList& items = p.as_list();
    out.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) out.emplace_back(Value::int64(static_cast<int64_t>(i)), items[i]);
    return Value::map(std::move(out));
  }
  if (const ValueStruct* fields = p.get_if<ValueKind::Struct>()) {
    constexpr std::array<std::string_view, 4> kStructural = {"_src", "_dst", "_rels", "_nodes"};
    for (const auto& [name, value] : *fields) {
      if (std::find(kStructural.begin(), kStructural.end(), name) != kStructural.end()) continue;
      out.emplace_back(Value::string(name), value);
    }
    return Value::map(std::move(out));
  }
  return fail_with_debug("PROPERTIES() requires a path, got {}", p);
}

// is_trail ("_rels") and is_acyclic ("_nodes"); never fails.
ScalarResult no_repeats(const Value& p, std::string_view field) {
  // A List argument is tested itself, whichever field was asked for.
  const ValueList* items = p.get_if<ValueKind::List>();
  if (const ValueStruct* fields = p.get_if<ValueKind::Struct>()) {
    const Value* found = find_field(*fields, field);
    items = found != nullptr ? found->get_if<ValueKind::List>() : nullptr;
  }
  // Without a list nothing can repeat, so Null, a number or a Struct lacking the field gives true.
  return Value::boolean(items == nullptr || all_distinct(*items));
}

using PathF = PathFunction;

// The name a missing argument gives.
constexpr std::string_view path_message_name(PathF f) {
  switch (f) {
    case PathF::Nodes: return "nodes";
    case PathF::Rels: return "rels";
    case PathF::Length: return "path length";
    case PathF::Properties: return "properties";
    case PathF::IsTrail: return "is_trail";
    default: return "is_acyclic";
  }
}

// `Read` is a template argument, so each table row gets a plain function with its helper built in.
// The count is checked before args[0] is touched; further arguments are ignored.
template <PathF F, auto Read>
ScalarResult path_function(Args args) {
  if (args.empty()) return std::unexpected(missing_arguments_text(path_message_name(F), 1));
  return Read(args[0]);
}

using PathRow = BuiltinScalar<PathF>;

// Each reads one argument.
constexpr std::array kPathFunctions{
    PathRow{PathF::Nodes, {"nodes"}, 0, path_function<PathF::Nodes, nodes>, 1},
    PathRow{PathF::Rels, {"rels", "relationships"}, 0, path_function<PathF::Rels, rels>, 1},
    PathRow{PathF::Length, {}, 0, path_function<PathF::Length, length>, 1},
    PathRow{PathF::Properties, {"properties"}, 0, path_function<PathF::Properties, properties>, 1},
    PathRow{PathF::IsTrail, {"is_trail"}, 0,
            path_function<PathF::IsTrail, [](const Value& p) { return no_repeats(p, "_rels"); }>, 1},
    PathRow{PathF::IsAcyclic, {"is_acyclic"}, 0,
            path_function<PathF::IsAcyclic, [](const Value& p) { return no_repeats(p, "_nodes"); }>, 1},
};
// `evaluate_path_function` uses the function number as a position in this table, so a row out of
// place would run another function's kernel.
static_assert(in_number_order(kPathFunctions));

}  // namespace

std::span<const BuiltinScalar<PathFunction>> path_functions() { return kPathFunctions; }

ScalarResult evaluate_path_function(uint8_t index, Args args) {
  if (index >= kPathFunctions.size()) return std::unexpected(fmt::format("Unknown Path function index {}", index));
  return kPathFunctions[index].kernel(args);
}

}  // namespace tolv
