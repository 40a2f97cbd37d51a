/*
 * Turns the text of a column type into a tree of `ColumnType` nodes and such a tree back into
 * text. Parsing upper-cases the text and runs a recursive reader that must consume all of it;
 * writing walks the tree and appends to one string. Both directions use the same table of scalar
 * names, and the catalog's stored text comes from running one after the other. No state outlives a
 * call, and text that cannot be parsed gives nullopt instead of an exception.
 */
#include "core/common/column_type.h"

#include <array>
#include <utility>

#include "core/common/text/unicode.h"

namespace tolv {

namespace {

using TypeEntry = std::pair<std::string_view, LogicalType>;

// Several spellings may share a code, as BOOL and BOOLEAN or TIME and DTIME do. A search by code
// returns the first row that matches, so the order of rows matters when text is written.
constexpr std::array kTypeNames = {
    TypeEntry{"BOOL", LogicalType::Bool},
    TypeEntry{"BOOLEAN", LogicalType::Bool},
    TypeEntry{"INT8", LogicalType::Int8},
    TypeEntry{"INT16", LogicalType::Int16},
    TypeEntry{"INT32", LogicalType::Int32},
    TypeEntry{"INT64", LogicalType::Int64},
    TypeEntry{"UINT8", LogicalType::UInt8},
    TypeEntry{"UINT16", LogicalType::UInt16},
    TypeEntry{"UINT32", LogicalType::UInt32},
    TypeEntry{"UINT64", LogicalType::UInt64},
    TypeEntry{"UINT128", LogicalType::UInt128},
    TypeEntry{"FLOAT", LogicalType::Float},
    TypeEntry{"DOUBLE", LogicalType::Double},
    TypeEntry{"DATE", LogicalType::Date},
    TypeEntry{"TIMESTAMP", LogicalType::Timestamp},
    TypeEntry{"TIMESTAMP_SEC", LogicalType::TimestampSec},
    TypeEntry{"TIMESTAMP_MS", LogicalType::Timestamp},
    TypeEntry{"TIMESTAMP_NS", LogicalType::TimestampNs},
    TypeEntry{"TIMESTAMP_TZ", LogicalType::TimestampTz},
    TypeEntry{"INTERVAL", LogicalType::Interval},
    TypeEntry{"JSON", LogicalType::Json},
    TypeEntry{"TIME", LogicalType::Time},
    TypeEntry{"DTIME", LogicalType::Time},
    TypeEntry{"STRING", LogicalType::String},
    TypeEntry{"BLOB", LogicalType::Blob},
    TypeEntry{"SERIAL", LogicalType::Serial},
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A recursive-descent reader over the upper-cased text; field names are
// cut from the original text at the same offsets (upper-casing keeps the
// length of ASCII names; a field name with other characters is taken from
// the upper-cased text only when the lengths differ).
class TypeReader {
 public:
  // Keeps views only, so both strings must outlive the reader. Equal sizes are taken to mean that
  // an offset in one text is valid in the other.
  TypeReader(std::string_view original, std::string_view upper)
      : original_(original), upper_(upper), same_length_(original.size() == upper.size()) {}

  // Succeeds only if the type reaches the end of the text apart from white space: "INT64 x" parses
  // as INT64 but is refused because `x` is left over.
  std::optional<ColumnType> read_all() {
    auto type = read(0);
    skip_space();
    if (!type || pos_ != upper_.size()) return std::nullopt;
    return type;
  }

 private:
  void skip_space() {
    while (pos_ < upper_.size() && is_space(upper_[pos_])) ++pos_;
  }
  // Skips white space before comparing, so "MAP (" is read like "MAP(". On a mismatch the white
  // space stays consumed, which does no harm as every reading step skips it anyway.
  bool eat(char c) {
    skip_space();
    if (pos_ < upper_.size() && upper_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // Returns a view into `upper_`, empty when a delimiter or the end comes next; callers treat
  // empty as a syntax error. Stopping at '[' makes "STRING[]" give "STRING" and leaves the
  // brackets to `read`.
  std::string_view word() {
    skip_space();
    const size_t start = pos_;
    while (pos_ < upper_.size() && !is_space(upper_[pos_]) && upper_[pos_] != '(' && upper_[pos_] != ')' &&
           upper_[pos_] != ',' && upper_[pos_] != '[') {
      ++pos_;
    }
    return upper_.substr(start, pos_ - start);
  }
  // The argument must be a view into `upper_`, since its offset is found by subtracting pointers.
  // In "STRUCT(aB INT64)" the field is at offset 7 with length 2, so "aB" is cut from the original
  // and not "AB".
  std::string original_word(std::string_view upper_word) const {
    if (!same_length_) return std::string(upper_word);
    return std::string(original_.substr(static_cast<size_t>(upper_word.data() - upper_.data()), upper_word.size()));
  }

  // Reads one type with its trailing "[]" pairs. `depth` bounds the recursion, so hostile or
  // mistaken nesting ends in nullopt and not in stack exhaustion; a depth of 64 is still accepted.
  std::optional<ColumnType> read(size_t depth) {
    if (depth > kMaxColumnTypeDepth) return std::nullopt;
    const std::string_view name = word();
    if (name.empty()) return std::nullopt;
    ColumnType type;
    if (name == "MAP" || name == "STRUCT" || name == "UNION") {
      if (!eat('(')) return std::nullopt;
      if (name == "MAP") {
        type.code = LogicalType::Map;
        // Exactly two parts: a missing comma fails here, and a third part fails at the closing
        // parenthesis below.
        for (int part = 0; part < 2; ++part) {
          if (part == 1 && !eat(',')) return std::nullopt;
          auto child = read(depth + 1);
          if (!child) return std::nullopt;
          type.children.push_back(std::move(*child));
        }
      } else {
        type.code = name == "STRUCT" ? LogicalType::Struct : LogicalType::Union;
        // The body runs before any comma is looked for, so at least one field is required and
        // "STRUCT()" fails on its empty name. Name and type are pushed together, which keeps
        // `names` and `children` the same length.
        do {
          const std::string_view field = word();
          if (field.empty()) return std::nullopt;
          auto child = read(depth + 1);
          if (!child) return std::nullopt;
          type.names.push_back(original_word(field));
          type.children.push_back(std::move(*child));
        } while (eat(','));
      }
      if (!eat(')')) return std::nullopt;
    } else {
      auto scalar = scalar_type_from_name(name);
      if (!scalar) return std::nullopt;
      type.code = *scalar;
    }
    // Each "[]" wraps what stands before it.
    for (;;) {
      skip_space();
      // The brackets must be adjacent: "INT64[ ]" ends the loop here, and the rest then makes
      // `read_all` refuse the text.
      if (upper_.substr(pos_, 2) != "[]") break;
      pos_ += 2;
      // Each list level counts towards the limit like a level of recursion, because the tree gets
      // one node deeper although this loop does not recurse.
      if (++depth > kMaxColumnTypeDepth) return std::nullopt;
      ColumnType list;
      list.code = LogicalType::List;
      // The type so far becomes the only child of the new list, which then takes its place.
      // "INT64[][]" therefore gives a List of a List of Int64.
      list.children.push_back(std::move(type));
      type = std::move(list);
    }
    return type;
  }

  std::string_view original_;
  std::string_view upper_;
  bool same_length_;
  size_t pos_ = 0;
};

void append_text(const ColumnType& type, std::string& out) {
  switch (type.code) {
    case LogicalType::List:
      // A list node without exactly one child has no usable element type, so it is written as
      // "STRING[]".
      if (type.children.size() == 1) {
        append_text(type.children[0], out);
      } else {
        out += "STRING";
      }
      out += "[]";
      return;
    case LogicalType::Map:
      out += "MAP(";
      for (size_t i = 0; i < type.children.size(); ++i) {
        if (i > 0) out += ", ";
        append_text(type.children[i], out);
      }
      out += ")";
      return;
    case LogicalType::Struct:
    case LogicalType::Union:
      out += type.code == LogicalType::Struct ? "STRUCT(" : "UNION(";
      for (size_t i = 0; i < type.children.size(); ++i) {
        if (i > 0) out += ", ";
        // Guards against a tree with fewer names than children; such a field gets an empty name.
        out += i < type.names.size() ? type.names[i] : std::string();
        out += ' ';
        append_text(type.children[i], out);
      }
      out += ")";
      return;
    default: out += scalar_type_text(type.code);
  }
}

}  // namespace

// The comparison is exact, so the caller must pass upper-case text; "int64" finds nothing.
std::optional<LogicalType> scalar_type_from_name(std::string_view upper) {
  for (const auto& [listed, code] : kTypeNames) {
    if (listed == upper) return code;
  }
  return std::nullopt;
}

std::string scalar_type_text(LogicalType type) {
  switch (type) {
    case LogicalType::Timestamp: return "TIMESTAMP";
    case LogicalType::TimestampMs: return "TIMESTAMP_MS";
    case LogicalType::Time: return "TIME";
    case LogicalType::Bool: return "BOOL";
    default: break;
  }
  // Returns the first name listed for the code. A code with no row in the table, such as Any,
  // falls through to its own name.
  for (const auto& [listed, code] : kTypeNames) {
    if (code == type) return std::string(listed);
  }
  return std::string(logical_type_name(type));
}

std::optional<ColumnType> parse_column_type(std::string_view text) {
  // Must be a named local: the reader holds a view of it until `read_all` returns. The resulting
  // tree owns its strings, so it does not depend on either text.
  const std::string upper = to_upper_full(text);
  return TypeReader(text, upper).read_all();
}

std::string column_type_text(const ColumnType& type) {
  std::string out;
  append_text(type, out);
  return out;
}

std::optional<std::string> nested_type_text(LogicalType code, std::string_view text) {
  if (code != LogicalType::List && code != LogicalType::Map && code != LogicalType::Struct &&
      code != LogicalType::Union) {
    return std::nullopt;
  }
  auto parsed = parse_column_type(text);
  // The text must agree with the code: List with "MAP(STRING, INT64)" gives nullopt. Struct with
  // "struct(a int64,b string)" gives "STRUCT(a INT64, b STRING)".
  if (!parsed || parsed->code != code) return std::nullopt;
  return column_type_text(*parsed);
}

}  // namespace tolv
