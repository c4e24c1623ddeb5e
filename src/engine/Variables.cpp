#include "engine/Variables.h"

#include "platform/Text.h"

namespace ostrel::engine {

void Variables::setData(std::string_view name, std::string value) { set(name, std::move(value), true); }

void Variables::setExpression(std::string_view name, std::string expression) {
  set(name, std::move(expression), false);
}

void Variables::set(std::string_view name, std::string value, bool isData) {
  for (auto& v : items_) {
    if (equalsIgnoreCase(v.name, name)) {
      v.value = std::move(value);
      v.isData = isData;
      return;
    }
  }
  items_.push_back(Variable{std::string(name), std::move(value), isData});
}

const Variable* Variables::find(std::string_view name) const {
  for (const auto& v : items_)
    if (equalsIgnoreCase(v.name, name)) return &v;
  return nullptr;
}

std::string Variables::dataText(std::string_view value) {
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') value = value.substr(1, value.size() - 2);
  return std::string(value);
}

}  // namespace ostrel::engine
