/*
 * Answers nextval and currval by sequence name. The registered functions and the resolver callback
 * both end in resolve_sequence, which finds the entry and, when asked, moves it on through
 * advance_sequence. Their closures share ownership of the catalog, which keeps it alive as long as
 * they exist.
 */
#include "core/main/database/sequence_functions.h"

#include <fmt/format.h>

#include "core/common/types.h"

namespace tolv {
std::expected<int64_t, std::string> advance_sequence(SequenceEntry& seq) {
  const int64_t handed_out = seq.curr_val;
  int64_t next = 0;
  // The sum goes to a local first, so a refusal leaves the entry untouched. At the largest int64
  // with increment 1, a cycling sequence still hands out that value and stores min_value.
  if (__builtin_add_overflow(seq.curr_val, seq.increment, &next)) {
    // Keeping curr_val would hand the same value out again (and a SERIAL
    // key would collide), so a non-cycling sequence refuses instead.
    if (!seq.cycle) {
      return std::unexpected(fmt::format("Sequence '{}' cannot advance past {}: the next value overflows 64 bits",
                                         seq.name, handed_out));
    }
    ++seq.usage_count;
    seq.curr_val = seq.increment > 0 ? seq.min_value : seq.max_value;
    return handed_out;
  }
  ++seq.usage_count;
  // With min 1, max 3, increment 1 and curr_val 3, the call returns 3 and next is 4: a cycling
  // sequence stores 1, a non-cycling one stores 4.
  if (next > seq.max_value) {
    seq.curr_val = seq.cycle ? seq.min_value : next;
  } else if (next < seq.min_value) {
    seq.curr_val = seq.cycle ? seq.max_value : next;
  } else {
    seq.curr_val = next;
  }
  return handed_out;
}

namespace {

ScalarFunctionImpl sequence_function(std::string_view fn, std::shared_ptr<SharedCatalog> catalog, bool advance) {
  return [fn = std::string(fn), catalog = std::move(catalog), advance](std::span<const Value> args) -> ScalarResult {
    if (args.empty()) return std::unexpected(fmt::format("{} requires a sequence name argument", fn));
    if (args[0].kind() != ValueKind::String) {
      return std::unexpected(
          fmt::format("{} expects a string, got {}", fn, logical_type_name(logical_type_of(args[0].kind()))));
    }
    return resolve_sequence(*catalog, args[0].as_string(), advance);
  };
}

}  // namespace

ScalarResult resolve_sequence(SharedCatalog& catalog, std::string_view name, bool advance) {
  std::lock_guard lock(catalog.mutex);
  CatalogEntry* entry = catalog.catalog.get_entry_mut(name);
  // A name that belongs to another kind of entry gives null here too, so it is reported as not
  // found.
  SequenceEntry* seq = entry ? entry->get_if<SequenceEntry>() : nullptr;
  if (!seq) return std::unexpected(fmt::format("Sequence '{}' not found", name));
  if (!advance) return Value::int64(seq->curr_val);
  auto value = advance_sequence(*seq);
  if (!value) return std::unexpected(std::move(value.error()));
  return Value::int64(*value);
}

SequenceResolver make_sequence_resolver(std::shared_ptr<SharedCatalog> catalog) {
  return [catalog = std::move(catalog)](std::string_view name, bool advance) {
    return resolve_sequence(*catalog, name, advance);
  };
}

void register_sequence_functions(FunctionRegistry& registry, std::shared_ptr<SharedCatalog> catalog) {
  for (const bool advance : {false, true}) {
    const char* name = advance ? "nextval" : "currval";
    // The catalog pointer is copied, not moved, because both passes of the loop need it.
    ScalarFunction function = ScalarFunction::custom(name, sequence_function(name, catalog, advance), 1);
    function.result_type = LogicalType::Int64;
    registry.register_scalar(name, std::move(function));
  }
}

}  // namespace tolv
