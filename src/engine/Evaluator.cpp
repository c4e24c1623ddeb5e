#include "engine/Evaluator.h"

#include "engine/DisplayFormat.h"
#include "engine/Functions.h"
#include "platform/Codec.h"
#include "platform/Text.h"

#include <chrono>
#include <cmath>
#include <vector>

// Types follow Delphi variants where templates rely on them, and report an error where a
// variant would raise one:
// - null reads as 0 in arithmetic, '' in text and False in logic; null op null stays null;
// - "+" joins texts when either side is text, other values turning into their default text;
// - a date plus or minus a number is a date, a date minus a date a number of days;
// - texts that read as numbers take part in - * / div mod shl shr and in comparisons with
//   numbers; div, mod, shifts and bitwise operators round their operands as Round does;
// - and, or, xor, not are logical on booleans (and, or stop early) and bitwise on numbers;
// - comparisons: texts by code points, case-sensitive; numbers and dates by value; False <
//   True; null equals null, and against anything else reads as that side's empty value.

namespace ostrel::engine {

DateTime EvalContext::now() { return localDateTime(std::chrono::system_clock::now()); }

Value EvalContext::scriptNode(const Expr& node, SubEvaluator&) {
  if (node.kind == Expr::Kind::List || node.kind == Expr::Kind::Range)
    throw EvalError(node.column, "A list in brackets may only follow 'in' or hold the arguments of Format");
  throw EvalError(node.column, "'" + node.name + "' needs the report's script");
}

Value EvalContext::objectOperator(BinaryOp, const Value& a, const Value& b, SubEvaluator&) {
  throw EvalError(0, std::string("Cannot combine ") + kindName(a.kind()) + " with " + kindName(b.kind()));
}

namespace {

const char* opName(BinaryOp op) {
  switch (op) {
    case BinaryOp::Multiply: return "*";
    case BinaryOp::Divide: return "/";
    case BinaryOp::IntDivide: return "div";
    case BinaryOp::Modulo: return "mod";
    case BinaryOp::And: return "and";
    case BinaryOp::Shl: return "shl";
    case BinaryOp::Shr: return "shr";
    case BinaryOp::Add: return "+";
    case BinaryOp::Subtract: return "-";
    case BinaryOp::Or: return "or";
    case BinaryOp::Xor: return "xor";
    case BinaryOp::Equal: return "=";
    case BinaryOp::NotEqual: return "<>";
    case BinaryOp::Less: return "<";
    case BinaryOp::Greater: return ">";
    case BinaryOp::LessEqual: return "<=";
    case BinaryOp::GreaterEqual: return ">=";
    case BinaryOp::In: return "in";
  }
  return "?";
}

Value emptyOf(Value::Kind kind) {
  switch (kind) {
    case Value::Kind::Boolean: return false;
    case Value::Kind::Number: return 0;
    case Value::Kind::DateTime: return DateTime{};
    case Value::Kind::Text: return std::string();
    case Value::Kind::Null:
    case Value::Kind::Object: break;
  }
  return {};
}

class Evaluator final : public SubEvaluator {
 public:
  Evaluator(EvalContext& context, const EvalLimits& limits) : context_(context), limits_(limits) {}

  const FormatSettings& formatSettings() override {
    if (!settings_) settings_ = context_.formatSettings();
    return *settings_;
  }
  DateTime now() override { return context_.now(); }

  Value eval(const Expr& e) override {
    if (++steps_ > limits_.maxSteps)
      throw EvalError(e.column, "Expression takes more than " + std::to_string(limits_.maxSteps) + " steps");
    try {
      return evalNode(e);
    } catch (const EvalError& error) {
      if (error.column() != 0) throw;
      throw EvalError(e.column, error.what());  // a conversion or a function: point at the node
    }
  }

 private:
  Value evalNode(const Expr& e) {
    switch (e.kind) {
      case Expr::Kind::Literal: return e.literal;
      case Expr::Kind::Field: {
        if (std::optional<Value> v = context_.field(e.name, e.field)) return *std::move(v);
        throw EvalError(e.column, "Unknown field " + e.name + ".\"" + e.field + "\"");
      }
      case Expr::Kind::Variable:
        if (e.binding != Expr::Binding::None) return context_.scriptNode(e, *this);
        return variable(e);
      case Expr::Kind::Unary: return unary(e);
      case Expr::Kind::Binary: return binary(e);
      case Expr::Kind::Call:
        if (!e.function) return checked(context_.scriptNode(e, *this), e.column);
        return call(e);
      case Expr::Kind::Iif: return eval(*e.operands[toBoolean(eval(*e.operands[0])) ? 1 : 2]);
      case Expr::Kind::Aggregate: return checked(context_.aggregate(e), e.column);
      case Expr::Kind::List:
      case Expr::Kind::Range:
      case Expr::Kind::Member:
      case Expr::Kind::Index: break;
    }
    return checked(context_.scriptNode(e, *this), e.column);
  }

