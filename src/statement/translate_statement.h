// `translate_statement`: one statement (trimmed, not empty) into a
// `StatementPlan`. Statement forms of the other graph dialect that the
// engine does not take are rewritten into the engine's forms; INSTALL,
// UNINSTALL and LOAD EXTENSION are skipped; everything else runs unchanged.
//
// Classification, first that holds: INSTALL / UNINSTALL / LOAD EXTENSION
// (Skip); CREATE NODE TABLE, CREATE REL TABLE, DROP TABLE, ALTER TABLE,
// CREATE VECTOR INDEX, CALL (each followed by a keyword boundary); anything
// else Run unchanged.
//
// Names read from backticks are written back with `quote_identifier`, so a
// name that needs its backticks keeps them. Array sizes are removed only
// outside strings, backticked names and comments.
//
// Translating records the columns of a CREATE NODE TABLE and registers
// vector indexes in `state`, whether or not the statement later runs.
//
// Errors (message texts; the runner raises them before anything runs):
//   "Cannot translate CREATE {NODE|REL} TABLE: missing table name: {}"
//   "Cannot translate CREATE {NODE|REL} TABLE: missing column list: {}"
//   "Cannot translate CREATE {NODE|REL} TABLE: unbalanced parens: {}"
//   "Cannot translate CREATE {NODE|REL} TABLE: unexpected trailing content: {}"
//   "REL TABLE body must start with FROM, got: {}"
//   "REL TABLE missing FROM table: {}", "REL TABLE missing TO table: {}"
//   "Cannot translate DROP TABLE: missing table name: {}"
//   "Cannot translate DROP TABLE: unexpected trailing content: {}"
//   "Cannot translate ALTER TABLE: missing table name: {}"
//   "Cannot translate ALTER TABLE {} ADD: missing column name: {}"
//   "Cannot translate ALTER TABLE {} ADD {}: missing type"
//   and those of translate_vector.h.
//
// Caller holds the translator lock.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "src/statement/statement_plan.h"
#include "src/statement/translator_state.h"

namespace tolv::statement {

using TranslateResult = std::expected<StatementPlan, std::string>;

TranslateResult translate_statement(TranslatorState& state, std::string_view statement);

// Whether `translate_statement` gives the statement back as written
// (RunPlan) without reading the translator's state: it begins with an
// ASCII byte other than the first letters of the statements translated.
bool runs_as_written(std::string_view statement);

}  // namespace tolv::statement
