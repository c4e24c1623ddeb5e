/*
 * Tests line breaking and text measuring. A measurer that gives every UTF-8 character 10 px drives
 * a table of break cases through breakLines. The same table checks that appendLines yields equal
 * lines, widths and line-end flags whether the text comes as a string_view or as an owned
 * std::string. The Pango tests check the real measurer: W wider than i, equal widths in a
 * monospaced family, bold wider than regular, bounds on metrics, and widths within 0.01 px of a
 * Pango layout built here at 96 dpi with hinting off.
 */
#include "engine/TextMeasure.h"

#include <gtest/gtest.h>

namespace ostrel::engine {
namespace {

// Every character is 10 px wide, whatever its byte length.
class FixedMeasurer : public TextMeasurer {
 public:
  double width(std::string_view text, const FontSpec&) override {
    double w = 0;
    // Bytes of the form 10xxxxxx are UTF-8 continuation bytes, so only lead bytes add width:
    // "Счёт" is 8 bytes and measures 40.
    for (unsigned char c : text)
      if ((c & 0xC0) != 0x80) w += 10;
    return w;
  }
  FontMetrics metrics(const FontSpec&) override { return {8, 2}; }
};

// One case: the input text, the available width in px, whether wrapping is on, and the lines
// expected.
struct BreakCase {
  const char* text;
  double width;
  bool wrap;
  std::vector<std::string> lines;
};
// Worked limit: "aaa bbb" is 7 characters, or 70 px, and fits a width of 70 exactly but not 69, so
// at 69 each word gets a line of its own.
const BreakCase kBreakCases[] = {
    {"", 100, true, {""}},
    {"short", 100, true, {"short"}},
    {"aaa bbb ccc", 70, true, {"aaa bbb", "ccc"}},
    {"aaa bbb ccc", 69, true, {"aaa", "bbb", "ccc"}},
    {"aaa   bbb", 40, true, {"aaa", "bbb"}},  // blanks at a break vanish
    {"well-known words", 60, true, {"well-", "known", "words"}},
    {"abcdefghij", 40, true, {"abcd", "efgh", "ij"}},  // a word wider than the line
    {"Счёт-фактура №1", 70, true, {"Счёт-", "фактура", "№1"}},
    {"one\r\ntwo\nthree\rfour", 1000, true, {"one", "two", "three", "four"}},
    {"a\r\n\r\nb", 1000, true, {"a", "", "b"}},
    {"no wrap here at all", 30, false, {"no wrap here at all"}},
    {"x", 5, true, {"x"}},  // at least one character per line
    // Texts longer than a string holds inline, whole or not.
    {"a text longer than a string keeps inline", 1000, true, {"a text longer than a string keeps inline"}},
    {"trailing blanks of a long single line   ", 1000, true, {"trailing blanks of a long single line"}},
    {"a long line that wraps into two lines here", 250, true, {"a long line that wraps", "into two lines here"}},
    {"a first paragraph of some length\nand a second one", 1000, true,
     {"a first paragraph of some length", "and a second one"}},
    {"no wrap in a text longer than inline", 30, false, {"no wrap in a text longer than inline"}},
};

TEST(BreakLines, WrapsAtBlanksHyphensAndLineEnds) {
  FixedMeasurer m;
  // The empty FontSpec plays no part with FixedMeasurer; streaming the text names the failing
  // case.
  for (const auto& c : kBreakCases) EXPECT_EQ(breakLines(c.text, {}, c.width, c.wrap, m), c.lines) << c.text;
}

// A text handed over to the lines (it may become the one line's own) breaks as one only looked at.
TEST(BreakLines, ATextGivenUpBreaksAsOneLookedAt) {
  FixedMeasurer m;
  for (const auto& c : kBreakCases) {
    std::vector<TextLine> viewed, given;
    std::vector<bool> viewedEnds, givenEnds;
    // The same case is passed once as a view and once as an owned string, and each call collects
    // its own line-end flags for comparison.
    appendLines(std::string_view(c.text), {}, c.width, c.wrap, m, viewed, &viewedEnds);
    appendLines(std::string(c.text), {}, c.width, c.wrap, m, given, &givenEnds);
    ASSERT_EQ(given.size(), viewed.size()) << c.text;
    for (std::size_t i = 0; i < given.size(); ++i) {
      EXPECT_EQ(given[i].text, viewed[i].text) << c.text;
      EXPECT_EQ(given[i].width, viewed[i].width) << c.text;
    }
    EXPECT_EQ(givenEnds, viewedEnds) << c.text;
  }
}

TEST(PangoMeasurer, UsesRealMetricCompatibleFonts) {
  auto m = makePangoMeasurer();
  FontSpec arial;
  arial.family = "Arial";
  FontSpec courier;
  courier.family = "Courier New";
  EXPECT_GT(m->width("WWWW", arial), m->width("iiii", arial));
  // Monospaced: every character as wide as any other; Liberation Mono at 10 pt is 8 px wide.
  EXPECT_DOUBLE_EQ(m->width("iiii", courier), m->width("WWWW", courier));
  // Ten characters at 8 px each give 80; the 0.5 px tolerance absorbs fractional advances.
  EXPECT_NEAR(m->width("0123456789", courier), 80.0, 0.5);
  FontSpec bold = arial;
  bold.bold = true;
  EXPECT_GT(m->width("Итого по группе", bold), m->width("Итого по группе", arial));
  const FontMetrics fm = m->metrics(arial);
  // Loose bounds rather than exact values, so any metric-compatible face passes.
  EXPECT_GT(fm.ascent, 8);
  EXPECT_LT(fm.height(), 20);
  // An empty text measures exactly zero.
  EXPECT_EQ(m->width("", arial), 0);
}

}  // namespace
}  // namespace ostrel::engine

