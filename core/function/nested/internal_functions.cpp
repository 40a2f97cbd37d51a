// The Internal category: OFFSET, ID, START_NODE, END_NODE, LABEL, COST and
// ROWID over InternalID values and node/relationship structs.
//
// Missing-field texts (a Struct without the field):
//   "OFFSET: argument struct has no _id field" (also when "_id" is not an
//   InternalID), "ID: argument struct has no _id field", "START_NODE: rel
//   struct has no _src field", "END_NODE: rel struct has no _dst field",
//   "LABEL: argument struct has no _label field".
// Wrong-kind texts ({} = value_type_name of the argument):
//   "OFFSET requires a node/rel value, got {}", "ID requires a node/rel
//   value, got {}", "START_NODE requires a relationship value, got {}",
//   "END_NODE requires a relationship value, got {}", "LABEL requires a
//   node/rel/string value, got {}".
#include <array>
#include <string_view>

#include <fmt/format.h>

#include "core/function/evaluator/value_ops.h"
#include "core/function/nested/nested_functions.h"
#include "core/function/nested/struct_fields.h"

namespace tolv {
namespace {

ScalarResult wrong_kind(std::string_view text, const Value& n) {
  return std::unexpected(fmt::format(fmt::runtime(text), value_type_name(n)));
}

Value table_label(uint64_t table_id) { return Value::string(fmt::format("Table({})", table_id)); }

ScalarResult offset(const Value& n) {
  if (n.kind() == ValueKind::InternalID) return Value::int64(static_cast<int64_t>(n.as_internal_id().offset));
  if (const ValueStruct* fields = n.get_if<ValueKind::Struct>()) {
    const Value* id = find_field(*fields, "_id");
    if (id == nullptr || id->kind() != ValueKind::InternalID) return scalar_failure("OFFSET: argument struct has no _id field");
    return Value::int64(static_cast<int64_t>(id->as_internal_id().offset));
  }
  return wrong_kind("OFFSET requires a node/rel value, got {}", n);
}

ScalarResult identity(const Value& n) {
  if (n.kind() == ValueKind::InternalID) return n;
  if (const ValueStruct* fields = n.get_if<ValueKind::Struct>()) {
    if (const Value* id = find_field(*fields, "_id")) return *id;
    return scalar_failure("ID: argument struct has no _id field");
  }
  return wrong_kind("ID requires a node/rel value, got {}", n);
}

// START_NODE ("_src") and END_NODE ("_dst").
ScalarResult endpoint(const Value& n, bool start) {
  if (const ValueStruct* fields = n.get_if<ValueKind::Struct>()) {
    if (const Value* found = find_field(*fields, start ? "_src" : "_dst")) return *found;
    return scalar_failure(start ? "START_NODE: rel struct has no _src field" : "END_NODE: rel struct has no _dst field");
  }
  return wrong_kind(start ? "START_NODE requires a relationship value, got {}"
                          : "END_NODE requires a relationship value, got {}",
                    n);
}

ScalarResult label(const Value& n) {
  switch (n.kind()) {
    case ValueKind::InternalID: return table_label(n.as_internal_id().table_id);
    case ValueKind::String: return n;
    case ValueKind::Struct: {
      const ValueStruct& fields = n.as_struct();
      if (const Value* found = find_field(fields, "_label")) return *found;
      const Value* id = find_field(fields, "_id");
      if (id != nullptr && id->kind() == ValueKind::InternalID) return table_label(id->as_internal_id().table_id);
      return scalar_failure("LABEL: argument struct has no _label field");
    }
    default: return wrong_kind("LABEL requires a node/rel/string value, got {}", n);
  }
}

// The first field named "cost" or "_cost", whichever comes first.
ScalarResult cost(const Value& n) {
  if (const ValueStruct* fields = n.get_if<ValueKind::Struct>()) {
    for (const auto& [name, value] : *fields) {
      if (name == "cost" || name == "_cost") return value;
    }
  }
  return Value::float64(0.0);
}

// The first field named "id" or "_id" that holds an InternalID.
ScalarResult row_id(const Value& n) {
  if (n.kind() == ValueKind::InternalID) return Value::uint64(n.as_internal_id().offset);
  if (const ValueStruct* fields = n.get_if<ValueKind::Struct>()) {
    for (const auto& [name, value] : *fields) {
      if ((name == "id" || name == "_id") && value.kind() == ValueKind::InternalID) {
        return Value::uint64(value.as_internal_id().offset);
      }
    }
  }
  return Value::uint64(0);
}

using InternalF = InternalFunction;

// The name a missing argument gives.
constexpr std::string_view internal_message_name(InternalF f) {
  switch (f) {
    case InternalF::Offset: return "Offset";
    case InternalF::Id: return "Id";
    case InternalF::StartNode: return "StartNode";
    case InternalF::EndNode: return "EndNode";
    case InternalF::Label: return "Label";
    case InternalF::Cost: return "Cost";
    default: return "RowId";
  }
}

template <InternalF F, auto Read>
ScalarResult schema_function(std::span<const Value> args) {
  if (args.empty()) return std::unexpected(fmt::format("Schema function {} requires an argument", internal_message_name(F)));
  return Read(args[0]);
}

using InternalRow = BuiltinScalar<InternalF>;

// Each reads one argument.
constexpr std::array kInternalFunctions{
    InternalRow{InternalF::Offset, {"OFFSET"}, 0, schema_function<InternalF::Offset, offset>, 1},
    InternalRow{InternalF::Id, {"ID"}, 0, schema_function<InternalF::Id, identity>, 1},
    InternalRow{InternalF::StartNode, {"START_NODE"}, 0,
                schema_function<InternalF::StartNode, [](const Value& n) { return endpoint(n, true); }>, 1},
    InternalRow{InternalF::EndNode, {"END_NODE"}, 0,
                schema_function<InternalF::EndNode, [](const Value& n) { return endpoint(n, false); }>, 1},
    InternalRow{InternalF::Label, {"LABEL"}, 0, schema_function<InternalF::Label, label>, 1},
    InternalRow{InternalF::Cost, {"COST"}, 0, schema_function<InternalF::Cost, cost>, 1},
    InternalRow{InternalF::RowId, {"ROWID"}, 0, schema_function<InternalF::RowId, row_id>, 1},
};
static_assert(in_number_order(kInternalFunctions));

}  // namespace

std::span<const BuiltinScalar<InternalFunction>> internal_functions() { return kInternalFunctions; }

ScalarResult evaluate_internal_function(uint8_t index, std::span<const Value> args) {
  if (index >= kInternalFunctions.size()) {
    return std::unexpected(fmt::format("Unknown Internal function index {}", index));
  }
  return kInternalFunctions[index].kernel(args);
}

}  // namespace tolv
