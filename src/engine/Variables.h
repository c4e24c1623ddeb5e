// The report's variables. Those a template defines hold expressions; those set from a request
// hold data: the text as delivered, which the report reads between its enclosing single
// quotes and never parses, so a quote inside a value cannot change any expression.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ostrel::engine {

struct Variable {
  std::string name;
  std::string value;    // as set: an expression, or data with its enclosing quotes
  bool isData = false;  // set from a request
};

class Variables {
 public:
  // Adds or replaces (by name, without regard to case) a variable whose value is data.
  void setData(std::string_view name, std::string value);
  // Adds or replaces a variable whose value is an expression.
  void setExpression(std::string_view name, std::string expression);

  // The first variable of that name, without regard to case; nullptr when none.
  const Variable* find(std::string_view name) const;
  const std::vector<Variable>& items() const { return items_; }
  int count() const { return static_cast<int>(items_.size()); }
  void clear() { items_.clear(); }

  // The text a data value stands for: between its enclosing single quotes when it has them.
  static std::string dataText(std::string_view value);

 private:
  void set(std::string_view name, std::string value, bool isData);
  std::vector<Variable> items_;  // in the order they were first set
};

}  // namespace ostrel::engine