  Value variable(const Expr& e) {
    if (iequalsAscii(e.name, "Value"))
      if (std::optional<Value> v = context_.memoValue()) return *std::move(v);
    if (std::optional<Value> v = context_.variable(e.name)) return *std::move(v);
    // Pascal calls a function without arguments by its bare name: [Now].
    if (const FunctionInfo* f = findFunction(e.name); f && f->minArgs == 0) return f->call({}, *this);
    throw EvalError(e.column, "Unknown variable '" + e.name + "'");
  }

  Value call(const Expr& e) {
    std::vector<Value> args;
    for (std::size_t i = 0; i < e.operands.size(); ++i) {
      const Expr& operand = *e.operands[i];
      if (e.function->listArgs && i + 1 == e.operands.size()) {
        for (const auto& element : operand.operands) args.push_back(eval(*element));
      } else {
        args.push_back(eval(operand));
      }
    }
    try {
      return checked(e.function->call(args, *this), e.column);
    } catch (const FormatError& error) {
      throw EvalError(e.column, error.what());
    }
  }

  Value checked(Value v, int column) const {
    if (v.isText() && v.text().size() > limits_.maxTextBytes)
      throw EvalError(column, "Text is longer than " + std::to_string(limits_.maxTextBytes) + " bytes");
    if (v.isNumber() && !std::isfinite(v.number())) throw EvalError(column, "Numeric overflow");
    return v;
  }

  Value unary(const Expr& e) {
    const Value v = eval(*e.operands[0]);
    if (v.isNull()) return v;
    if (e.unary == UnaryOp::Not) {
      if (v.isBoolean()) return !v.boolean();
      if (v.isNumber()) return Value(~toInteger(v, *this));
      throw EvalError(e.column, std::string("Operator 'not' cannot be applied to ") + kindName(v.kind()));
    }
    if (v.isBoolean() || v.isDateTime())
      throw EvalError(e.column, std::string("Operator '") + (e.unary == UnaryOp::Negate ? "-" : "+") +
                                    "' cannot be applied to " + kindName(v.kind()));
    const double n = toNumber(v, *this);
    return e.unary == UnaryOp::Negate ? -n : n;
  }

  Value binary(const Expr& e) {
    Value acc = eval(*e.operands[0]);
    for (std::size_t i = 0; i < e.ops.size(); ++i) {
      const Expr::Operator op = e.ops[i];
      const Expr& right = *e.operands[i + 1];
      if (acc.isBoolean() && ((op.op == BinaryOp::And && !acc.boolean()) || (op.op == BinaryOp::Or && acc.boolean())))
        continue;  // Pascal's short-circuit evaluation
      if (op.op == BinaryOp::In && right.kind == Expr::Kind::List) {
        acc = contains(right, acc, op.column);
        continue;
      }
      const Value r = eval(right);
      try {
        if (acc.isObject() || r.isObject() || op.op == BinaryOp::In) acc = context_.objectOperator(op.op, acc, r, *this);
        else acc = checked(apply(op.op, acc, r), op.column);
      } catch (const EvalError& error) {
        if (error.column() != 0) throw;
        throw EvalError(op.column, error.what());
      }
    }
    return acc;
  }

  [[noreturn]] static void typeError(BinaryOp op, const Value& a, const Value& b) {
    throw EvalError(0, std::string("Operator '") + opName(op) + "' cannot be applied to " + kindName(a.kind()) +
                           " and " + kindName(b.kind()));
  }

