// The function-name table of expression typing.
#include <array>
#include <string>
#include <utility>

#include "core/binder/query/bind_expression.h"
#include "core/common/text/unicode.h"

namespace tolv::binder {

namespace {

using Entry = std::pair<std::string_view, LogicalType>;

// Names must be stored in upper case, because the lookup compares them with an upper-cased name.
// The scan takes the first match, so the order of entries matters only if a name is listed twice.
constexpr std::array kFunctionTypes = {
    Entry{"SUM", LogicalType::Int64},        Entry{"MIN", LogicalType::Int64},
    Entry{"MAX", LogicalType::Int64},        Entry{"AVG", LogicalType::Int64},
    Entry{"INT", LogicalType::Int64},        Entry{"COUNT", LogicalType::Int64},
    Entry{"INT64", LogicalType::Int64},      Entry{"NEXTVAL", LogicalType::Int64},
    Entry{"CURRVAL", LogicalType::Int64},    Entry{"ABS", LogicalType::Double},
    Entry{"LOG", LogicalType::Double},       Entry{"EXP", LogicalType::Double},
    Entry{"SIN", LogicalType::Double},       Entry{"COS", LogicalType::Double},
    Entry{"TAN", LogicalType::Double},       Entry{"CEIL", LogicalType::Double},
    Entry{"SQRT", LogicalType::Double},      Entry{"FLOOR", LogicalType::Double},
    Entry{"ROUND", LogicalType::Double},     Entry{"CEILING", LogicalType::Double},
    Entry{"FLOAT", LogicalType::Double},     Entry{"DOUBLE", LogicalType::Double},
    Entry{"DATE", LogicalType::Date},        Entry{"TIMESTAMP", LogicalType::Date},
    Entry{"CONTAINS", LogicalType::Bool},    Entry{"ENDS_WITH", LogicalType::Bool},
    Entry{"STARTS_WITH", LogicalType::Bool}, Entry{"BOOL", LogicalType::Bool},
    Entry{"BOOLEAN", LogicalType::Bool},     Entry{"TRIM", LogicalType::String},
    Entry{"BLOB", LogicalType::String},      Entry{"UPPER", LogicalType::String},
    Entry{"LOWER", LogicalType::String},     Entry{"UCASE", LogicalType::String},
    Entry{"LCASE", LogicalType::String},     Entry{"STRING", LogicalType::String},
    Entry{"REPLACE", LogicalType::String},   Entry{"TO_UPPER", LogicalType::String},
    Entry{"TO_LOWER", LogicalType::String},  Entry{"SUBSTRING", LogicalType::String},
};

// These bounds must cover the table: "SUM" has 3 bytes and "STARTS_WITH" has 11. An entry outside
// them would be turned away before the scan and typed as Any.
constexpr std::size_t kShortestName = 3;
constexpr std::size_t kLongestName = 11;

}  // namespace

// The type follows from the name alone, as no arguments are seen: "abs" gives Double even over an
// integer.
LogicalType function_result_type(std::string_view name) {
  // A character takes at most 4 bytes and maps to at least one, so a longer
  // name cannot upper-case to a listed one; skip the case mapping.
  if (name.size() > kLongestName * 4) return LogicalType::Any;
  const std::string upper = to_upper_full(name);
  // The exact bounds are tested after the mapping, since changing case can change the number of
  // bytes. A name of 12 to 44 bytes passes the first check and may still be dropped here.
  if (upper.size() < kShortestName || upper.size() > kLongestName) return LogicalType::Any;
  for (const auto& [listed, type] : kFunctionTypes) {
    if (listed.size() == upper.size() && listed == upper) return type;
  }
  // An unlisted name is no error here; it yields Any, just as a name of unfit length does.
  return LogicalType::Any;
}

}  // namespace tolv::binder
