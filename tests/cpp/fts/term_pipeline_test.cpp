#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/fts/stemmer.h"
#include "core/fts/stop_words.h"
#include "core/fts/term_pipeline.h"
#include "core/fts/tokenizer.h"

namespace tolv {
namespace term_pipeline_test {

using Strings = std::vector<std::string>;

TEST(Tokenizer, PatternIsTheTwentyEightBytes) { EXPECT_EQ(kTokenPattern.size(), 28u); }

TEST(Tokenizer, SplitsAtEverythingButAsciiLettersDigitsAndOneApostrophePart) {
  struct Case {
    const char* text;
    Strings tokens;
  };
  const Case cases[] = {
      {"", {}},
      {" ,.!? -- ", {}},
      {"Hello, World!", {"hello", "world"}},
      {"don't stop", {"don't", "stop"}},
      {"rock'n'roll", {"rock'n", "roll"}},
      {"abc'", {"abc"}},
      {"abc'1", {"abc", "1"}},
      {"3'x", {"3'x"}},
      {"na\xC3\xAFve caf\xC3\xA9", {"na", "ve", "caf"}},   // naïve café
      {"O\xE2\x80\x99" "Brien", {"o", "brien"}},            // typographic apostrophe splits
      {"the the", {"the", "the"}},
      {"snake_case x2Y", {"snake", "case", "x2y"}},
      {"bad \xFF\xFE byte", {"bad", "byte"}},               // ill-formed bytes only separate
  };
  for (const Case& c : cases) EXPECT_EQ(tokenize_text(c.text), c.tokens) << c.text;
}

TEST(Stemmer, RuleTable) {
  struct Case {
    const char* word;
    const char* stem;
  };
  const Case cases[] = {
      // shorter than 3 bytes after trim and lower-case: no rule
      {"", ""}, {"IS", "is"}, {"as", "as"}, {" \tRunning\n", "run"},
      // plural step
      {"caresses", "caress"}, {"ponies", "poni"}, {"ties", "tie"}, {"cats", "cat"}, {"goes", "goe"},
      {"boxes", "boxe"}, {"has", "has"}, {"was", "was"}, {"gas", "gas"}, {"class", "class"},
      // ending step (doubled letters of every kind lose one)
      {"agreed", "agree"}, {"feed", "fee"}, {"hopping", "hop"}, {"falling", "fal"}, {"seeing", "se"},
      {"running", "run"}, {"sing", "sing"}, {"studying", "study"}, {"bed", "bed"}, {"fizzing", "fiz"},
      {"amazingly", "amaz"}, {"markedly", "mark"}, {"bbing", "bbing"},
      // suffix step: one row at most, ization needs 9 bytes
      {"relational", "relate"}, {"organization", "organize"}, {"realization", "realize"},
      {"hopefulness", "hopeful"}, {"callousness", "callous"}, {"happiness", "happi"}, {"kindness", "kind"},
      {"readable", "read"}, {"visible", "vis"}, {"hopeful", "hope"}, {"national", "nate"}, {"active", "act"},
      {"teacher", "teach"}, {"actor", "act"}, {"creation", "create"}, {"quickly", "quick"},
      {"xization", "xizate"}, {"sensibiliti", "sensible"},
      // apostrophes survive
      {"it's", "it'"}, {"don't", "don't"}, {"o'clock", "o'clock"},
      // whole text, end only; full Unicode lower-casing (final sigma) and trimming
      {"the quick", "the quick"}, {"\xE2\x80\x83" "Organization  ", "organize"},
      {"\xCE\x9F\xCE\xA3", "\xCE\xBF\xCF\x82"},                      // ΟΣ -> ος (final sigma)
      {"a\xC3\xA9\xC3\xA9ing", "a\xC3\xA9"},                        // aééing: the doubled é loses one
  };
  for (const Case& c : cases) EXPECT_EQ(stem_word(c.word), c.stem) << c.word;
}

TEST(StopWords, AreTestedOnStems) {
  EXPECT_EQ(kFtsStopWords.size(), 107u);
  // Entries the stemmer changes no longer match their own word.
  for (const char* word : {"this", "does", "after", "during"}) {
    EXPECT_FALSE(is_fts_stop_word(stem_word(word))) << word;
  }
  size_t unchanged = 0;
  for (std::string_view entry : kFtsStopWords) unchanged += stem_word(entry) == entry;
  EXPECT_EQ(unchanged, 100u) << "all but being, only, this, does, during and both copies of after";

  EXPECT_EQ(text_terms("The cat, and being only this: DOES after during it's"),
            (Strings{"cat", "thi", "doe", "aft", "dur", "it'"}));
  EXPECT_EQ(text_terms("the and of"), Strings{});
}

TEST(DocumentTerms, CountsInFirstOccurrenceOrder) {
  DocumentTerms doc;
  doc.assign("Runs dogs run, the running DOG; cats");
  std::vector<std::pair<std::string, int64_t>> got;
  for (const auto& c : doc.counts()) got.emplace_back(c.term, c.count);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, int64_t>>{{"run", 3}, {"dog", 2}, {"cat", 1}}));
  doc.assign("");
  EXPECT_TRUE(doc.counts().empty());
}

}  // namespace term_pipeline_test
}  // namespace tolv
