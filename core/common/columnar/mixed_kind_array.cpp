/*
 * Stores values of several kinds in one Arrow column so that each row reads back as its own kind.
 * mixed_kind_array sorts the rows into one list per child, builds each list as an ordinary column
 * and joins them in a dense union wrapped in an extension type. is_mixed_kind_type recognises the
 * column by the extension's name, which tells it from a plain union column. mixed_kind_value_at
 * follows a row's child number and offset and lets array_value_at read the child.
 */
#include "core/common/columnar/mixed_kind_array.h"

#include <map>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/extension_type.h>

#include "core/common/columnar/arrow_status.h"
#include "core/common/columnar/arrow_vector.h"

namespace tolv {

namespace {

class MixedKindType : public arrow::ExtensionType {
 public:
  explicit MixedKindType(std::shared_ptr<arrow::DataType> storage) : arrow::ExtensionType(std::move(storage)) {}

  std::string extension_name() const override { return std::string(kMixedKindExtensionName); }

  // The storage takes part in the comparison, so two mixed columns with different children have
  // different types although they share the extension name.
  bool ExtensionEquals(const arrow::ExtensionType& other) const override {
    return other.extension_name() == extension_name() && other.storage_type()->Equals(*storage_type());
  }

  std::shared_ptr<arrow::Array> MakeArray(std::shared_ptr<arrow::ArrayData> data) const override {
    return std::make_shared<arrow::ExtensionArray>(std::move(data));
  }

  arrow::Result<std::shared_ptr<arrow::DataType>> Deserialize(std::shared_ptr<arrow::DataType> storage,
                                                              const std::string&) const override {
    // mixed_kind_value_at casts the storage to a dense union array, so other storage is refused
    // here.
    if (storage->id() != arrow::Type::DENSE_UNION) return arrow::Status::Invalid("tolv.mixed needs a dense union");
    return std::make_shared<MixedKindType>(std::move(storage));
  }

  std::string Serialize() const override { return ""; }
};

}  // namespace

bool same_struct_fields(const ValueStruct& a, const ValueStruct& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].first != b[i].first) return false;
  }
  return true;
}

std::shared_ptr<arrow::Array> mixed_kind_array(std::span<const Value> values, const KindColumnBuilder& build) {
  // Children in first-seen kind order (structs: per list of field names);
  // Nulls join the first child.
  std::vector<ValueKind> kinds;
  // One pointer per child into the caller's values. For a struct child, this first struct supplies
  // the field names that fits compares later structs with.
  std::vector<const Value*> firsts;
  std::vector<std::vector<Value>> members;
  std::vector<int8_t> type_ids;
  std::vector<int32_t> offsets;
  type_ids.reserve(values.size());
  offsets.reserve(values.size());
  std::vector<size_t> pending_nulls;
  for (size_t i = 0; i < values.size(); ++i) {
    const Value& v = values[i];
    if (v.is_null()) {
      pending_nulls.push_back(i);
      type_ids.push_back(0);
      offsets.push_back(0);
      continue;
    }
    size_t child = 0;
    const auto fits = [&](size_t c) {
      return kinds[c] == v.kind() &&
             (v.kind() != ValueKind::Struct || same_struct_fields(firsts[c]->as_struct(), v.as_struct()));
    };
    while (child < kinds.size() && !fits(child)) ++child;
    if (child == kinds.size()) {
      // Child numbers are stored as int8_t; 127 children use 0 to 126.
      if (kinds.size() == 127) throw std::runtime_error("more than 127 kinds in one column");
      kinds.push_back(v.kind());
      firsts.push_back(&v);
      members.emplace_back();
    }
    type_ids.push_back(static_cast<int8_t>(child));
    offsets.push_back(static_cast<int32_t>(members[child].size()));
    members[child].push_back(v);
  }
  if (kinds.empty()) throw std::runtime_error("mixed_kind_array needs a non-Null value");
  // Nulls wait until now because a leading Null comes before any child exists. For [Null, 1, 'a',
  // 2] the type ids are 0, 0, 1, 0; the first child holds 1, 2 and then the Null, so the offsets
  // become 2, 0, 0, 1.
  for (size_t i : pending_nulls) {
    offsets[i] = static_cast<int32_t>(members[0].size());
    members[0].push_back(Value());
  }
  std::vector<std::shared_ptr<arrow::Array>> children;
  std::vector<std::string> names;
  for (size_t c = 0; c < kinds.size(); ++c) {
    children.push_back(build ? build(members[c]) : values_to_arrow(members[c]));
    // Two struct children with different field names get the same child name, so children are told
    // apart by position and not by name.
    names.push_back(std::to_string(static_cast<int>(kinds[c])));
  }
  const auto length = static_cast<int64_t>(values.size());
  auto ids = std::make_shared<arrow::Int8Array>(length, arrow::Buffer::FromVector(std::move(type_ids)));
  auto offs = std::make_shared<arrow::Int32Array>(length, arrow::Buffer::FromVector(std::move(offsets)));
  auto storage = value_or_throw(arrow::DenseUnionArray::Make(*ids, *offs, children, names));
  auto type = std::make_shared<MixedKindType>(storage->type());
  return std::make_shared<arrow::ExtensionArray>(type, storage);
}

bool is_mixed_kind_type(const arrow::DataType& type) {
  // The id test has to come first: the cast is valid only for an extension type.
  return type.id() == arrow::Type::EXTENSION &&
         static_cast<const arrow::ExtensionType&>(type).extension_name() == kMixedKindExtensionName;
}

std::optional<Value> mixed_kind_value_at(const arrow::ExtensionArray& array, int64_t row) {
  // The caller passes a mixed-kind array and a row within it; neither is checked here. The offset,
  // not the row, is the position inside the child.
  const auto& un = static_cast<const arrow::DenseUnionArray&>(*array.storage());
  const int child = un.child_id(row);
  return array_value_at(*un.field(child), un.value_offset(row));
}

}  // namespace tolv
