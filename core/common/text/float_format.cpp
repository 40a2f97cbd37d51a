#include "core/common/text/float_format.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace tolv {

namespace {

// Shortest round-trip digits of a finite, non-zero-or-zero magnitude:
// `digits` without leading zeros (just "0" for zero), `exponent` the power of
// ten of the first digit.
struct Decimal {
  char digits[32];
  int count = 0;
  int exponent = 0;
};

template <typename T>
Decimal decompose(T magnitude) {
  // Scientific form of to_chars without a precision is the shortest
  // round-trip representation: "d[.ddd]e[+-]XX".
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
  std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
  Decimal d;
  size_t i = 0;
  for (; i < text.size() && text[i] != 'e'; ++i) {
    if (text[i] != '.') d.digits[d.count++] = text[i];
  }
  // Exponent after 'e': sign then digits.
  int sign = 1;
  ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    if (text[i] == '-') sign = -1;
    ++i;
  }
  int e = 0;
  for (; i < text.size(); ++i) e = e * 10 + (text[i] - '0');
  d.exponent = sign * e;
  // Drop trailing zeros of the mantissa ("1e16" has just one digit).
  while (d.count > 1 && d.digits[d.count - 1] == '0') --d.count;
  return d;
}

// Positional text of the digits; `min_fraction` is 0 (display) or 1.
void append_positional(std::string& out, const Decimal& d, int min_fraction) {
  if (d.exponent >= 0) {
    int int_len = d.exponent + 1;
    for (int i = 0; i < int_len; ++i) out += i < d.count ? d.digits[i] : '0';
    if (d.count > int_len) {
      out += '.';
      out.append(d.digits + int_len, static_cast<size_t>(d.count - int_len));
    } else if (min_fraction > 0) {
      out += ".0";
    }
  } else {
    out += "0.";
    out.append(static_cast<size_t>(-d.exponent - 1), '0');
    out.append(d.digits, static_cast<size_t>(d.count));
  }
}

void append_scientific(std::string& out, const Decimal& d) {
  out += d.digits[0];
  if (d.count > 1) {
    out += '.';
    out.append(d.digits + 1, static_cast<size_t>(d.count - 1));
  }
  out += 'e';
  char buf[16];
  auto res = std::to_chars(buf, buf + sizeof buf, d.exponent);
  out.append(buf, res.ptr);
}

// Writes the texts that need no digits: non-finite values ("NaN", "inf",
// "-inf", or "null" in JSON), the sign, and zero. Returns true when the
// value is fully written.
template <typename T>
bool append_prefix(std::string& out, T v, std::string_view zero, bool json) {
  if (!std::isfinite(v)) {
    if (json) {
      out += "null";
    } else if (std::isnan(v)) {
      out += "NaN";
    } else {
      out += v < 0 ? "-inf" : "inf";
    }
    return true;
  }
  if (std::signbit(v)) out += '-';
  if (v == T(0)) {
    out += zero;
    return true;
  }
  return false;
}

template <typename T>
void display(std::string& out, T v) {
  if (append_prefix(out, v, "0", false)) return;
  append_positional(out, decompose(std::fabs(v)), 0);
}

template <typename T>
void debug(std::string& out, T v) {
  if (append_prefix(out, v, "0.0", false)) return;
  T m = std::fabs(v);
  Decimal d = decompose(m);
  if (m >= static_cast<T>(1e16) || m < static_cast<T>(1e-4)) {
    append_scientific(out, d);
  } else {
    append_positional(out, d, 1);
  }
}

template <typename T>
void json(std::string& out, T v, int min_exp, int max_exp) {
  if (append_prefix(out, v, "0.0", true)) return;
  Decimal d = decompose(std::fabs(v));
  if (d.exponent >= min_exp && d.exponent <= max_exp) {
    append_positional(out, d, 1);
  } else {
    append_scientific(out, d);
  }
}

}  // namespace

void append_float_display(std::string& out, double v) { display(out, v); }
void append_float_display(std::string& out, float v) { display(out, v); }
void append_float_debug(std::string& out, double v) { debug(out, v); }
void append_float_debug(std::string& out, float v) { debug(out, v); }
void append_float_json(std::string& out, double v) { json(out, v, -5, 15); }
void append_float_json(std::string& out, float v) { json(out, v, -6, 12); }

}  // namespace tolv
