// The compiled-in "FTS" extension: the scalar functions stem and tokenize
// over the full-text term pipeline, registered as Custom functions.
//
//   stem(text)      stem_word of the whole text (not tokenised first)
//   tokenize(text)  a List of the text's tokens (tokenize_text: lower-cased,
//                   repeats kept, no stemming or stop words)
// Errors: "stem: expected 1 string argument", "tokenize: expected 1 string
// argument" (no argument, or a first argument that is not a String).
//
// Stateless and thread-safe.
#pragma once

#include "core/function/extension/extension.h"

namespace tolv {

class FtsExtension final : public Extension {
 public:
  std::string name() const override { return "FTS"; }
  // Registers stem, then tokenize. Never fails.
  std::expected<void, std::string> load(const ExtensionContext& context) const override;
};

}  // namespace tolv
