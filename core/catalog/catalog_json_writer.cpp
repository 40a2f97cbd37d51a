// Writes the catalog as `catalog.json` (layout: catalog_json.h): pretty
// style, two spaces per level, members in the order of
// catalog_json_layout.h, the keyed objects in ascending key order.
#include <string>

#include "core/catalog/catalog_json.h"
#include "core/catalog/catalog_json_layout.h"
#include "core/common/text/decimal_text.h"
#include "core/common/json/json_writer.h"

namespace tolv {

namespace {

using catalog_json::Layout;

// Declared ahead because the two functions call each other: `write_value` passes nested records
// here, and the definition below writes each field through `write_value`.
template <typename T>
void write_record(JsonWriter& w, const T& record);

void write_value(JsonWriter& w, uint64_t v) { w.uint_value(v); }
void write_value(JsonWriter& w, int64_t v) { w.int_value(v); }
void write_value(JsonWriter& w, bool v) { w.bool_value(v); }
// Needed as an exact match: a uint8_t converts equally well to uint64_t, int64_t and bool, so
// without this overload the call would be ambiguous.
void write_value(JsonWriter& w, uint8_t v) { w.uint_value(v); }
void write_value(JsonWriter& w, const std::string& v) { w.string_value(v); }
void write_value(JsonWriter& w, LogicalType v) { w.string_value(logical_type_name(v)); }
void write_value(JsonWriter& w, CompressionType v) { w.string_value(compression_type_name(v)); }
void write_value(JsonWriter& w, IndexType v) { w.string_value(index_type_name(v)); }
// These three types appear as values inside other structures, so they need a `write_value` form;
// the records of entries go to `write_record` directly.
void write_value(JsonWriter& w, const CatalogColumn& v) { write_record(w, v); }
void write_value(JsonWriter& w, const ProjectedGraphInfo& v) { write_record(w, v); }
void write_value(JsonWriter& w, const FtsIndexEntry& v) { write_record(w, v); }

template <typename A, typename B>
void write_value(JsonWriter& w, const std::pair<A, B>& v) {
  w.begin_array();
  write_value(w, v.first);
  write_value(w, v.second);
  w.end_array();
}

template <typename E>
void write_value(JsonWriter& w, const std::vector<E>& v) {
  w.begin_array();
  for (const E& e : v) write_value(w, e);
  w.end_array();
}

// Writes an explicit null for an empty optional. `write_record` gets here with an empty one only
// if the member's layout does not ask for it to be left out.
template <typename E>
void write_value(JsonWriter& w, const std::optional<E>& v) {
  if (v) {
    write_value(w, *v);
  } else {
    w.null_value();
  }
}

// The general case for fields that cannot be missing. For a std::optional the more specialised
// overload below is chosen, so one expression in `write_record` works for every field type.
template <typename M>
bool absent(const M&) {
  return false;
}
template <typename E>
bool absent(const std::optional<E>& v) {
  return !v.has_value();
}

// Stands after the `write_value` overloads because the call on each field must find them by
// ordinary lookup; those in the unnamed namespace are not found through the argument types.
template <typename T>
void write_record(JsonWriter& w, const T& record) {
  w.begin_object();
  // The comma fold goes through the members in layout order, so that order is the order in the
  // file. An empty optional marked `omit_when_absent` loses its key as well as its value.
  std::apply(
      [&](const auto&... m) {
        ((m.omit_when_absent && absent(record.*(m.field)) ? void()
                                                          : (w.key(m.key), write_value(w, record.*(m.field)))),
         ...);
      },
      Layout<T>::kMembers);
  w.end_object();
}

// A keyed object of records.
template <typename Map>
void write_keyed(JsonWriter& w, const Map& map) {
  w.begin_object();
  for (const auto& [key, record] : map) {
    w.key(key);
    write_value(w, record);
  }
  w.end_object();
}

}  // namespace

// The six top-level names must match those in `read_document`, which insists on all but
// `fts_indexes`.
void Catalog::serialize(std::string& out) const {
  JsonWriter w(out, JsonStyle::Pretty);
  w.begin_object();

  w.key("entries");
  w.begin_object();
  std::string id_text;
  for (const auto& [id, entry] : entries_) {
    // `append_decimal` adds to the string, so it is emptied for each id: without this, ids 1 and 2
    // would give the keys "1" and "12". The buffer is reused across entries.
    id_text.clear();
    append_decimal(id_text, id);
    w.key(id_text);
    // The tagged form: one member named after the entry's kind.
    w.begin_object();
    w.key(catalog_entry_kind_name(entry.kind()));
    // The visitor is instantiated for every alternative of the variant, so a new kind of entry
    // needs a `Layout` before this compiles.
    std::visit([&](const auto& record) { write_record(w, record); }, entry.variant());
    w.end_object();
  }
  w.end_object();

  w.key("name_to_id");
  w.begin_object();
  for (const auto& [name, id] : name_to_id_) {
    w.key(name);
    w.uint_value(id);
  }
  w.end_object();

  w.key("next_id");
  w.uint_value(next_id_);
  w.key("version");
  w.uint_value(version_);
  w.key("projected_graphs");
  write_keyed(w, projected_graphs_);
  // Written even when the map is empty, although the reader accepts a document without it.
  w.key("fts_indexes");
  write_keyed(w, fts_indexes_);

  w.end_object();
}

}  // namespace tolv
