// The compiled-in "FTS" extension: the scalar functions stem and tokenize,
// which expose the first two steps of the full-text term pipeline to
// statements. Full-text indexes do not depend on them being registered.
//
//   stem(text)      String: `stem_word` of the whole text (not tokenised
//                   first: only the end of the text is looked at)
//   tokenize(text)  List of String: the tokens of `tokenize_text`, in order,
//                   lower-cased, repeats kept; no stemming, no stop words
//
// Each reads its first argument only. Errors, when there is no argument or
// the first is not a String (Null included):
//   "stem: expected 1 string argument"
//   "tokenize: expected 1 string argument"
//
// Stateless and thread-safe; the callables capture nothing.
#pragma once

#include "core/function/extension/extension.h"

namespace tolv {

class FtsExtension final : public Extension {
 public:
  std::string name() const override { return "FTS"; }
  // Registers stem, then tokenize, each through `register_shared_function`
  // (an entry already under the name is replaced). Never fails.
  std::expected<void, std::string> load(const ExtensionContext& context) const override;
};

}  // namespace tolv
