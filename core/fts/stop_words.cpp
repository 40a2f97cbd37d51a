#include "core/fts/stop_words.h"

namespace tolv {

bool is_fts_stop_word(std::string_view stem) {
  for (std::string_view entry : kFtsStopWords) {
    if (entry == stem) return true;
  }
  return false;
}

}  // namespace tolv
