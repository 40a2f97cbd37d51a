#include "core/fts/fts_extension.h"

#include "core/fts/stemmer.h"
#include "core/fts/tokenizer.h"

namespace tolv {
namespace {

ScalarResult stem_function(std::span<const Value> args) {
  if (args.empty() || args[0].kind() != ValueKind::String) {
    return std::unexpected(std::string("stem: expected 1 string argument"));
  }
  return Value::string(stem_word(args[0].as_string()));
}

ScalarResult tokenize_function(std::span<const Value> args) {
  if (args.empty() || args[0].kind() != ValueKind::String) {
    return std::unexpected(std::string("tokenize: expected 1 string argument"));
  }
  ValueList tokens;
  for (std::string& token : tokenize_text(args[0].as_string())) tokens.push_back(Value::string(std::move(token)));
  return Value::list(std::move(tokens));
}

}  // namespace

std::expected<void, std::string> FtsExtension::load(const ExtensionContext& context) const {
  register_shared_function(context.function_registry, "stem", ScalarFunction::custom("stem", stem_function));
  register_shared_function(context.function_registry, "tokenize",
                           ScalarFunction::custom("tokenize", tokenize_function));
  return {};
}

}  // namespace tolv
