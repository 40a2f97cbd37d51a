// Reads `catalog.json` (layout and rules: catalog_json.h) in one pass over
// the text, straight into the catalog's records: every field is read by the
// `read_into` overload of its C++ type, records by their member layout
// (catalog_json_layout.h).
#include <algorithm>
#include <array>
#include <charconv>
#include <concepts>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/catalog/catalog_json.h"
#include "core/catalog/catalog_json_layout.h"
#include "core/common/json/json_text.h"

namespace tolv {

namespace {

using catalog_json::Layout;

// Success carries the value and failure carries the reader's error, so a failed read passes its
// error up through every level of nesting.
template <typename T>
using Result = JsonResult<T>;

// Holds for a type whose `Layout` specialisation lists `kMembers`. It lets the generic `read_into`
// at the record level accept those types alone, leaving numbers, strings and containers to their
// own overloads.
template <typename T>
concept Record = requires { Layout<T>::kMembers; };

// Reads one document and is then used up, because `r_` moves forward through the text and does not
// go back. Both `text_` and `r_` look at the caller's characters without owning them, so the text
// must outlive the reader.
class CatalogJsonReader {
 public:
  explicit CatalogJsonReader(std::string_view text) : text_(text), r_(text) {}

  // Collects all six parts in locals and builds the Catalog at the end, so a failure at any point
  // returns an error and no half-filled catalog.
  Result<Catalog> read_document() {
    // The members in file order, and their positions in it.
    static constexpr std::array<std::string_view, 6> kMembers = {
        "entries", "name_to_id", "next_id", "version", "projected_graphs", "fts_indexes"};
    // Must follow the order of `kMembers`: the callback gets a position in that array and casts it
    // to this enum. Inserting a name in only one of the two would read a member into the wrong
    // variable.
    enum Member : size_t { Entries, NameToId, NextId, Version, ProjectedGraphs, FtsIndexes };
    // The mask has one bit per member position. `FtsIndexes` is 5, so this is bit 5 (value 32); a
    // document without that member leaves `fts` as the empty map.
    constexpr uint64_t kFtsIndexesMayBeMissing = uint64_t{1} << FtsIndexes;
    Catalog::EntryMap entries;
    Catalog::NameMap names;
    uint64_t next_id = 0;
    uint64_t version = 0;
    Catalog::GraphMap graphs;
    Catalog::FtsMap fts;
    auto done = r_.read_record(
        "Catalog", kMembers,
        [&](size_t i) -> Result<void> {
          switch (static_cast<Member>(i)) {
            case Entries:
              return read_entries(entries);
            case NameToId:
              return read_into(names);
            case NextId:
              return read_into(next_id);
            case Version:
              return read_into(version);
            case ProjectedGraphs:
              return read_into(graphs);
            case FtsIndexes:
              // Leaves the switch for the read below it, so the lambda returns a result on every
              // path, even for a value outside the enum.
              break;
          }
          return read_into(fts);
        },
        kFtsIndexesMayBeMissing);
    if (!done) return std::unexpected(done.error());
    // Runs once the outer object is complete, and its error rejects the document even though every
    // member was read.
    if (auto f = r_.finish(); !f) return std::unexpected(f.error());
    return Catalog(std::move(entries), std::move(names), next_id, version, std::move(graphs), std::move(fts));
  }

 private:
  // Moves a read value into its target, or passes the error on and leaves the target as it was.
  template <typename T>
  static Result<void> assign(T& target, Result<T> value) {
    if (!value) return std::unexpected(value.error());
    target = std::move(*value);
    return {};
  }

  Result<void> read_into(uint64_t& v) { return assign(v, r_.read_u64()); }
  Result<void> read_into(int64_t& v) { return assign(v, r_.read_i64()); }
  // The narrow type is given to the reader, with the name it reports, instead of reading 64 bits
  // and cutting them down here.
  Result<void> read_into(uint8_t& v) { return assign(v, r_.read_integer<uint8_t>("u8")); }
  Result<void> read_into(bool& v) { return assign(v, r_.read_bool()); }
  Result<void> read_into(std::string& v) { return assign(v, r_.read_string_value()); }
  Result<void> read_into(LogicalType& v) {
    return read_name(v, "enum LogicalType", logical_type_names(), logical_type_from_name);
  }
  Result<void> read_into(CompressionType& v) {
    return read_name(v, "enum CompressionType", compression_type_names(), compression_type_from_name);
  }
  Result<void> read_into(IndexType& v) {
    return read_name(v, "enum IndexType", index_type_names(), index_type_from_name);
  }

  // An enumeration name, matched exactly.
  template <typename E>
  Result<void> read_name(E& v, std::string_view what, std::span<const std::string_view> names,
                         std::optional<E> (*from_name)(std::string_view)) {
    // `what` describes the expected type for the error when the value is no string; a string that
    // names no enumerator gets the error below, which is given the accepted names.
    auto s = r_.read_string_value(what);
    if (!s) return std::unexpected(s.error());
    auto e = from_name(*s);
    if (!e) return std::unexpected(r_.unknown_variant(*s, names));
    v = *e;
    return {};
  }

