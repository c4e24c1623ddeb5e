// Evaluation of parsed report expressions against what the layout engine knows at that moment.
#pragma once

#include "engine/Expression.h"
#include "engine/Functions.h"
#include "engine/Value.h"
#include "platform/DateTime.h"

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ostrel::engine {

// An expression that cannot be evaluated. The caller shows what() in place and logs it.
class EvalError : public std::runtime_error {
 public:
  EvalError(int column, const std::string& message) : std::runtime_error(message), column_(column) {}
  int column() const { return column_; }  // 1-based in the expression; 0 when unknown

 private:
  int column_;
};

// An evaluation that must stop the whole build, not only show in place: a script past its
// limits. Never caught by what shows broken expressions.
class EvalAbort : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The evaluator as a context sees it while answering a script node: it evaluates the node's
// operands (counting steps as for any node) and converts values.
class SubEvaluator : public FunctionEnv {
 public:
  virtual Value eval(const Expr& e) = 0;

 protected:
  ~SubEvaluator() = default;
};

// Implemented by the layout engine for the moment of evaluation (row, page, band). Methods may
// throw EvalError. Values set from a request are data: return them as Text, never parse them.
class EvalContext {
 public:
  virtual ~EvalContext() = default;

  // <dataSet."field"> of the current row; nullopt when there is no such data set or field.
  virtual std::optional<Value> field(std::string_view dataSet, std::string_view field) = 0;

  // A report variable or a system variable (Date, Time, Page, Page#, TotalPages, TotalPages#,
  // Line, Line#, CopyName#); names compare without regard to case. Nullopt when unknown: the
  // evaluator then tries a function without arguments (Now, Date, Time) and else fails.
  virtual std::optional<Value> variable(std::string_view name) = 0;

  // The current total of an aggregate node. The layout engine finds these nodes beforehand
  // (collectAggregates), evaluates node.operands[0] once per row of node.band and keeps the
  // sums, keyed by the node's address.
  virtual Value aggregate(const Expr& node) = 0;

  // `Value` in highlight conditions: the value of the memo's last expression; nullopt where
  // there is none, and `Value` is then an ordinary variable name.
  virtual std::optional<Value> memoValue() { return std::nullopt; }

  // Settings for FormatFloat, DateToStr, StrToFloat and for numbers joined to text.
  virtual FormatSettings formatSettings() { return userLocale(); }
  // The clock of Now, Date and Time as functions.
  virtual DateTime now();

  // What only scripts write: members, indexes, set literals, and Variable and Call nodes a
  // script bound (Expr::binding). Without a script none of these occurs; the default fails.
  virtual Value scriptNode(const Expr& node, SubEvaluator& eval);
  // A binary operator with a script object on either side (sets, object identity).
  virtual Value objectOperator(BinaryOp op, const Value& a, const Value& b, SubEvaluator& eval);
};

struct EvalLimits {
  std::size_t maxSteps = 100'000;            // nodes visited by one evaluate()
  std::size_t maxTextBytes = 16 * 1024 * 1024;  // longest text an operation may produce
};

// Evaluates `expr` (a tree from parseExpression, or an aggregate's operand). Throws EvalError.
Value evaluate(const Expr& expr, EvalContext& context, const EvalLimits& limits = {});

}  // namespace ostrel::engine
