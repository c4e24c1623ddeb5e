// A value of the report expression language: null, boolean, number, date-time or text; and,
// in scripts, an object (an array, a string list, a set, a band or object of the report).
#pragma once

#include "platform/DateTime.h"

#include <memory>
#include <string>
#include <variant>

namespace ostrel::engine {

// What a script value of kind Object points to; the script runtime knows the concrete types.
class ScriptObject {
 public:
  virtual ~ScriptObject() = default;
  virtual std::string typeName() const = 0;  // for messages: "array", "TStringList", "Memo1"
};

// A Pascal set of small ordinals (0 to 63) as bits: [fsBold, fsItalic] is 3.
class SetValue final : public ScriptObject {
 public:
  explicit SetValue(unsigned long long b = 0) : bits(b) {}
  std::string typeName() const override { return "set"; }
  unsigned long long bits;
};

class Value {
 public:
  enum class Kind { Null, Boolean, Number, DateTime, Text, Object };

  Value() = default;
  Value(bool b) : v_(b) {}
  Value(double d) : v_(d) {}
  Value(int i) : v_(static_cast<double>(i)) {}
  Value(long long i) : v_(static_cast<double>(i)) {}
  Value(DateTime t) : v_(t) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::shared_ptr<ScriptObject> o) : v_(std::move(o)) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool isNull() const { return kind() == Kind::Null; }
  bool isText() const { return kind() == Kind::Text; }
  bool isNumber() const { return kind() == Kind::Number; }
  bool isBoolean() const { return kind() == Kind::Boolean; }
  bool isDateTime() const { return kind() == Kind::DateTime; }
  bool isObject() const { return kind() == Kind::Object; }

  bool boolean() const { return std::get<bool>(v_); }
  double number() const { return std::get<double>(v_); }
  DateTime dateTime() const { return std::get<DateTime>(v_); }
  const std::string& text() const { return std::get<std::string>(v_); }
  // The text moved out; the value stays a text, empty.
  std::string takeText() { return std::move(std::get<std::string>(v_)); }
  const std::shared_ptr<ScriptObject>& object() const { return std::get<std::shared_ptr<ScriptObject>>(v_); }

  friend bool operator==(const Value&, const Value&) = default;

 private:
  std::variant<std::monostate, bool, double, DateTime, std::string, std::shared_ptr<ScriptObject>> v_;
};

}  // namespace ostrel::engine