  // null, or the value.
  template <typename E>
  Result<void> read_into(std::optional<E>& v) {
    // In JSON only `null` starts with the letter n, so one character decides between the two forms
    // without consuming anything.
    if (r_.peek() == 'n') {
      v.reset();
      return r_.read_null();
    }
    E value{};
    if (auto r = read_into(value); !r) return r;
    v = std::move(value);
    return {};
  }

  // The vector is emptied first, so after success it holds exactly the array's elements. After a
  // failure it may hold the elements read before the bad one.
  template <typename E>
  Result<void> read_into(std::vector<E>& v) {
    v.clear();
    if (auto b = r_.begin_array(); !b) return b;
    while (true) {
      auto more = r_.next_element();
      if (!more) return std::unexpected(more.error());
      if (!*more) return {};
      E element{};
      if (auto r = read_into(element); !r) return r;
      v.push_back(std::move(element));
    }
  }

  // A two-element array.
  template <typename A, typename B>
  Result<void> read_into(std::pair<A, B>& v) {
    constexpr std::string_view kWhat = "a tuple of size 2";
    if (auto b = r_.begin_array(kWhat); !b) return b;
    for (size_t i = 0; i < 2; ++i) {
      // `i` equals the number of elements already read, so `[5]` fails on the second pass with a
      // reported length of 1, and `[]` with 0.
      auto more = r_.next_element();
      if (!more) return std::unexpected(more.error());
      if (!*more) return std::unexpected(r_.invalid_length(i, kWhat));
      if (auto r = i == 0 ? read_into(v.first) : read_into(v.second); !r) return r;
    }
    // This third call has to report the end of the array. `[1,2,3]` fails here, and without the
    // call the reader would still stand inside the array.
    auto more = r_.next_element();
    if (!more) return std::unexpected(more.error());
    if (*more) return std::unexpected(r_.error("trailing characters"));
    return {};
  }

  // A keyed object with text keys; a key given twice keeps its last value.
  template <typename V>
  Result<void> read_into(std::map<std::string, V, std::less<>>& map) {
    // Nothing is cleared here, so the map should come in empty: entries already present stay
    // unless the text repeats their key.
    if (auto b = r_.begin_object(); !b) return b;
    while (true) {
      auto key = r_.next_key();
      if (!key) return std::unexpected(key.error());
      if (!*key) return {};
      V value{};
      if (auto r = read_into(value); !r) return r;
      // A plain insert would keep the first value; for `{"a":1,"a":2}` this leaves 2.
      map.insert_or_assign(std::move(**key), std::move(value));
    }
  }

  // A record by its member layout: members in any order, unknown ones
  // skipped, each at most once, std::optional members may be missing.
  template <Record T>
  Result<void> read_into(T& record) {
    static constexpr auto kKeys = catalog_json::member_keys<T>();
    return r_.read_record(
        Layout<T>::kName, kKeys,
        [&](size_t i) -> Result<void> {
          // Turns the run-time position into a member pointer, which has a different type for each
          // member. The fold counts `k` up through the layout and reads only where it equals `i`:
          // with `i` = 2 the first two members are passed over and the third is read into its
          // field.
          return std::apply(
              [&](const auto&... m) {
                Result<void> out;
                size_t k = 0;
                ((k++ == i ? (out = read_into(record.*(m.field)), 0) : 0), ...);
                return out;
              },
              Layout<T>::kMembers);
        },
        catalog_json::optional_members<T>());
  }

  // An `entries` key: exactly a JSON integer in the unsigned 64-bit range.
  // `escaped` when the key was written with an escape: the integer must
  // stand between the quotation marks as it is.
  Result<uint64_t> parse_id_key(std::string_view key, bool escaped) {
    // `digits` is the key without a leading minus sign. The sign is set aside so that a negative
    // integer gets a range error and not the error for text that is no integer.
    std::string_view digits = key;
    const bool negative = !digits.empty() && digits.front() == '-';
    if (negative) digits.remove_prefix(1);
    // JSON integers have no leading zeros, so "0" passes and "007" does not. An empty key and a
    // lone "-" both leave `digits` empty and fail as well.
    const bool is_integer = !escaped && !digits.empty() &&
                            digits.find_first_not_of("0123456789") == std::string_view::npos &&
                            !(digits.size() > 1 && digits.front() == '0');
    if (!is_integer) {
      std::string found = "string ";
      append_json_string(found, key);
      return std::unexpected(r_.invalid_value(r_.offset(), found, "an entry id (an unsigned integer in quotes)"));
    }
    // "-0" is the integer zero, which lies in range.
    if (negative && digits != "0") {
      std::string found = "integer `";
      found += key;
      found += '`';
      return std::unexpected(r_.invalid_value(r_.offset(), found, "u64"));
    }
    uint64_t id = 0;
    // Only decimal digits are left at this point, so the conversion can fail only by overflow:
    // "18446744073709551615" is accepted and "18446744073709551616" is out of range.
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    if (ec != std::errc() || ptr != digits.data() + digits.size()) {
      return std::unexpected(r_.integer_out_of_range(r_.offset(), digits, "u64"));
    }
    return id;
  }

