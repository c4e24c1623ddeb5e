#include "engine/TextTemplate.h"

#include <algorithm>
#include <exception>

namespace ostrel::engine {

namespace {

bool isBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

bool blankOnly(std::string_view s) {
  for (char c : s)
    if (!isBlank(c)) return false;
  return true;
}

// Position just after the quoted run starting at `i` ('…' or "…"); npos when it is not closed.
// A doubled quote inside '…' needs no care: it reads as two adjacent runs.
std::size_t skipQuoted(std::string_view s, std::size_t i) {
  const std::size_t close = s.find(s[i], i + 1);
  return close == std::string_view::npos ? close : close + 1;
}

// Position of the close delimiter that ends the expression starting at `from`; npos if none.
// Each byte passed is taken from `budget`; npos also when it runs out.
std::size_t findClose(std::string_view s, std::size_t from, const Delimiters& d, std::size_t& budget) {
  int depth = 0;
  std::size_t i = from;
  while (i < s.size()) {
    const std::size_t before = i;
    if (s[i] == '\'' || s[i] == '"') {
      i = skipQuoted(s, i);
    } else if (s.substr(i).starts_with(d.close)) {
      if (depth == 0) return i;
      --depth;
      i += d.close.size();
    } else if (s.substr(i).starts_with(d.open)) {
      ++depth;
      i += d.open.size();
    } else {
      ++i;
    }
    const std::size_t passed = (i == std::string_view::npos ? s.size() : i) - before;
    if (passed >= budget) {
      budget = 0;
      return std::string_view::npos;
    }
    budget -= passed;
    if (i == std::string_view::npos) return i;
  }
  return std::string_view::npos;
}

// Where an inline format " #x…" starts (on the blank), outside quotes; npos if none. A '#'
// inside an expression only starts a character code, so a letter after it marks a format.
std::size_t findInlineFormat(std::string_view body) {
  for (std::size_t i = 0; i < body.size();) {
    if (body[i] == '\'' || body[i] == '"') {
      i = skipQuoted(body, i);
      if (i == std::string_view::npos) return i;
      continue;
    }
    if (body[i] == ' ' && i + 2 < body.size() && body[i + 1] == '#') {
      const char c = body[i + 2];
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return i;
    }
    ++i;
  }
  return std::string_view::npos;
}

TextPart expressionPart(std::string_view body, const ParseLimits& limits) {
  TextPart part;
  part.isExpression = true;
  const std::size_t format = findInlineFormat(body);
  part.text = std::string(body.substr(0, format));
  if (format != std::string_view::npos) part.format = std::string(body.substr(format + 2));
  ParseResult parsed = parseExpression(part.text, limits);
  part.expr = std::move(parsed.expr);
  part.error = std::move(parsed.error);
  return part;
}

}  // namespace

Delimiters parseDelimiters(std::string_view property) {
  const std::size_t comma = property.find(',');
  if (comma == std::string_view::npos || comma == 0 || comma + 1 >= property.size()) return {};
  return Delimiters{std::string(property.substr(0, comma)), std::string(property.substr(comma + 1))};
}

std::vector<TextPart> splitText(std::string_view text, const Delimiters& delimiters, const ParseLimits& limits) {
  const Delimiters& d = delimiters.open.empty() || delimiters.close.empty() ? Delimiters{} : delimiters;
  std::vector<TextPart> parts;
  std::string literal;
  auto flush = [&] {
    if (literal.empty()) return;
    TextPart part;
    part.text = std::move(literal);
    parts.push_back(std::move(part));
    literal.clear();
  };
  // An opening delimiter without a close makes the search start again after it, which a text
  // full of them would turn quadratic; past this much searching, the rest is plain text.
  std::size_t budget = 16 * text.size() + 64 * 1024;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!text.substr(i).starts_with(d.open)) {
      literal += text[i++];
      continue;
    }
    const std::size_t bodyStart = i + d.open.size();
    const std::size_t close = findClose(text, bodyStart, d, budget);
    if (close == std::string_view::npos || blankOnly(text.substr(bodyStart, close - bodyStart))) {
      // Not an expression: the opening delimiter is text, and scanning goes on after it.
      literal += d.open;
      i = bodyStart;
      continue;
    }
    flush();
    parts.push_back(expressionPart(text.substr(bodyStart, close - bodyStart), limits));
    i = close + d.close.size();
  }
  flush();
  return parts;
}

RenderResult render(const std::vector<TextPart>& parts, EvalContext& context, const RenderFormats& formats,
                    const ExpressionErrorSink& onError, const EvalLimits& limits) {
  RenderResult result;
  for (const TextPart& part : parts) {
    if (!part.isExpression) {
      result.text += part.text;
      continue;
    }
    std::string message;
    if (!part.expr) {
      message = part.error.describe();
    } else {
      try {
        Value v = evaluate(*part.expr, context, limits);
        if (formats.hideZeros && v.isNumber() && v.number() == 0) {
          result.lastValue = std::move(v);
          continue;
        }
        if (part.format.empty() && v.isText() && formats.displayKind == DisplayKind::Text && !formats.keepTextValue &&
            result.text.empty())
          result.text = v.takeText();
        else if (part.format.empty() && v.isText() && formats.displayKind == DisplayKind::Text)
          result.text += v.text();  // a text field as it is, without a copy on the way
        else if (part.format.empty())
          result.text += formatValue(v, formats.displayKind, formats.displayFormat, formats.number, formats.settings);
        else
          result.text += applyInlineFormat(v, part.format, formats.number, formats.settings);
        result.lastValue = std::move(v);
        continue;
      } catch (const EvalError& e) {
        message = e.what();
        if (e.column() > 0) message += " (column " + std::to_string(e.column()) + ")";
      } catch (const EvalAbort&) {
        throw;
      } catch (const std::exception& e) {  // a display format that does not fit the value
        message = e.what();
      }
    }
    result.lastValue = Value();
    result.text += message;
    if (onError) onError(part, message);
  }
  return result;
}

bool isLoneExpression(const std::vector<TextPart>& parts) {
  int expressions = 0;
  for (const TextPart& part : parts) {
    if (part.isExpression) ++expressions;
    else if (part.text.find_first_not_of(" \t\r\n") != std::string::npos) return false;
  }
  return expressions == 1;
}

}  // namespace ostrel::engine
