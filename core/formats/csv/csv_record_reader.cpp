#include "core/formats/csv/csv_record_reader.h"

#include <fmt/format.h>

#include <bit>
#include <cstring>
#include <span>

#include "core/common/text/utf8.h"

namespace tolv {

namespace {

inline unsigned char byte_of(char c) { return static_cast<unsigned char>(c); }

// Word scanning reads the first byte of a word as its lowest byte.
static_assert(std::endian::native == std::endian::little);

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;

inline uint64_t load_word(const char* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof(word));
  return word;
}

// Marks the bytes of `word` equal to `b` in their high bit. Only the lowest
// mark is exact (a borrow can mark a byte above a true match), which is all
// a search for the first match needs.
inline uint64_t byte_marks(uint64_t word, unsigned char b) {
  const uint64_t x = word ^ (kOnes * b);
  return (x - kOnes) & ~x & kHighs;
}

// First byte in [p, end) that is one of a, b, c, or end; eight bytes at a
// time, then byte by byte through the stop table.
inline const char* find_stop(const char* p, const char* end, unsigned char a, unsigned char b, unsigned char c,
                             const bool* stop) {
  while (end - p >= 8) {
    const uint64_t word = load_word(p);
    const uint64_t marks = byte_marks(word, a) | byte_marks(word, b) | byte_marks(word, c);
    if (marks != 0) return p + std::countr_zero(marks) / 8;
    p += 8;
  }
  while (p < end && !stop[byte_of(*p)]) ++p;
  return p;
}

}  // namespace

CsvRecordReader::CsvRecordReader(ReadableFile& file, CsvDialect dialect)
    : file_(file),
      delimiter_(dialect.delimiter),
      quote_(dialect.quote),
      quoting_(dialect.quote != dialect.delimiter),
      escape_(dialect.escape),
      buffer_(kBlockSize) {
  stop_unquoted_[byte_of(delimiter_)] = true;
  stop_unquoted_[byte_of('\n')] = true;
  stop_unquoted_[byte_of('\r')] = true;
  stop_quoted_[byte_of(quote_)] = true;
  stop_quoted_[byte_of(escape_)] = true;
}

std::expected<bool, std::string> CsvRecordReader::refill() {
  if (at_end_) return false;
  consumed_ += len_;
  pos_ = 0;
  len_ = 0;
  // The first block is filled to at least three bytes (when the file has
  // them) so that a byte-order mark is seen whole.
  const size_t want = started_ ? 1 : 3;
  while (len_ < want) {
    auto n = file_.read(std::as_writable_bytes(std::span(buffer_.data() + len_, buffer_.size() - len_)));
    if (!n) return std::unexpected(n.error().to_string());
    if (*n == 0) {
      at_end_ = true;
      break;
    }
    len_ += *n;
  }
  if (!started_) {
    started_ = true;
    if (len_ >= 3 && std::memcmp(buffer_.data(), "\xEF\xBB\xBF", 3) == 0) pos_ = 3;
    // A first read that held only the mark: go on to the next block.
    if (pos_ == len_) return refill();
  }
  return pos_ < len_;
}

std::expected<bool, std::string> CsvRecordReader::next_record() {
  text_.clear();
  ends_.clear();
  State state = State::RecordStart;
  for (;;) {
    if (pos_ == len_) {
      auto more = refill();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) {
        if (state == State::RecordStart) return false;
        // A quote still open would otherwise take the rest of the file into
        // one field without a word.
        if (state == State::Quoted || state == State::EscapeInQuoted) {
          return std::unexpected(
              fmt::format("quoted field {} is not closed before the end of the file", ends_.size()));
        }
        ends_.push_back(text_.size());
        return finish_record();
      }
    }
    const char* const base = buffer_.data();
    const char* p = base + pos_;
    const char* const end = base + len_;
    switch (state) {
      case State::RecordStart:
        while (p < end && (*p == '\n' || *p == '\r')) ++p;
        if (p == end) break;
        record_offset_ = consumed_ + static_cast<uint64_t>(p - base);
        state = State::FieldStart;
        [[fallthrough]];
      case State::FieldStart:
        if (quoting_ && *p == quote_) {
          ++p;
          state = State::Quoted;
          break;
        }
        state = State::Unquoted;
        [[fallthrough]];
      case State::Unquoted: {
        const char* run = p;
        p = find_stop(p, end, byte_of(delimiter_), '\n', '\r', stop_unquoted_);
        text_.append(run, p);
        if (p == end) break;
        const char c = *p++;
        ends_.push_back(text_.size());
        if (c == delimiter_) {
          state = State::FieldStart;
          break;
        }
        // CR or LF ends the record; the LF of a CR LF pair is skipped as an
        // empty line by the next call.
        pos_ = static_cast<size_t>(p - base);
        return finish_record();
      }
      case State::Quoted: {
        const char* run = p;
        p = find_stop(p, end, byte_of(quote_), byte_of(escape_), byte_of(quote_), stop_quoted_);
        text_.append(run, p);
        if (p == end) break;
        // The quote is tested first: an escape equal to the quote would
        // swallow every closing quote, so then the quote only doubles.
        state = *p++ == quote_ ? State::QuoteInQuoted : State::EscapeInQuoted;
        break;
      }
      case State::QuoteInQuoted:
        if (*p == quote_) {
          text_.push_back(*p++);
          state = State::Quoted;
        } else {
          state = State::Unquoted;  // the closing quote; the byte is read unquoted
        }
        break;
      case State::EscapeInQuoted:
        text_.push_back(*p++);
        state = State::Quoted;
        break;
    }
    pos_ = static_cast<size_t>(p - base);
  }
}

std::expected<bool, std::string> CsvRecordReader::finish_record() {
  uint64_t high = 0;
  size_t i = 0;
  for (; i + 8 <= text_.size(); i += 8) high |= load_word(text_.data() + i);
  for (; i < text_.size(); ++i) high |= byte_of(text_[i]);
  if ((high & kHighs) == 0) return true;
  for (size_t i = 0; i < ends_.size(); ++i) {
    std::string_view f = field(i);
    if (utf8_valid_prefix(f) != f.size()) {
      return std::unexpected(
          fmt::format("invalid UTF-8 in field {} of the record starting at byte {}", i, record_offset_));
    }
  }
  return true;
}

}  // namespace tolv
