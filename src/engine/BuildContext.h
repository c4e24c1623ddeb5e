// What one evaluation of a build sees: the current rows of the data sources, the page and
// line numbers, the request's and the template's variables, and the running totals.
#pragma once

#include "engine/Evaluator.h"
#include "engine/Expression.h"
#include "engine/Layout.h"
#include "engine/Totals.h"
#include "platform/Codec.h"

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ostrel::engine {

class BuildContext final : public EvalContext {
 public:
  // `sources` by the names templates use; tables are not owned and must outlive the context.
  BuildContext(const BuildInput& in, std::map<std::string, MemTable*, std::less<>>& sources) : in_(in), sources_(sources) {}

  std::optional<Value> field(std::string_view dataSet, std::string_view name) override;
  std::optional<Value> variable(std::string_view name) override;
  Value aggregate(const Expr& node) override { return totals.result(node); }
  std::optional<Value> memoValue() override { return memoValue_; }
  DateTime now() override { return in_.started; }

  // The data source of that name, without regard to case; null when there is none.
  MemTable* source(std::string_view name);

  int page = 1;        // Page#, 1-based over the whole build
  int totalPages = 0;  // TotalPages#: 0 until a counting pass found it
  int line = 0;        // Line#: the row's number in its data band, 1-based
  std::optional<Value> memoValue_;  // Value, while a memo's highlights are evaluated
  Totals totals;
  // Report variables the script set (Set, Report.Variables[...]): data, never parsed; they
  // hide the request's and the template's variables of the same name.
  std::map<std::string, Value, IlessAscii> scriptVariables;
  // The template's script, answering what memos ask of it (its globals and functions); null
  // without a script.
  EvalContext* script = nullptr;

  Value scriptNode(const Expr& node, SubEvaluator& eval) override {
    return script ? script->scriptNode(node, eval) : EvalContext::scriptNode(node, eval);
  }
  Value objectOperator(BinaryOp op, const Value& a, const Value& b, SubEvaluator& eval) override {
    return script ? script->objectOperator(op, a, b, eval) : EvalContext::objectOperator(op, a, b, eval);
  }

 private:
  std::optional<Value> variableExpression(const Variable& v);

  struct FieldSlot {
    std::string set, name;
    MemTable* table = nullptr;
    int column = -1;
  };

  const BuildInput& in_;
  std::map<std::string, MemTable*, std::less<>>& sources_;
  FieldSlot& fieldSlot(const char* name);

  std::unordered_map<const char*, FieldSlot> fields_;  // by the address of the field's name
  // The slots last found, by a hash of that address: a table's lookup on every cell of every
  // row costs more than the rest of reading the field.
  static constexpr std::size_t kRecentSlots = 64;
  std::array<std::pair<const char*, FieldSlot*>, kRecentSlots> recent_{};
  std::map<std::string, ParseResult> compiled_;
  static constexpr std::size_t kMaxVariableDepth = 16;
  std::vector<const Variable*> chain_;  // the template variables being evaluated, outermost first
};

}  // namespace ostrel::engine
