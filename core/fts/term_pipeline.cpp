#include "core/fts/term_pipeline.h"

#include "core/fts/stemmer.h"
#include "core/fts/stop_words.h"
#include "core/fts/tokenizer.h"

namespace tolv {
namespace {

// Tokens of `text` through the stemmer and the stop list, appended to `out`.
void append_terms(std::string_view text, std::vector<std::string_view>& spans, std::vector<std::string>& out) {
  spans.clear();
  find_token_spans(text, spans);
  for (std::string_view span : spans) {
    std::string term(span);
    // Tokens are ASCII: lower-casing them is the ASCII mapping, and they
    // hold no white space to trim.
    for (char& c : term) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    stem_lowered_word(term);
    if (!is_fts_stop_word(term)) out.push_back(std::move(term));
  }
}

}  // namespace

std::vector<std::string> text_terms(std::string_view text) {
  std::vector<std::string_view> spans;
  std::vector<std::string> terms;
  append_terms(text, spans, terms);
  return terms;
}

void DocumentTerms::assign(std::string_view text) {
  counts_.clear();
  slot_.clear();
  terms_.clear();
  append_terms(text, spans_, terms_);
  // `terms_` is complete, so views into its strings stay valid.
  for (const std::string& term : terms_) {
    auto [it, inserted] = slot_.try_emplace(std::string_view(term), static_cast<uint32_t>(counts_.size()));
    if (inserted) {
      counts_.push_back(Count{term, 1});
    } else {
      ++counts_[it->second].count;
    }
  }
}

}  // namespace tolv
