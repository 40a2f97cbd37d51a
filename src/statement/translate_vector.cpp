/*
 * Rewrites vector index statements and calls into the engine's own forms. Both ways of creating an
 * index, the statement with FOR and ON and the call with positional arguments, end in one builder
 * that looks up the column's recorded size and registers which column the index covers. A later
 * query call reads that registration to fill its plan. Calls with other names are put together
 * again without splitting their arguments. Sizes come from an earlier CREATE NODE TABLE, so that
 * order decides whether a real size or 0 is written.
 */
#include "src/statement/translate_vector.h"

#include <fmt/format.h>

#include "core/common/text/unicode.h"
#include "core/parser/lexical_scan.h"
#include "src/statement/text_routines.h"

namespace tolv::statement {

namespace {

std::unexpected<std::string> vector_failure(std::string message) { return std::unexpected(std::move(message)); }

// Records the index and builds the engine's CREATE VECTOR INDEX, with the
// dimension recorded for the column when there is one.
StatementPlan create_index_plan(TranslatorState& state, std::string_view table, std::string_view index,
                                std::string_view column, std::string_view metric, const std::string& table_text,
                                const std::string& index_text, const std::string& column_text) {
  // Stays empty when the table was not recorded, the column is unknown, or the column has no array
  // size. The first name that matches ignoring ASCII case decides.
  std::optional<uint64_t> dims;
  if (const auto* columns = state.table_columns(table)) {
    for (const ColumnSpec& spec : *columns) {
      if (ascii_iequals(spec.name, column)) {
        dims = spec.dims;
        break;
      }
    }
  }
  // Registered with or without a size, so that `query_vector_index` finds the column in both
  // cases.
  state.register_vector_index(table, index, std::string(column));
  if (dims) {
    return RunIgnoringErrorsPlan{fmt::format("CREATE VECTOR INDEX {} ON ({}.{}) WITH (metric={}, dims={})",
                                             index_text, table_text, column_text, metric, *dims),
                                 kAlreadyExists};
  }
  // With no size known, dims=0 is sent and the plan takes `kAlreadyExistsOrZeroDims` in place of
  // `kAlreadyExists`.
  return RunIgnoringErrorsPlan{fmt::format("CREATE VECTOR INDEX {} ON ({}.{}) WITH (metric={}, dims=0)", index_text,
                                           table_text, column_text, metric),
                               kAlreadyExistsOrZeroDims};
}

// The text between the first "(" at or after `from` and its ")", and the
// position after that ")"; none when either is missing.
std::optional<std::pair<std::string_view, std::size_t>> paren_group(std::string_view text, std::size_t from) {
  const std::size_t open = text.find('(', from);
  if (open == std::string_view::npos) return std::nullopt;
  const auto close = find_closing_paren(text, open);
  if (!close) return std::nullopt;
  // The second value is an offset into the whole `text`, not into the group, so the caller can go
  // on from it.
  return std::pair{text.substr(open + 1, *close - open - 1), *close + 1};
}

std::string_view drop_leading(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  return text;
}

// FOR (v:T) ON (v.col): the table and column identifiers, or none.
std::optional<std::pair<Identifier, Identifier>> parse_for_on(std::string_view text) {
  const auto for_pos = find_word(text, "FOR");
  if (!for_pos) return std::nullopt;
  const auto pattern = paren_group(text, *for_pos + 3);
  if (!pattern) return std::nullopt;
  // Given FOR (c:Chunk) ON (c.embedding), the pattern is c:Chunk, the variable c, its rest :Chunk
  // and the table Chunk. The variable is required: in (:Chunk) the colon is no letter, so the
  // whole text is read as the variable and the table comes out empty.
  const Identifier variable = take_identifier(trim(pattern->first));
  const Identifier table = take_identifier(trim_start(drop_leading(trim(variable.rest), ':')));
  const std::string_view after = text.substr(pattern->second);
  const auto on_pos = find_word(after, "ON");
  if (!on_pos) return std::nullopt;
  const auto target = paren_group(after, *on_pos + 2);
  if (!target) return std::nullopt;
  // This variable is read only to get past it and is not compared with the one in the pattern. A
  // bare (embedding) leaves no column name, so the result is none.
  const Identifier target_variable = take_identifier(trim(target->first));
  const Identifier column = take_identifier(trim_start(drop_leading(trim_start(target_variable.rest), '.')));
  if (table.name.empty() || column.name.empty()) return std::nullopt;
  return std::pair{table, column};
}

// The first WHERE of the tail as a whole word in code, outside
// parentheses, followed by the end, white space or "(".
std::optional<std::string> where_clause(std::string_view tail) {
  long depth = 0;
  std::optional<std::string> found;
  parser::for_each_code_byte(tail, [&](std::size_t i) {
    const char c = tail[i];
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (depth == 0 && (i == 0 || !is_word_byte(tail[i - 1])) && i + 5 <= tail.size() &&
               ascii_iequals(tail.substr(i, 5), "WHERE")) {
      const std::size_t after = i + 5;
      if (after == tail.size() || tail[after] == ' ' || tail[after] == '\t' || tail[after] == '\n' ||
          tail[after] == '\f' || tail[after] == '\r' || tail[after] == '(') {
        // The clause runs to the end of the tail, with the keyword in capitals: YIELD n where n.x
        // > 1 gives WHERE n.x > 1.
        found = fmt::format("WHERE {}", trim(tail.substr(after)));
        return false;
      }
    }
    return true;
  });
  return found;
}

TranslateResult drop_vector_index(std::string_view name, const std::vector<std::string_view>& args) {
  for (std::size_t i = 0; i < 2; ++i) {
    if (i >= args.size() || unquote(args[i]).empty()) {
      return vector_failure(fmt::format("CALL {}: expected positional string argument at index {}", name, i));
    }
  }
  // The call names the table first and the index second; DROP INDEX takes them the other way
  // round.
  return RunIgnoringErrorsPlan{
      fmt::format("DROP INDEX {} ON {}", quote_identifier(unquote(args[1])), quote_identifier(unquote(args[0]))),
      kNotFound};
}

TranslateResult query_vector_index(TranslatorState& state, std::string_view name,
                                   const std::vector<std::string_view>& args, std::string_view tail) {
  for (std::size_t i = 0; i < 4; ++i) {
    // The length is tested before the element, as `args` may hold fewer than four. Quotes are not
    // removed for this test.
    if (i >= args.size() || args[i].empty()) return vector_failure(fmt::format("CALL {}: expected argument at index {}", name, i));
  }
  QueryVectorIndexPlan plan;
  plan.table = std::string(unquote(args[0]));
  plan.index = std::string(unquote(args[1]));
  plan.vector = std::string(args[2]);
  plan.k = std::string(args[3]);
  plan.where_clause = where_clause(tail);
  // Three sources in order: the column registered for this index, the first recorded column with
  // an array size, then the name embedding. With the columns id STRING, vec FLOAT[3] and no
  // registration, vec is chosen.
  if (const std::string* column = state.vector_index_column(plan.table, plan.index)) {
    plan.column = *column;
  } else {
    plan.column = "embedding";
    if (const auto* columns = state.table_columns(plan.table)) {
      for (const ColumnSpec& spec : *columns) {
        if (spec.dims) {
          plan.column = spec.name;
          break;
        }
      }
    }
  }
  return plan;
}

TranslateResult create_vector_index(TranslatorState& state, std::string_view name,
                                    const std::vector<std::string_view>& args) {
  for (std::size_t i = 0; i < 3; ++i) {
    if (i >= args.size() || unquote(args[i]).empty()) {
      return vector_failure(fmt::format("CALL {}: expected positional string argument at index {}", name, i));
    }
  }
  const std::string_view table = unquote(args[0]);
  const std::string_view index = unquote(args[1]);
  const std::string_view column = unquote(args[2]);
  std::string_view metric = "cosine";
  for (std::size_t i = 3; i < args.size(); ++i) {
    if (!after_keyword(args[i], "METRIC", false)) continue;
    std::size_t separator = args[i].find(':');
    if (separator == std::string_view::npos) separator = args[i].find('=');
    if (separator != std::string_view::npos) {
      // metric := 'l2' splits at the colon, leaving = 'l2'; the equals sign, blanks and quotes are
      // dropped and l2 remains. The same steps take metric: 'l2' and metric = 'l2'. An empty value
      // keeps cosine.
      const std::string_view value = unquote(trim_start(drop_leading(trim_start(args[i].substr(separator + 1)), '=')));
      if (!value.empty()) metric = value;
    }
    // The first metric argument decides; later ones are not read.
    break;
  }
  // These names come from call arguments and carry no backtick flag, so `quote_identifier` decides
  // from the characters alone.
  return create_index_plan(state, table, index, column, metric, quote_identifier(table), quote_identifier(index),
                           quote_identifier(column));
}

}  // namespace

TranslateResult translate_create_vector_index(TranslatorState& state, std::string_view rest,
                                              std::string_view statement) {
  bool conditional = false;
  if (auto after = after_keyword(rest, "IF NOT EXISTS", true)) {
    rest = *after;
    conditional = true;
  }
  const Identifier index = take_identifier(rest);
  if (index.name.empty()) return vector_failure(fmt::format("Cannot translate CREATE VECTOR INDEX: missing index name: {}", rest));
  // Without FOR the statement is taken to be in the engine's own form: it runs unchanged and
  // nothing is registered. With IF NOT EXISTS it fails instead of being passed on.
  if (!find_word(index.rest, "FOR")) {
    if (conditional) {
      return vector_failure(fmt::format("CREATE VECTOR INDEX {} without Moru FOR/ON/OPTIONS shape cannot be made idempotent",
                              index.name));
    }
    return RunPlan{std::string(statement)};
  }
  const auto parsed = parse_for_on(index.rest);
  if (!parsed) {
    return vector_failure(fmt::format("Cannot parse Moru CREATE VECTOR INDEX {}: expected FOR (v:T) ON (v.col)", index.name));
  }
  const auto& [table, column] = *parsed;
  return create_index_plan(state, table.name, index.name, column.name, "cosine", written_name(table),
                           written_name(index), written_name(column));
}

TranslateResult translate_call(TranslatorState& state, std::string_view rest) {
  Identifier part = take_identifier(rest);
  // Two spellings are built side by side: `raw_name` without backticks for comparing and messages,
  // `name` with them where needed for the text sent.
  std::string raw_name(part.name);
  std::string name = written_name(part);
  std::string_view after = part.rest;
  while (true) {
    const std::string_view next = trim_start(after);
    // Joins dotted parts and drops blanks around the dots, so db . info becomes db.info.
    if (next.empty() || next.front() != '.') break;
    const Identifier more = take_identifier(next.substr(1));
    if (more.name.empty()) break;
    raw_name += '.';
    raw_name += more.name;
    name += '.';
    name += written_name(more);
    after = more.rest;
  }
  after = trim_start(after);
  const std::size_t open = after.find('(');
  if (open == std::string_view::npos) return vector_failure(fmt::format("CALL is missing '(': {}", after));
  const auto close = find_closing_paren(after, open);
  if (!close) return vector_failure(fmt::format("CALL has unbalanced parens: {}", after));
  const std::string_view arguments = trim(after.substr(open + 1, *close - open - 1));
  const std::string_view tail = trim(after.substr(*close + 1));
  // Compared in lower case and in full, so a dotted name ending in query_vector_index is not
  // translated.
  const std::string procedure = to_lower_full(raw_name);
  const bool translated =
      procedure == "drop_vector_index" || procedure == "query_vector_index" || procedure == "create_vector_index";
  // Any other call passes with its arguments as written: splitting them
  // (a long list of numbers, for a similarity scan) would be wasted.
  if (!translated) return RunPlan{fmt::format("CALL {}({}){}", name, arguments, tail)};
  std::vector<std::string_view> args;
  // Commas inside brackets do not split: 'T', 'i', [0.1, 0.2], 5 gives four arguments. An empty
  // list gives one empty argument, which the checks at index 0 reject.
  for (const std::string_view piece : split_top_level_commas(arguments)) args.push_back(trim(piece));
  if (procedure == "drop_vector_index") return drop_vector_index(raw_name, args);
  if (procedure == "query_vector_index") return query_vector_index(state, raw_name, args, tail);
  return create_vector_index(state, raw_name, args);
}

}  // namespace tolv::statement
