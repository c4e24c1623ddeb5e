#include "engine/Expression.h"

#include "engine/ExpressionParser.h"

#include "engine/Functions.h"
#include "platform/Codec.h"
#include "platform/Text.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <unordered_set>
#include <utility>

// Grammar (keywords and names without regard to case; blanks and line breaks between tokens):
//
//   expression := simple { relop simple }          relop := = <> < > <= >= in
//   simple     := term { addop term }              addop := + - or xor
//   term       := factor { mulop factor }          mulop := * / div mod and shl shr
//   factor     := ( "not" | "-" | "+" ) factor | primary
//   primary    := number | text | "True" | "False" | "Null"
//               | "(" expression ")"
//               | "[" [ element { "," element } ] "]"           only after "in" or as Format's list
//               | "<" reference ">"                             any characters; "..." may hold '>'
//               | name "." '"' field '"'                        a field
//               | name "(" [ expression { "," expression } ] ")"
//               | name                                          a variable; Page#, Line# keep the '#'
//   element    := expression [ ".." expression ]
//   reference  := dataSet '."' field '"' | variable name
//   number     := digits [ "." digits ] [ ( "e" | "E" ) [ "+" | "-" ] digits ] | "$" hexdigits
//   text       := piece { piece }                               'a'#13#10'b' is one text
//   piece      := "'" { character | "''" } "'" | "#" digits | "#$" hexdigits
//
// Operators of one level associate to the left and are kept as one flat node, so a long sum
// does not deepen the tree. Following Pascal, "a > 1 and b < 2" reads as "a > (1 and b) < 2".

namespace ostrel::engine {

std::string ParseError::describe() const { return message + " (column " + std::to_string(column) + ")"; }

using parsing::Failure;
using parsing::Parser;

ParseResult parseExpression(std::string_view text, const ParseLimits& limits) {
  ParseResult result;
  try {
    result.expr = Parser(text, limits).parse();
  } catch (Failure& f) {
    result.error = ParseError{f.column, std::move(f.message)};
  }
  return result;
}

void collectAggregates(const Expr& expr, std::vector<const Expr*>& out) {
  if (expr.kind == Expr::Kind::Aggregate) {
    out.push_back(&expr);
    return;
  }
  for (const auto& operand : expr.operands) collectAggregates(*operand, out);
}

}  // namespace ostrel::engine