#include <pango/pangocairo.h>

namespace ostrel::engine {
namespace {

// Pango's own width of a text, with the measurer's settings, for comparison.
double pangoWidth(const std::string& text, const FontSpec& f) {
  PangoFontMap* map = pango_cairo_font_map_new();
  // At 96 dpi a point is 96/72 px, which turns the point size into pixel widths.
  pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(map), 96);
  PangoContext* context = pango_font_map_create_context(map);
  cairo_font_options_t* options = cairo_font_options_create();
  // With hint metrics and hint style off, advances stay fractional instead of snapping to whole
  // pixels.
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  pango_cairo_context_set_font_options(context, options);
  cairo_font_options_destroy(options);
  PangoLayout* layout = pango_layout_new(context);
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family(d, f.family.c_str());
  // Pango sizes are in units of PANGO_SCALE (1024) per point, so 10 pt becomes 10240.
  pango_font_description_set_size(d, static_cast<int>(f.sizePt * PANGO_SCALE));
  pango_font_description_set_weight(d, f.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_layout_set_font_description(layout, d);
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
  PangoRectangle logical;
  // Only the logical extents are requested; their width is in Pango units.
  pango_layout_get_extents(layout, nullptr, &logical);
  // Every call creates and frees its own font map, context and layout, so calls share no state.
  pango_font_description_free(d);
  g_object_unref(layout);
  g_object_unref(context);
  g_object_unref(map);
  // Dividing by PANGO_SCALE turns Pango units back into pixels.
  return static_cast<double>(logical.width) / PANGO_SCALE;
}

TEST(PangoMeasurer, NumbersMeasureAsPangoLaysThemOut) {
  auto m = makePangoMeasurer();
  for (const char* family : {"Arial", "Times New Roman", "Courier New"})
    for (bool bold : {false, true}) {
      FontSpec f;
      f.family = family;
      f.bold = bold;
      // Digits, separators and Cyrillic in three families, regular and bold, must each match
      // within 0.01 px.
      for (const char* text : {"1 234 567.89", "11.11.2011", "-0,5", "12:45:07", "100%", "1/2", "Итого 11"})
        EXPECT_NEAR(m->width(text, f), pangoWidth(text, f), 0.01) << family << " " << text;
    }
}

}  // namespace
}  // namespace ostrel::engine
