/*
 * Turns one statement into a plan by testing its opening keywords in order and handing the
 * remainder to a translator for that form. Each translator reads left to right and fails with a
 * message as soon as a required part is missing. Column sizes are the shared state: creating a
 * node table records them and strips them from the text sent, and the vector index translators
 * look them up later. So a table must be translated before its index for the size to be found.
 */
#include "src/statement/translate_statement.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <charconv>

#include "src/statement/text_routines.h"
#include "src/statement/translate_vector.h"

namespace tolv::statement {

namespace {

std::unexpected<std::string> fail(std::string message) { return std::unexpected(std::move(message)); }

// A column piece that is a table clause, not a column: PRIMARY KEY, FROM
// or TO as a whole word (a column named `total` or `topic` stays a column).
bool is_table_clause(std::string_view piece) {
  // The byte after the word decides: PRIMARY KEY(id) is a clause because of the parenthesis, while
  // total matches TO but goes on with a letter. PRIMARY KEY is matched with exactly one space
  // between the words.
  for (const std::string_view word : {std::string_view("PRIMARY KEY"), std::string_view("FROM"),
                                      std::string_view("TO")}) {
    if (piece.size() < word.size() || !ascii_iequals(piece.substr(0, word.size()), word)) continue;
    if (piece.size() == word.size() || !is_word_byte(piece[word.size()])) return true;
  }
  return false;
}

// Takes the type with its white space already removed and returns the first array size. FLOAT[384]
// gives 384; FLOAT[] and STRING give none. The pattern is anchored only at the start, so
// FLOAT[384]PRIMARYKEY still matches.
std::optional<uint64_t> array_dims(std::string_view compact_type) {
  static const RE2 kArrayType(R"((?i)^(float|double|int8|int16|int32|int64|uint8|uint16|uint32|uint64)\[([0-9]+)\])");
  re2::StringPiece digits;
  if (!RE2::PartialMatch(re2::StringPiece(compact_type.data(), compact_type.size()), kArrayType, nullptr,
                         &digits)) {
    return std::nullopt;
  }
  uint64_t value = 0;
  // `from_chars` reports a number too large for 64 bits, and such a size counts as none.
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::vector<ColumnSpec> column_specs(std::string_view body) {
  std::vector<ColumnSpec> specs;
  for (const std::string_view raw : split_top_level_commas(body)) {
    const std::string_view piece = trim(raw);
    if (piece.empty() || is_table_clause(piece)) continue;
    const Identifier column = take_identifier(piece);
    // Blanks are dropped so that FLOAT [ 384 ] reads as FLOAT[384] in `array_dims`.
    std::string compact;
    for (const char c : column.rest) {
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') compact += c;
    }
    specs.push_back({std::string(column.name), array_dims(compact)});
  }
  return specs;
}

// CREATE NODE TABLE / CREATE REL TABLE; `rest` follows the keyword phrase.
TranslateResult translate_create_table(TranslatorState& state, std::string_view kind, std::string_view rest) {
  bool conditional = false;
  if (auto after = after_keyword(rest, "IF NOT EXISTS", true)) {
    rest = *after;
    conditional = true;
  } else if (auto after_exists = after_keyword(rest, "IF EXISTS", true)) {
    rest = *after_exists;
  }
  const Identifier table = take_identifier(rest);
  if (table.name.empty()) return fail(fmt::format("Cannot translate CREATE {} TABLE: missing table name: {}", kind, rest));
  const std::string_view after_name = trim_start(table.rest);
  // The column list must follow the name directly: a name the scanner
  // stopped inside (a bare non-ASCII letter) must not shrink to its prefix.
  const std::size_t open = after_name.starts_with('(') ? 0 : std::string_view::npos;
  if (open == std::string_view::npos) {
    return fail(fmt::format("Cannot translate CREATE {} TABLE: missing column list: {}", kind, rest));
  }
  const auto close = find_closing_paren(after_name, open);
  if (!close) return fail(fmt::format("Cannot translate CREATE {} TABLE: unbalanced parens: {}", kind, rest));
  const std::string_view body = trim(after_name.substr(open + 1, *close - open - 1));
  const std::string_view trailing = trim(after_name.substr(*close + 1));
  if (!trailing.empty()) {
    return fail(fmt::format("Cannot translate CREATE {} TABLE: unexpected trailing content: {}", kind, trailing));
  }
  std::vector<ColumnSpec> specs = column_specs(body);
  const std::string name = written_name(table);
  std::string text;
  if (kind == "NODE") {
    // The sizes must be taken from `body` as written: the text sent loses them, so embedding
    // FLOAT[384] goes out as embedding FLOAT[] and the 384 survives only in `state`. The table is
    // recorded under its name without backticks.
    state.record_table_columns(table.name, std::move(specs));
    text = fmt::format("CREATE NODE TABLE {} ({})", name, strip_array_dimensions(body));
  } else {
    // No boundary is asked for, so a backticked table name may follow FROM without a space. The
    // body FROM A TO B, since INT64, w FLOAT[3] yields the tables A and B and the properties since
    // INT64, w FLOAT[].
    const auto after_from = after_keyword(body, "FROM", false);
    if (!after_from) return fail(fmt::format("REL TABLE body must start with FROM, got: {}", body));
    const Identifier from = take_identifier(*after_from);
    if (from.name.empty()) return fail(fmt::format("REL TABLE missing FROM table: {}", body));
    const auto after_to = after_keyword(trim_start(from.rest), "TO", false);
    const Identifier to = after_to ? take_identifier(*after_to) : Identifier{};
    if (to.name.empty()) return fail(fmt::format("REL TABLE missing TO table: {}", body));
    std::string_view properties = trim_start(to.rest);
    while (!properties.empty() && properties.front() == ',') properties.remove_prefix(1);
    // Commas before the first property are gone by now; the format below writes one, and only when
    // properties remain.
    const std::string stripped = strip_array_dimensions(trim(properties));
    text = stripped.empty() ? fmt::format("CREATE REL TABLE {} (FROM {} TO {})", name, written_name(from),
                                          written_name(to))
                            : fmt::format("CREATE REL TABLE {} (FROM {} TO {}, {})", name, written_name(from),
                                          written_name(to), stripped);
  }
  if (conditional) return CreateTableIfAbsentPlan{std::string(table.name), std::move(text)};
  return RunPlan{std::move(text)};
}

TranslateResult translate_drop_table(std::string_view rest) {
  bool conditional = false;
  if (auto after = after_keyword(rest, "IF EXISTS", true)) {
    rest = *after;
    conditional = true;
  }
  const Identifier table = take_identifier(rest);
  if (table.name.empty()) return fail(fmt::format("Cannot translate DROP TABLE: missing table name: {}", rest));
  if (!trim(table.rest).empty()) {
    return fail(fmt::format("Cannot translate DROP TABLE: unexpected trailing content: {}", table.rest));
  }
  std::string text = fmt::format("DROP TABLE {}", written_name(table));
  if (conditional) return DropTableIfExistsPlan{std::string(table.name), std::move(text)};
  return RunPlan{std::move(text)};
}

TranslateResult translate_alter_table(std::string_view rest) {
  // Finds DEFAULT only after white space, Unicode separators included, and only as a whole word,
  // so a type that merely contains the letters is not cut.
  static const RE2 kDefault(R"((?i)[\t-\r\x{85}\p{Z}]+DEFAULT\b)");
  const Identifier table = take_identifier(rest);
  if (table.name.empty()) return fail(fmt::format("Cannot translate ALTER TABLE: missing table name: {}", rest));
  const std::string_view action = trim_start(table.rest);
  const auto after_add = after_keyword(action, "ADD", true);
  // Actions other than ADD keep their text and go out as a plain run; only the table name is
  // written anew.
  if (!after_add) return RunPlan{fmt::format("ALTER TABLE {} {}", written_name(table), action)};
  const Identifier column = take_identifier(*after_add);
  if (column.name.empty()) {
    return fail(fmt::format("Cannot translate ALTER TABLE {} ADD: missing column name: {}", table.name, *after_add));
  }
  std::string_view type = column.rest;
  re2::StringPiece match;
  // A rest of INT64 DEFAULT 0 becomes INT64. The rest still begins with the blank after the column
  // name, so ADD x DEFAULT 0 leaves an empty type and fails below. `match` points into `type`,
  // which makes the pointer difference an offset.
  if (kDefault.Match(re2::StringPiece(type.data(), type.size()), 0, type.size(), RE2::UNANCHORED, &match, 1)) {
    type = type.substr(0, static_cast<std::size_t>(match.data() - type.data()));
  }
  type = trim(type);
  if (type.empty()) {
    return fail(fmt::format("Cannot translate ALTER TABLE {} ADD {}: missing type", table.name, column.name));
  }
  return RunIgnoringErrorsPlan{
      fmt::format("ALTER TABLE {} ADD {} {}", written_name(table), written_name(column), type), kAlreadyExists};
}

}  // namespace

bool runs_as_written(std::string_view statement) {
  // Every translated statement begins with one of these letters (in any
  // case); a statement beginning with another ASCII byte (MATCH, RETURN,
  // MERGE, ...) runs as written. A non-ASCII first character may upper-case
  // to one of them and takes the full test.
  if (statement.empty() || static_cast<unsigned char>(statement.front()) >= 0x80) return false;
  const char first = statement.front();
  const char upper = first >= 'a' && first <= 'z' ? static_cast<char>(first - 'a' + 'A') : first;
  // The letters are the initials of INSTALL, UNINSTALL, LOAD, CREATE and CALL, DROP, and ALTER. A
  // new form in `translate_statement` with another initial needs its letter here, or it is passed
  // through unread. A leading blank also counts as another byte, so the statement must come
  // trimmed.
  return std::string_view("IULCDA").find(upper) == std::string_view::npos;
}

TranslateResult translate_statement(TranslatorState& state, std::string_view statement) {
  if (runs_as_written(statement)) return RunPlan{std::string(statement)};
  for (const std::string_view skipped : {"INSTALL", "UNINSTALL", "LOAD EXTENSION"}) {
    // The result is tested for presence, not content: INSTALL alone leaves an empty rest and is
    // still skipped.
    if (after_keyword(statement, skipped, false)) return SkipPlan{};
  }
  if (auto rest = after_keyword(statement, "CREATE NODE TABLE", true)) return translate_create_table(state, "NODE", *rest);
  if (auto rest = after_keyword(statement, "CREATE REL TABLE", true)) return translate_create_table(state, "REL", *rest);
  if (auto rest = after_keyword(statement, "DROP TABLE", true)) return translate_drop_table(*rest);
  if (auto rest = after_keyword(statement, "ALTER TABLE", true)) return translate_alter_table(*rest);
  if (auto rest = after_keyword(statement, "CREATE VECTOR INDEX", true)) {
    // The whole statement goes along because one form of it is returned unchanged.
    return translate_create_vector_index(state, *rest, statement);
  }
  if (auto rest = after_keyword(statement, "CALL", true)) return translate_call(state, *rest);
  // Reached by text that shares an initial with a translated form but matches no phrase, such as
  // CREATE (n).
  return RunPlan{std::string(statement)};
}

}  // namespace tolv::statement
