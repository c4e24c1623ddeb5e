// A memo's text as literal parts and expressions between delimiters, and its rendering.
#pragma once

#include "engine/DisplayFormat.h"
#include "engine/Evaluator.h"
#include "engine/Expression.h"
#include "engine/Value.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::engine {

struct Delimiters {
  std::string open = "[";
  std::string close = "]";
};

// ExpressionDelimiters as a template writes it, "open,close" ("[,]", "<%,%>"); anything else
// gives the default.
Delimiters parseDelimiters(std::string_view property);

struct TextPart {
  bool isExpression = false;
  std::string text;    // the literal text, or the expression's text without its inline format
  std::string format;  // inline format after " #": "n%2,2f", "ddd.mm.yyyy", "bNo,Yes"; empty if none
  std::unique_ptr<const Expr> expr;  // null for a literal and when parsing failed
  ParseError error;                  // when parsing failed
};

// Splits `text` once, when the template loads; expressions are parsed here. A delimiter inside
// an expression nests ("[IIF(<x> > 0, '[a]', '')]" is one expression; quoted texts and field
// names do not count); an opening delimiter without its close, and an empty "[]", are text.
std::vector<TextPart> splitText(std::string_view text, const Delimiters& delimiters = {},
                                const ParseLimits& limits = {});

// Whether the parts are one expression with nothing but blanks around it.
bool isLoneExpression(const std::vector<TextPart>& parts);

// How values turn into text: the memo's DisplayFormat for expressions without an inline format.
struct RenderFormats {
  NumberFormat number;
  FormatSettings settings;
  DisplayKind displayKind = DisplayKind::Text;
  std::string displayFormat;
  bool hideZeros = false;  // an expression whose value is the number 0 shows nothing
  // Whether RenderResult::lastValue keeps a text value's text; without it a lone text field
  // moves into the result rather than being copied, and lastValue keeps only its kind.
  bool keepTextValue = true;
};

struct RenderResult {
  std::string text;
  Value lastValue;  // the value of the last expression, for `Value` in highlight conditions
};

// Receives each broken expression's part and message ("Unknown variable 'X' (column 1)").
using ExpressionErrorSink = std::function<void(const TextPart& part, const std::string& message)>;

// Evaluates and formats each expression in turn. A broken expression renders as its message
// (and goes to onError); the rest of the text renders as usual.
RenderResult render(const std::vector<TextPart>& parts, EvalContext& context, const RenderFormats& formats,
                    const ExpressionErrorSink& onError = {}, const EvalLimits& limits = {});

}  // namespace ostrel::engine
