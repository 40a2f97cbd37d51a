// Every text form of a binary64 / binary32 number, in one place. All forms
// start from the shortest decimal digit string that reads back to the same
// value in the number's own precision (std::to_chars), never from printf or
// iostreams, so the output is locale-free and reproducible.
//
//   display  plain positional text, never an exponent: 3.0 -> "3",
//            1e20 -> "100000000000000000000", 1.5e-4 -> "0.00015",
//            -0.0 -> "-0"; "NaN", "inf", "-inf".
//   debug    positional with at least one fractional digit ("1.0", "0.0001")
//            unless |v| >= 1e16 or 0 < |v| < 1e-4 (thresholds in the value's
//            own precision), then scientific ("1e16", "1.5e-7"); -0.0 ->
//            "-0.0"; "NaN", "inf", "-inf".
//   json     zero "0.0" / "-0.0"; positional with at least one fractional
//            digit when the decimal exponent E of the first digit lies in
//            [-5, 15] (binary64) or [-6, 12] (binary32), else scientific
//            ("1e16", "1e-6"). Non-finite numbers have no JSON text: the
//            writer prints "null" for them (callers that must keep them
//            encode them first).
//
// Scientific form: first digit, "." and the remaining digits when there are
// any, "e", the exponent with "-" when negative and no "+".
#pragma once

#include <string>

namespace tolv {

void append_float_display(std::string& out, double v);
void append_float_display(std::string& out, float v);
void append_float_debug(std::string& out, double v);
void append_float_debug(std::string& out, float v);
void append_float_json(std::string& out, double v);
void append_float_json(std::string& out, float v);

inline std::string float_display(double v) { std::string s; append_float_display(s, v); return s; }
inline std::string float_display(float v) { std::string s; append_float_display(s, v); return s; }
inline std::string float_debug(double v) { std::string s; append_float_debug(s, v); return s; }
inline std::string float_debug(float v) { std::string s; append_float_debug(s, v); return s; }
inline std::string float_json(double v) { std::string s; append_float_json(s, v); return s; }
inline std::string float_json(float v) { std::string s; append_float_json(s, v); return s; }

}  // namespace tolv