  Value apply(BinaryOp op, const Value& a, const Value& b) {
    switch (op) {
      case BinaryOp::Equal: return compare(a, b) == 0;
      case BinaryOp::NotEqual: return compare(a, b) != 0;
      case BinaryOp::Less: return compare(a, b) < 0;
      case BinaryOp::Greater: return compare(a, b) > 0;
      case BinaryOp::LessEqual: return compare(a, b) <= 0;
      case BinaryOp::GreaterEqual: return compare(a, b) >= 0;
      default: break;
    }
    if (a.isNull() && b.isNull()) return {};
    switch (op) {
      case BinaryOp::Add: {
        if (a.isText() || b.isText()) {
          std::string left = toText(a, *this);
          const std::string right = toText(b, *this);
          if (left.size() + right.size() > limits_.maxTextBytes)
            throw EvalError(0, "Text is longer than " + std::to_string(limits_.maxTextBytes) + " bytes");
          return left + right;
        }
        if (a.isBoolean() || b.isBoolean()) typeError(op, a, b);
        const double sum = toNumber(a, *this) + toNumber(b, *this);
        if (a.isDateTime() || b.isDateTime()) return DateTime{sum};
        return sum;
      }
      case BinaryOp::Subtract: {
        if (a.isBoolean() || b.isBoolean()) typeError(op, a, b);
        const double difference = toNumber(a, *this) - toNumber(b, *this);
        if (a.isDateTime() && !b.isDateTime()) return DateTime{difference};
        return difference;
      }
      case BinaryOp::Multiply:
      case BinaryOp::Divide: {
        if (a.isBoolean() || b.isBoolean()) typeError(op, a, b);
        const double x = toNumber(a, *this), y = toNumber(b, *this);
        if (op == BinaryOp::Multiply) return x * y;
        if (y == 0) throw EvalError(0, "Division by zero");
        return x / y;
      }
      case BinaryOp::IntDivide:
      case BinaryOp::Modulo:
      case BinaryOp::Shl:
      case BinaryOp::Shr: {
        if (a.isBoolean() || b.isBoolean()) typeError(op, a, b);
        const long long x = toInteger(a, *this), y = toInteger(b, *this);
        const auto ux = static_cast<unsigned long long>(x);
        if (op == BinaryOp::Shl) return Value(static_cast<long long>(ux << (y & 63)));
        if (op == BinaryOp::Shr) return Value(static_cast<long long>(ux >> (y & 63)));
        if (y == 0) throw EvalError(0, "Division by zero");
        if (y == -1) return op == BinaryOp::Modulo ? Value(0) : Value(-static_cast<double>(x));  // no overflow at the minimum
        return Value(op == BinaryOp::Modulo ? x % y : x / y);
      }
      case BinaryOp::And:
      case BinaryOp::Or:
      case BinaryOp::Xor: {
        const bool logical = (a.isBoolean() || a.isNull()) && (b.isBoolean() || b.isNull());
        if (logical) {
          const bool x = toBoolean(a), y = toBoolean(b);
          return op == BinaryOp::And ? x && y : op == BinaryOp::Or ? x || y : x != y;
        }
        const bool bitwise = (a.isNumber() || a.isNull()) && (b.isNumber() || b.isNull());
        if (!bitwise) typeError(op, a, b);
        const long long x = toInteger(a, *this), y = toInteger(b, *this);
        return Value(op == BinaryOp::And ? x & y : op == BinaryOp::Or ? x | y : x ^ y);
      }
      default: break;
    }
    typeError(op, a, b);
  }

  // Negative, zero or positive as a is below, equal to or above b.
  int compare(Value a, Value b) {
    if (a.isNull() && b.isNull()) return 0;
    if (a.isNull()) a = emptyOf(b.kind());
    if (b.isNull()) b = emptyOf(a.kind());
    auto sign = [](double x, double y) { return x < y ? -1 : x > y ? 1 : 0; };
    const auto numeric = [](const Value& v) { return v.isNumber() || v.isDateTime(); };
    if (numeric(a) && numeric(b)) return sign(toNumber(a, *this), toNumber(b, *this));
    if (a.isText() && b.isText()) {
      const int c = a.text().compare(b.text());  // UTF-8 bytes sort as code points
      return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    if (a.isBoolean() && b.isBoolean()) return static_cast<int>(a.boolean()) - static_cast<int>(b.boolean());
    if ((a.isText() && numeric(b)) || (numeric(a) && b.isText())) {
      const Value& text = a.isText() ? a : b;
      const Value& other = a.isText() ? b : a;
      double t = 0;
      try {
        t = other.isDateTime() ? toDate(text, *this).days : toNumber(text, *this);
      } catch (const EvalError&) {
        throw EvalError(0, "Cannot compare the text " + quoted(text.text()) + " with a " + kindName(other.kind()));
      }
      return a.isText() ? sign(t, toNumber(other, *this)) : sign(toNumber(other, *this), t);
    }
    throw EvalError(0, std::string("Cannot compare ") + kindName(a.kind()) + " with " + kindName(b.kind()));
  }

  bool contains(const Expr& list, const Value& v, int column) {
    try {
      for (const auto& element : list.operands) {
        if (element->kind == Expr::Kind::Range) {
          if (compare(v, eval(*element->operands[0])) >= 0 && compare(v, eval(*element->operands[1])) <= 0) return true;
        } else if (compare(v, eval(*element)) == 0) {
          return true;
        }
      }
    } catch (const EvalError& error) {
      if (error.column() != 0) throw;
      throw EvalError(column, error.what());
    }
    return false;
  }

  EvalContext& context_;
  const EvalLimits& limits_;
  std::optional<FormatSettings> settings_;
  std::size_t steps_ = 0;
};

}  // namespace

Value evaluate(const Expr& expr, EvalContext& context, const EvalLimits& limits) {
  return Evaluator(context, limits).eval(expr);
}

}  // namespace ostrel::engine
