// The full-text term pipeline: tokenise (lower-cased tokens, left to
// right), stem each token, drop stems that are stop words. Terms keep their
// order and repeats. The index build, the catch-up indexing and the query
// side all use it unchanged.
//
// Thread safety: `text_terms` is pure; a `DocumentTerms` belongs to one
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"

namespace tolv {

// The terms of `text`, in order, repeats kept.
std::vector<std::string> text_terms(std::string_view text);

// The distinct terms of one document with their occurrence counts, in the
// order of each term's first occurrence (so term ids handed out while
// walking them do not depend on hash-map order). Reused from document to
// document to keep its buffers.
class DocumentTerms {
 public:
  struct Count {
    std::string_view term;  // valid until the next `assign`
    int64_t count = 0;
  };

  // Replaces the contents with the terms of `text`.
  void assign(std::string_view text);
  const std::vector<Count>& counts() const { return counts_; }

 private:
  std::vector<std::string_view> spans_;
  std::vector<std::string> terms_;
  absl::flat_hash_map<std::string_view, uint32_t> slot_;
  std::vector<Count> counts_;
};

}  // namespace tolv
