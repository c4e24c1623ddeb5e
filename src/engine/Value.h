// A value of the report expression language: null, boolean, number, date-time or text.
#pragma once

#include "platform/DateTime.h"

#include <string>
#include <variant>

namespace ostrel::engine {

class Value {
 public:
  enum class Kind { Null, Boolean, Number, DateTime, Text };

  Value() = default;
  Value(bool b) : v_(b) {}
  Value(double d) : v_(d) {}
  Value(int i) : v_(static_cast<double>(i)) {}
  Value(long long i) : v_(static_cast<double>(i)) {}
  Value(DateTime t) : v_(t) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(const char* s) : v_(std::string(s)) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool isNull() const { return kind() == Kind::Null; }
  bool isText() const { return kind() == Kind::Text; }
  bool isNumber() const { return kind() == Kind::Number; }
  bool isBoolean() const { return kind() == Kind::Boolean; }
  bool isDateTime() const { return kind() == Kind::DateTime; }

  bool boolean() const { return std::get<bool>(v_); }
  double number() const { return std::get<double>(v_); }
  DateTime dateTime() const { return std::get<DateTime>(v_); }
  const std::string& text() const { return std::get<std::string>(v_); }

  friend bool operator==(const Value&, const Value&) = default;

 private:
  std::variant<std::monostate, bool, double, DateTime, std::string> v_;
};

}  // namespace ostrel::engine
