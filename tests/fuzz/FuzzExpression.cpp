// Expressions are template text: parsed and evaluated against a context that answers every
// field and variable, so that evaluation goes as deep as the text lets it.
#include "engine/Evaluator.h"
#include "engine/Expression.h"

#include <cstdint>
#include <string_view>

namespace {

class AnyContext : public ostrel::engine::EvalContext {
 public:
  std::optional<ostrel::engine::Value> field(std::string_view, std::string_view field) override {
    return ostrel::engine::Value(static_cast<double>(field.size()) * 1.5);
  }
  std::optional<ostrel::engine::Value> variable(std::string_view name) override {
    if (name.empty()) return std::nullopt;
    return ostrel::engine::Value(std::string(name));
  }
  ostrel::engine::Value aggregate(const ostrel::engine::Expr&) override { return ostrel::engine::Value(2.0); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto result = ostrel::engine::parseExpression(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!result.ok()) {
    (void)result.error.describe();
    return 0;
  }
  AnyContext context;
  try {
    (void)ostrel::engine::evaluate(*result.expr, context);
  } catch (const ostrel::engine::EvalError&) {
  }
  return 0;
}
