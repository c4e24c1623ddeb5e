/*
 * Tests how report text is split into literal and expression parts, how the delimiter property is
 * read, and how parts are rendered against a stub context. Splitting cases are compared through
 * describe(), which turns the parts into one compact string, so a single EXPECT_EQ checks kinds,
 * texts and formats together. Rendering runs splitText and then render, with a context of fixed
 * variables and an error sink. A broken expression puts its message into the output in place and
 * is also passed to the sink.
 */
#include "engine/TextTemplate.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::engine {
namespace {

// T{literal} E{expression|format}; E!{…} when the expression did not parse.
std::string describe(const std::vector<TextPart>& parts) {
  std::string out;
  for (const TextPart& p : parts) {
    if (!p.isExpression) {
      out += "T{" + p.text + "}";
      continue;
    }
    out += p.expr ? "E{" : "E!{";
    out += p.text;
    // The bar and format are added only for a non-empty format, so a plain expression reads "E{x}"
    // with no trailing bar.
    if (!p.format.empty()) out += "|" + p.format;
    out += "}";
  }
  return out;
}

TEST(TextTemplate, Splitting) {
  const Delimiters percent{"<%", "%>"};
  struct Case {
    const char* text;
    const char* expected;
    // A value-initialised Delimiters leaves splitText on square brackets, as every case without a
    // third field shows.
    Delimiters delimiters = {};
  } cases[] = {
      {"", ""},
      {"plain", "T{plain}"},
      {"Total: [SUM(<fDataSet.\"AMOUNT\">,MasterData1)] rub.", "T{Total: }E{SUM(<fDataSet.\"AMOUNT\">,MasterData1)}T{ rub.}"},
      {"[a][b]", "E{a}E{b}"},
      {"Line1\r\n[x]\r\nLine3", "T{Line1\r\n}E{x}T{\r\nLine3}"},
      // Nesting, and brackets inside quoted texts and field names.
      {"[IIF(<x> > 0, '[a]', '')]", "E{IIF(<x> > 0, '[a]', '')}"},
      {"[<x> in [1, 2]] end", "E{<x> in [1, 2]}T{ end}"},
      {"['a]b']", "E{'a]b'}"},
      {"['it''s]']", "E{'it''s]'}"},
      {"[<DS.\"a]b\">]", "E{<DS.\"a]b\">}"},
      {"[[x]]", "E!{[x]}"},
      // Unclosed and empty brackets are text; scanning goes on after them.
      {"a [b", "T{a [b}"},
      {"[x] and [y", "E{x}T{ and [y}"},
      {"[It's] [x]", "T{[It's] }E{x}"},
      {"[] [ ]", "T{[] [ ]}"},
      // Inline formats.
      {"[<x> #n%2,2f]", "E{<x>|n%2,2f}"},
      {"[<d> #ddd.mm.yyyy]", "E{<d>|ddd.mm.yyyy}"},
      {"[<d> #dd mmmm yyyy]", "E{<d>|dd mmmm yyyy}"},
      {"[<b> #bNo,Yes]", "E{<b>|bNo,Yes}"},
      {"['a #b' + 'c']", "E{'a #b' + 'c'}"},
      {"['a' #13]", "E{'a' #13}"},
      {"[Page# #n%d]", "E{Page#|n%d}"},
      // Other delimiters, several characters long.
      {"<%x%> and <%y%>", "E{x}T{ and }E{y}", percent},
      {"[x] <%x%>", "T{[x] }E{x}", percent},
      {"<%IIF(1 > 0, '%>', '')%>", "E{IIF(1 > 0, '%>', '')}", percent},
      {"<%x", "T{<%x}", percent},
  };
  // Streaming the source text after the check names the failing case in the test output.
  for (const Case& c : cases) EXPECT_EQ(describe(splitText(c.text, c.delimiters)), c.expected) << c.text;
}

TEST(TextTemplate, UnclosedDelimitersCostLinearTime) {
  // The string is 2^18 opening brackets and none of them is closed.
  const std::string text(1 << 18, '[');
  // The added "[x]" closes only the innermost of the nested openings, so every outer one stays
  // unclosed and the whole input comes back as one text part, three characters longer than the
  // brackets.
  const std::vector<TextPart> parts = splitText(text + "[x]");
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_FALSE(parts[0].isExpression);
  EXPECT_EQ(parts[0].text.size(), text.size() + 3);
}

TEST(TextTemplate, DelimiterProperty) {
  struct Case {
    const char* property;
    const char* open;
    const char* close;
  } cases[] = {
      {"[,]", "[", "]"}, {"<%,%>", "<%", "%>"}, {"", "[", "]"}, {"[", "[", "]"}, {",]", "[", "]"}, {"[,", "[", "]"},
  };
  // The cases show that the property is read as "open,close" split at the comma, and that an empty
  // or one-sided value falls back to square brackets.
  for (const Case& c : cases) {
    const Delimiters d = parseDelimiters(c.property);
    EXPECT_EQ(d.open, c.open) << c.property;
    EXPECT_EQ(d.close, c.close) << c.property;
  }
}

class Context : public EvalContext {
 public:
  std::map<std::string, Value> variables = {
      {"X", 5},
      {"Amount", 1234.5},
      {"Name", "Иванов"},
      {"Flag", true},
      {"D", encodeDateTime({2024, 3, 15, 0, 0, 0, 0}).value()},
      {"Req", "[<X>] ' + 1"},  // set from a request: data, never parsed
  };
  // No field is known and every aggregate is an empty Value, so only variables can give a result
  // here.
  std::optional<Value> field(std::string_view, std::string_view) override { return std::nullopt; }
  // Lookup is by exact name in the map, so "Nope" is reported as unknown.
  std::optional<Value> variable(std::string_view name) override {
    auto it = variables.find(std::string(name));
    if (it == variables.end()) return std::nullopt;
    return it->second;
  }
  Value aggregate(const Expr&) override { return {}; }
  FormatSettings formatSettings() override { return {}; }
};

TEST(TextTemplate, Rendering) {
  struct Case {
    const char* text;
    const char* expected;
    // The value of the last expression rendered; texts with no expression expect an empty Value.
    Value lastValue;
  } cases[] = {
      {"no expressions", "no expressions", Value()},
      {"Total: [<Amount>] rub.", "Total: 1234.5 rub.", 1234.5},
      {"[<Name>], [<X> + 1]", "Иванов, 6", 6},
      {"[<Amount> #n%2,2f]", "1234,50", 1234.5},
      {"[<D> #ddd.mm.yyyy]", "15.03.2024", encodeDateTime({2024, 3, 15, 0, 0, 0, 0}).value()},
      {"[<Flag> #bNo,Yes]", "Yes", true},
      {"[<Req>]", "[<X>] ' + 1", "[<X>] ' + 1"},
      {"[IIF(<X> > 3, '[big]', 'small')]", "[big]", "[big]"},
      {"unclosed [<X>", "unclosed [<X>", Value()},
  };
  for (const Case& c : cases) {
    Context ctx;
    int errors = 0;
    // The sink only counts reports, and each case expects none.
    const RenderResult r = render(splitText(c.text), ctx, RenderFormats{}, [&](const TextPart&, const std::string&) { ++errors; });
    EXPECT_EQ(r.text, c.expected) << c.text;
    EXPECT_TRUE(r.lastValue == c.lastValue) << c.text;
    EXPECT_EQ(errors, 0) << c.text;
  }
}

TEST(TextTemplate, MemoDisplayFormatAppliesWithoutInlineFormat) {
  Context ctx;
  RenderFormats formats;
  formats.displayKind = DisplayKind::Numeric;
  formats.displayFormat = "%2.2f";
  // "[<X>]" has no inline format, so the memo's "%2.2f" turns 5 into "5.00", while the inline
  // "#n%d" of the second expression takes precedence and gives "5".
  EXPECT_EQ(render(splitText("[<X>] pcs, [<X> #n%d]"), ctx, formats).text, "5.00 pcs, 5");
}

TEST(TextTemplate, BrokenExpressionsRenderTheirMessageInPlace) {
  Context ctx;
  std::vector<std::string> reported;
  auto sink = [&](const TextPart& part, const std::string& message) { reported.push_back(part.text + ": " + message); };

  // The unknown variable does not stop rendering: its message fills its place, and the following
  // <X> still gives 5 as lastValue.
  RenderResult r = render(splitText("[Nope] and [<X>]"), ctx, RenderFormats{}, sink);
  EXPECT_EQ(r.text, "Unknown variable 'Nope' (column 1) and 5");
  EXPECT_TRUE(r.lastValue == Value(5));

  // "1 +" ends after its operator, so the parser reports column 4. Because this failing expression
  // comes last, lastValue is not left at the 5 of the earlier one.
  r = render(splitText("[<X>] then [1 +]"), ctx, RenderFormats{}, sink);
  EXPECT_EQ(r.text, "5 then Expected a value but found end of expression (column 4)");
  EXPECT_TRUE(r.lastValue.isNull());  // the last expression had no value

  EXPECT_EQ(reported, (std::vector<std::string>{"Nope: Unknown variable 'Nope' (column 1)",
                                                "1 +: Expected a value but found end of expression (column 4)"}));
}

}  // namespace
}  // namespace ostrel::engine
