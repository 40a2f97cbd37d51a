/*
 * Exposes the full-text stemmer and tokenizer as scalar functions: each wrapper checks its first
 * argument and wraps the outcome as a Value, and load enters both in the context's function
 * registry.
 */
#include "core/fts/fts_extension.h"

#include <span>

#include "core/fts/stemmer.h"
#include "core/fts/tokenizer.h"

namespace tolv {
namespace {

ScalarResult fts_stem(std::span<const Value> args) {
  // Kind is tested before as_string is called; a Null that gets here yields the error, not a Null
  // result.
  if (args.empty() || args[0].kind() != ValueKind::String) {
    return std::unexpected(std::string("stem: expected 1 string argument"));
  }
  return Value::string(stem_word(args[0].as_string()));
}

ScalarResult fts_tokenize(std::span<const Value> args) {
  if (args.empty() || args[0].kind() != ValueKind::String) {
    return std::unexpected(std::string("tokenize: expected 1 string argument"));
  }
  std::vector<std::string> tokens = tokenize_text(args[0].as_string());
  ValueList items;
  items.reserve(tokens.size());
  // Tokens are moved out in text order, so the vector's strings must not be read afterwards.
  for (std::string& token : tokens) items.push_back(Value::string(std::move(token)));
  return Value::list(std::move(items));
}

}  // namespace

std::expected<void, std::string> FtsExtension::load(const ExtensionContext& context) const {
  register_shared_function(context.function_registry, "stem", ScalarFunction::custom("stem", fts_stem, 1));
  register_shared_function(context.function_registry, "tokenize", ScalarFunction::custom("tokenize", fts_tokenize, 1));
  return {};
}

}  // namespace tolv
