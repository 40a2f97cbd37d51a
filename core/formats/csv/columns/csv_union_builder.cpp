/*
 * Builds a dense Arrow union straight from CSV texts. `make` prepares one child builder per
 * declared member; then each row, through `append` or `append_null`, adds one type code and one
 * offset, and its value goes to a single child; `finish` joins the parts. Type codes are given out
 * in the order members are first used, so members that no row used are absent from the result.
 * Arrow errors gather in `status_` and surface only in `finish`, while a false from `append` means
 * the text fitted no member.
 */
#include "core/formats/csv/columns/csv_union_builder.h"

#include <utility>

#include "core/common/columnar/arrow_types.h"
#include "core/formats/csv/csv_coercion.h"
#include "core/formats/csv/csv_numbers.h"
#include "core/formats/csv/csv_temporal.h"
#include "core/formats/csv/csv_text.h"

namespace tolv {

namespace {

// Arrow unions have at most 128 type codes; the value conversion uses 0..126.
constexpr size_t kMaxUnionBuilderMembers = 127;

}  // namespace

// Maps a member type to the kind its values are stored as, nullopt for types this builder does not
// read. Serial shares Int64, and TimestampMs shares the microsecond Timestamp.
std::optional<ValueKind> CsvUnionBuilder::member_kind(LogicalType code) {
  using LT = LogicalType;
  using VK = ValueKind;
  switch (code) {
    case LT::Bool: return VK::Bool;
    case LT::Int64:
    case LT::Serial: return VK::Int64;
    case LT::Int32: return VK::Int32;
    case LT::Int16: return VK::Int16;
    case LT::Int8: return VK::Int8;
    case LT::UInt64: return VK::UInt64;
    case LT::UInt32: return VK::UInt32;
    case LT::UInt16: return VK::UInt16;
    case LT::UInt8: return VK::UInt8;
    case LT::Double: return VK::Double;
    case LT::Float: return VK::Float;
    case LT::Date: return VK::Date;
    case LT::Timestamp:
    case LT::TimestampMs: return VK::Timestamp;
    case LT::TimestampSec: return VK::TimestampSec;
    case LT::TimestampNs: return VK::TimestampNs;
    case LT::TimestampTz: return VK::TimestampTz;
    case LT::String: return VK::String;
    default: return std::nullopt;
  }
}

// Returns nullopt for any type it cannot handle, which sends the caller to the general value
// conversion; it is not an error.
std::optional<CsvUnionBuilder> CsvUnionBuilder::make(const ColumnType& type) {
  // `names` is indexed in step with `children` below, so their sizes must agree.
  if (type.code != LogicalType::Union || type.children.empty() || type.children.size() != type.names.size() ||
      type.children.size() > kMaxUnionBuilderMembers) {
    return std::nullopt;
  }
  CsvUnionBuilder builder;
  for (size_t m = 0; m < type.children.size(); ++m) {
    const ColumnType& child = type.children[m];
    // A member with children of its own is nested and is refused whatever its code.
    const std::optional<ValueKind> kind = child.children.empty() ? member_kind(child.code) : std::nullopt;
    if (!kind) return std::nullopt;
    // Cells are gathered into members by name: a repeated name would put
    // two members' values into one child.
    for (size_t k = 0; k < m; ++k) {
      if (type.names[k] == type.names[m]) return std::nullopt;
    }
    std::unique_ptr<arrow::ArrayBuilder> values;
    // The builder's type follows from the kind; `read_member` relies on this when it casts the
    // builder by `kind`.
    if (!arrow::MakeBuilder(arrow::default_memory_pool(), arrow_type_of_kind(*kind), &values).ok()) {
      return std::nullopt;
    }
    builder.members_.push_back(Member{type.names[m], *kind, std::move(values)});
  }
  return builder;
}

// `&=` keeps the first error and ignores later ones. Only codes and offsets are reserved, as how
// the rows divide among the members is not yet known.
void CsvUnionBuilder::reserve(int64_t rows) {
  status_ &= type_ids_.Reserve(rows);
  status_ &= offsets_.Reserve(rows);
}

void CsvUnionBuilder::append_null() {
  // A union has no validity of its own: a null entry is a null of the
  // first chosen member (type code 0), counted until that member is known.
  int32_t offset = static_cast<int32_t>(leading_nulls_);
  if (chosen_.empty()) {
    ++leading_nulls_;
  } else {
    arrow::ArrayBuilder& first = *members_[chosen_[0]].values;
    offset = static_cast<int32_t>(first.length());
    status_ &= first.AppendNull();
  }
  status_ &= type_ids_.Append(0);
  status_ &= offsets_.Append(offset);
}

// Records the code and offset of the value about to be appended to `m`. It must run before that
// append, because the child's current length is the new value's position, and only once the text
// has parsed, because it cannot be undone.
void CsvUnionBuilder::take(Member& m) {
  if (m.type_code < 0) {
    // The next free code is the number of members chosen so far. `make` admits at most 127
    // members, so codes stay within 0 to 126 and fit `int8_t`.
    m.type_code = static_cast<int8_t>(chosen_.size());
    // The index comes from pointer distance, so `m` must be an element of `members_`, not a copy.
    chosen_.push_back(static_cast<size_t>(&m - members_.data()));
    // Only the member with code 0 owns the leading nulls; giving them to another would shift its
    // offsets.
    if (m.type_code == 0) status_ &= m.values->AppendNulls(leading_nulls_);
  }
  status_ &= type_ids_.Append(m.type_code);
  status_ &= offsets_.Append(static_cast<int32_t>(m.values->length()));
}

// Returns false without having changed anything when the text does not read as this kind, so
// `append` can go on to the next member.
bool CsvUnionBuilder::read_member(Member& m, std::string_view text) {
  using VK = ValueKind;
  // Appends `v` as member `m`'s next value when the text read.
  auto put = [&]<typename ArrowType>(std::optional<typename ArrowType::c_type> v) {
    if (!v) return false;
    take(m);
    status_ &= static_cast<typename arrow::TypeTraits<ArrowType>::BuilderType&>(*m.values).Append(*v);
    return true;
  };
  // A count that overflows is cleared and so counts as unread, leaving the text to the members
  // after this one.
  auto timestamp = [&](int64_t (*scale)(int64_t, bool&)) {
    std::optional<int64_t> count;
    if (const auto micros = parse_csv_timestamp(text)) {
      bool overflow = false;
      count = scale(*micros, overflow);
      if (overflow) count.reset();
    }
    return put.template operator()<arrow::TimestampType>(count);
  };
  switch (m.kind) {
    case VK::Bool: {
      const std::optional<bool> v = parse_csv_bool(text);
      if (!v) return false;
      take(m);
      status_ &= static_cast<arrow::BooleanBuilder&>(*m.values).Append(*v);
      return true;
    }
    case VK::Int64: return put.template operator()<arrow::Int64Type>(parse_csv_integer<int64_t>(text));
    case VK::Int32: return put.template operator()<arrow::Int32Type>(parse_csv_integer<int32_t>(text));
    case VK::Int16: return put.template operator()<arrow::Int16Type>(parse_csv_integer<int16_t>(text));
    case VK::Int8: return put.template operator()<arrow::Int8Type>(parse_csv_integer<int8_t>(text));
    case VK::UInt64: return put.template operator()<arrow::UInt64Type>(parse_csv_integer<uint64_t>(text));
    case VK::UInt32: return put.template operator()<arrow::UInt32Type>(parse_csv_integer<uint32_t>(text));
    case VK::UInt16: return put.template operator()<arrow::UInt16Type>(parse_csv_integer<uint16_t>(text));
    case VK::UInt8: return put.template operator()<arrow::UInt8Type>(parse_csv_integer<uint8_t>(text));
    case VK::Double: return put.template operator()<arrow::DoubleType>(parse_csv_double(text));
    case VK::Float: return put.template operator()<arrow::FloatType>(parse_csv_float(text));
    case VK::Date: {
      const auto days = parse_csv_date(text);
      return put.template operator()<arrow::Date32Type>(days ? std::optional<int32_t>(*days) : std::nullopt);
    }
    case VK::Timestamp:
    case VK::TimestampTz: return timestamp([](int64_t us, bool&) { return us; });
    case VK::TimestampSec: return timestamp([](int64_t us, bool&) { return us / 1'000'000; });  // towards zero
    case VK::TimestampNs:
      return timestamp([](int64_t us, bool& overflow) {
        int64_t ns = 0;
        overflow = __builtin_mul_overflow(us, int64_t{1000}, &ns);
        return ns;
      });
    // String accepts any text, so members declared after a String member are never reached.
    case VK::String:
      take(m);
      status_ &= static_cast<arrow::StringBuilder&>(*m.values).Append(text);
      return true;
    default: return false;  // `make` takes no other kind
  }
}

// Tries the members in declared order and the first that reads the text takes it: with Int64
// before String, 42 becomes an integer and abc a string. Expects trimmed, non-null text; null
// fields go to `append_null`.
bool CsvUnionBuilder::append(std::string_view text) {
  // The size check keeps a lone quote character from counting as both the opening and the closing
  // one.
  const bool quoted = text.size() >= 2 && text.front() == '"' && text.back() == '"';
  // A quoted text is its unquoted form ("" standing for one quote); a
  // member other than String reads that form trimmed, and an empty or null
  // one not at all.
  std::string_view inner;
  bool inner_reads = true;
  if (quoted) {
    unquoted_.clear();
    const std::string_view body = text.substr(1, text.size() - 2);
    for (size_t i = 0; i < body.size(); ++i) {
      unquoted_.push_back(body[i]);
      // Skips the second quote of a pair after the first was copied, so a""b becomes a"b; a single
      // inner quote stays as it is.
      if (body[i] == '"' && i + 1 < body.size() && body[i + 1] == '"') ++i;
    }
    // `inner` is a view into `unquoted_`, which must stay unchanged until the member loop ends.
    inner = trim_csv_text(unquoted_);
    inner_reads = !is_csv_null_word(inner);
  }
  for (Member& m : members_) {
    if (!quoted) {
      if (read_member(m, text)) return true;
    } else if (m.kind == ValueKind::String) {
      // String gets the unquoted text untrimmed, so spaces inside the quotes survive here though
      // other members do not see them.
      if (read_member(m, unquoted_)) return true;
    } else if (inner_reads && read_member(m, inner)) {
      return true;
    }
  }
  return false;
}

arrow::Result<std::shared_ptr<arrow::Array>> CsvUnionBuilder::finish() {
  ARROW_RETURN_NOT_OK(status_);
  // Read before the builders are finished, since finishing resets their length.
  const int64_t rows = type_ids_.length();
  // No member was chosen, so every row is null or there are none; the result is a plain int64 null
  // array, not a union.
  if (chosen_.empty()) return arrow::MakeArrayOfNull(arrow::int64(), rows);
  arrow::FieldVector fields;
  std::vector<std::shared_ptr<arrow::ArrayData>> children;
  std::vector<int8_t> codes;
  // Walking `chosen_` in order makes child position and type code the same number, matching the
  // codes written per row.
  for (size_t code = 0; code < chosen_.size(); ++code) {
    Member& m = members_[chosen_[code]];
    std::shared_ptr<arrow::Array> child;
    ARROW_RETURN_NOT_OK(m.values->Finish(&child));
    fields.push_back(arrow::field(m.name, child->type(), true));
    children.push_back(child->data());
    codes.push_back(static_cast<int8_t>(code));
  }
  std::shared_ptr<arrow::Buffer> type_ids;
  std::shared_ptr<arrow::Buffer> offsets;
  ARROW_RETURN_NOT_OK(type_ids_.Finish(&type_ids));
  ARROW_RETURN_NOT_OK(offsets_.Finish(&offsets));
  auto type = arrow::dense_union(fields, codes);
  // The null first buffer and the zero null count reflect that a union has no validity bitmap;
  // nulls live in the children.
  return arrow::MakeArray(arrow::ArrayData::Make(type, rows, {nullptr, type_ids, offsets}, children, 0));
}

}  // namespace tolv