  // Reads the object that maps ids to tagged entries. An id given twice keeps the last entry, and
  // since "0" and "-0" both parse to zero they count as the same id.
  Result<void> read_entries(Catalog::EntryMap& entries) {
    if (auto b = r_.begin_object(); !b) return b;
    while (true) {
      // Has to be taken before the key is read, as it marks where the search for a backslash
      // starts. The decoded key no longer shows whether an escape was used.
      const size_t before = r_.offset();
      auto key = r_.next_key();
      if (!key) return std::unexpected(key.error());
      if (!*key) return {};
      // Between `before` and the cursor lie only white space, a comma, the
      // quoted key and the colon, so a backslash there is an escape in the key.
      const bool escaped = text_.substr(before, r_.offset() - before).find('\\') != std::string_view::npos;
      auto id = parse_id_key(**key, escaped);
      if (!id) return std::unexpected(id.error());
      auto entry = read_tagged_entry();
      if (!entry) return std::unexpected(entry.error());
      entries.insert_or_assign(*id, std::move(*entry));
    }
  }

  // The record of the kind with that index (tags and variant alternatives
  // share one order).
  template <size_t... I>
  Result<CatalogEntry> read_entry_of_kind(size_t kind, std::index_sequence<I...>) {
    // Starts as an error because there is no record yet; the branch for the matching kind replaces
    // it with the entry or with that record's own error.
    Result<CatalogEntry> entry = std::unexpected(JsonError{});
    // The type tag carries the record type into the lambda without creating an object, so only the
    // alternative that matches `kind` is constructed and read.
    auto read = [&]<typename T>(std::type_identity<T>) {
      T record{};
      if (auto r = read_into(record); !r) {
        entry = std::unexpected(r.error());
      } else {
        entry = CatalogEntry(std::move(record));
      }
    };
    ((kind == I ? read(std::type_identity<std::variant_alternative_t<I, CatalogEntry::Variant>>{}) : void()), ...);
    return entry;
  }

  // { "<Kind>": <record> }, exactly one member.
  Result<CatalogEntry> read_tagged_entry() {
    const std::span<const std::string_view> tags = catalog_entry_kind_names();
    auto p = r_.peek();
    // This branch always ends in an error; it exists to tell an unknown kind from a known kind
    // that lacks its record.
    if (p == '"') {
      // A bare tag names a kind without its record.
      auto tag = r_.read_string();
      if (!tag) return std::unexpected(tag.error());
      if (std::find(tags.begin(), tags.end(), *tag) == tags.end()) {
        return std::unexpected(r_.unknown_variant(*tag, tags));
      }
      return std::unexpected(r_.error("invalid type: unit variant, expected newtype variant"));
    }
    if (p != '{') return std::unexpected(r_.invalid_type("enum CatalogEntry"));
    if (auto b = r_.begin_object(); !b) return std::unexpected(b.error());
    auto tag = r_.next_key();
    if (!tag) return std::unexpected(tag.error());
    // An empty object has no tag to choose a record type by, so it is reported as length 0.
    if (!*tag) return std::unexpected(r_.invalid_length(0, "map with a single key"));
    auto at = std::find(tags.begin(), tags.end(), **tag);
    if (at == tags.end()) return std::unexpected(r_.unknown_variant(**tag, tags));
    constexpr size_t kKinds = std::variant_size_v<CatalogEntry::Variant>;
    // The position of the tag in the name list is used directly as the variant index. Reordering
    // one list without the other would read a record under the wrong type.
    Result<CatalogEntry> entry =
        read_entry_of_kind(static_cast<size_t>(at - tags.begin()), std::make_index_sequence<kKinds>());
    if (!entry) return entry;
    // Asking for another key both rejects a second member and moves past the closing brace, which
    // the enclosing object needs in order to continue.
    auto more = r_.next_key();
    if (!more) return std::unexpected(more.error());
    if (*more) return std::unexpected(r_.error("invalid length 2, expected map with a single key"));
    return entry;
  }

  // Kept beside the reader because the escape check in `read_entries` needs the raw characters at
  // the reader's offsets.
  std::string_view text_;
  JsonReader r_;
};

}  // namespace

JsonResult<Catalog> deserialize_catalog(std::string_view text) { return CatalogJsonReader(text).read_document(); }

}  // namespace tolv
