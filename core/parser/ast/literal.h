// Literal: the constant value of a `Constant` expression, as written in the
// statement (strings already unquoted and unescaped).
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace tolv::ast {

struct Literal {
  struct Null {};
  struct Bool {
    bool value;
  };
  struct Integer {
    std::int64_t value;
  };
  struct Float {
    double value;
  };
  struct String {
    std::string value;
  };
  // Alternative index = the variant's tag (Null 0 ... String 4).
  using Kind = std::variant<Null, Bool, Integer, Float, String>;
  Kind kind;

  template <typename T>
  const T* as() const { return std::get_if<T>(&kind); }
  template <typename T>
  bool is() const { return std::holds_alternative<T>(kind); }

  // Null, Bool(true), Integer(-3), Float(1e16), String("a\tb").
  void fmt_debug(std::string& out) const;

  // Same kind and payload; Float by bit pattern (NaN equals itself).
  friend bool operator==(const Literal& a, const Literal& b);
};

}  // namespace tolv::ast
