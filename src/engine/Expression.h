// Report expressions as designers write them in PascalScript: the parsed tree and the parser.
// A parsed tree is immutable, so one loaded template serves any number of builds at once.
// Scripts (engine/script) parse their statements' expressions with the same parser, which then
// also reads members, indexes and set literals and binds names through a NameScope.
#pragma once

#include "engine/Value.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::engine {

struct FunctionInfo;

enum class UnaryOp { Not, Negate, Plus };

enum class BinaryOp {
  Multiply, Divide, IntDivide, Modulo, And, Shl, Shr,  // multiplying operators
  Add, Subtract, Or, Xor,                             // adding operators
  Equal, NotEqual, Less, Greater, LessEqual, GreaterEqual, In  // relations
};

enum class AggregateKind { Sum, Avg, Min, Max, Count };

// One node of a parsed expression. Which members mean something depends on `kind`.
struct Expr {
  enum class Kind {
    Literal,    // `literal`
    Field,      // <dataSet."field"> or dataSet."field"
    Variable,   // <name> or a bare name: report or system variable (also Page#, Line#, Value)
    Unary,      // unary operand[0]
    Binary,     // operand[0] ops[0] operand[1] ops[1] ... of one precedence level, left to right
    Call,       // function(operands...); a bracketed list as last argument is flattened into it
    Iif,        // IIF(operand[0], operand[1], operand[2]), only the chosen branch is evaluated
    Aggregate,  // aggregate(operand[0]) over band with flags; COUNT has no operand
    List,       // [operands...] after "in" or as Format's arguments; elements may be Range
    Range,      // operand[0]..operand[1] inside a List
    Member,     // scripts: operand[0].name, a method call when `call` (arguments operands[1...])
    Index,      // scripts: operand[0][operands[1...]]
  };

  // Scripts: what a Variable or Call names, found while parsing; `index` counts within its kind.
  enum class Binding : unsigned char {
    None,       // a report or system variable, or a built-in function (`function`)
    Local,      // a parameter or local variable of the routine being run
    Global,     // a global variable or constant of the script
    Routine,    // a procedure or function of the script
    Intrinsic,  // a script routine of the runtime (var parameters, objects, casts)
    Object,     // a band, object, page or data source of the template, Report or Engine
    With,       // inside `with`: a member of its objects, else the name as outside (index: the script's record)
  };

  Kind kind = Kind::Literal;
  int column = 1;  // 1-based, in characters of the expression text, where the node starts

  Value literal;
  std::string name;   // Field: the data set; Variable: the name; Call, Aggregate: as written
  std::string field;  // Field: the field
  UnaryOp unary = UnaryOp::Not;
  struct Operator {
    BinaryOp op;
    int column;
  };
  std::vector<Operator> ops;  // Binary: ops[i] joins the value so far with operands[i + 1]
  std::vector<std::unique_ptr<const Expr>> operands;
  const FunctionInfo* function = nullptr;  // Call
  AggregateKind aggregate = AggregateKind::Sum;
  std::string band;  // Aggregate: the data band's name; empty when the template left it out
  int flags = 0;     // Aggregate: 1 include invisible rows, 2 running total
  Binding binding = Binding::None;  // Variable, Call
  int index = -1;                   // Variable, Call: within `binding`
  bool call = false;                // Member: written with parentheses
};

// Names a script declares, for the parser to bind as it meets them.
class NameScope {
 public:
  struct Bound {
    Expr::Binding binding = Expr::Binding::None;
    int index = -1;
    std::optional<Value> constant;  // a named constant (clRed, fsBold): the parser writes the literal
  };
  // A name read, assigned or called (`call`); nullopt: not a script name.
  virtual std::optional<Bound> bind(std::string_view name, bool call) = 0;
  virtual ~NameScope() = default;
};

struct ParseError {
  int column = 0;  // 1-based, in characters of the expression text (of the line, in a script)
  std::string message;
  int line = 0;  // 1-based in a script; 0 for an expression
  // "<message> (column N)", as shown in place of a broken expression and in the report's log.
  std::string describe() const;
};

struct ParseLimits {
  int maxDepth = 100;                 // nesting of brackets, unary operators and calls
  std::size_t maxLength = 64 * 1024;  // in bytes
  // A script's names, visible in the expressions of a template that has a script; null: none.
  NameScope* names = nullptr;
};

struct ParseResult {
  std::unique_ptr<const Expr> expr;  // null when parsing failed
  ParseError error;
  bool ok() const { return expr != nullptr; }
};

// Parses one expression. Function names are resolved here, so an unknown function or a wrong
// number of arguments is a parse error.
ParseResult parseExpression(std::string_view text, const ParseLimits& limits = {});

// The aggregate nodes of `expr` in evaluation order, for the layout engine to accumulate.
void collectAggregates(const Expr& expr, std::vector<const Expr*>& out);

}  // namespace ostrel::engine
