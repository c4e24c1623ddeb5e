// Rich text laid out into prepared items, with metrics that follow the font size: a character is
// 0.7 of the size in points wide, the ascent is the size and the descent 0.4 of it (10 pt: 7 px
// wide, lines 14 px high).
#include "engine/RichLayout.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace ostrel::engine {
namespace {

class SizedMeasurer final : public TextMeasurer {
 public:
  double width(std::string_view text, const FontSpec& font) override {
    double n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return 0.7 * font.sizePt * n;
  }
  FontMetrics metrics(const FontSpec& font) override { return {font.sizePt, 0.4 * font.sizePt}; }
};

std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", std::abs(v) < 1e-9 ? 0.0 : v);
  return buf;
}

// One line per item: texts as 'text'@x,y, line height, baseline, top of the font's box (when not
// the line's) and size, boxes and lines by their corners.
std::string describe(const RichBlock& block) {
  std::string out = "height " + number(block.height);
  for (const PreparedItem& item : block.items) {
    out += "\n";
    if (const auto* t = std::get_if<PreparedText>(&item)) {
      const TextLine& l = t->lines.at(0);
      out += "'" + l.text + "'@" + number(t->rect.x) + "," + number(t->rect.y) + " h" + number(t->rect.h) + " b" +
             number(l.baseline) + (l.top != 0 ? " t" + number(l.top) : "") + " " + number(t->style().font.sizePt) + "pt";
      if (t->style().font.bold) out += " bold";
    } else if (const auto* b = std::get_if<PreparedBox>(&item)) {
      out += "box@" + number(b->rect.x) + "," + number(b->rect.y) + " " + number(b->rect.w) + "x" + number(b->rect.h);
    } else if (const auto* l = std::get_if<PreparedLine>(&item)) {
      out += "line " + number(l->x1) + "," + number(l->y1) + "-" + number(l->x2) + "," + number(l->y2);
    }
  }
  return out;
}

TEST(RichLayout, DocumentsBecomeLinesOfStyledPieces) {
  struct Case {
    const char* what;
    const char* rtf;
    double width;
    const char* items;
  } cases[] = {
      {"fonts of several sizes share the tallest one's baseline",
       R"({\rtf1\fs20 small {\fs40\b BIG} small\par})", 500,
       "height 28\n'small '@0,0 h28 b20 t10 10pt\n'BIG'@42,0 h28 b20 20pt bold\n' small'@84,0 h28 b20 t10 10pt"},
      {"words wrap within the indents; the first line has its own indent",
       R"({\rtf1\fs20\li300\fi-150 aaa bbb ccc ddd\par})", 100,
       "height 28\n'aaa bbb ccc'@10,0 h14 b10 10pt\n'ddd'@20,14 h14 b10 10pt"},
      {"right and centred paragraphs",
       R"({\rtf1\fs20\qr ab\par\qc ab\par})", 100,
       "height 28\n'ab'@86,0 h14 b10 10pt\n'ab'@43,14 h14 b10 10pt"},
      {"justified lines spread their blanks, the paragraph's last line does not",
       R"({\rtf1\fs20\qj aa bb cc dd\par})", 70,
       "height 28\n'aa'@0,0 h14 b10 10pt\n'bb'@28,0 h14 b10 10pt\n'cc'@56,0 h14 b10 10pt\n'dd'@0,14 h14 b10 10pt"},
      {"a tab goes to the next half inch; exact line spacing and space around the paragraph",
       R"({\rtf1\fs20\sb150\sa300\sl-450 a\tab b\line c\par})", 200,
       "height 90\n'a'@0,10 h30 b26 t16 10pt\n'b'@48,10 h30 b26 t16 10pt\n'c'@0,40 h30 b26 t16 10pt"},
      {"a word wider than the line breaks between characters",
       R"({\rtf1\fs20 abcdefgh\par})", 30,
       "height 28\n'abcd'@0,0 h14 b10 10pt\n'efgh'@0,14 h14 b10 10pt"},
      {"an empty paragraph is as tall as its font",
       R"({\rtf1\fs20 a\par{\fs40\par}b\par})", 100,
       "height 56\n'a'@0,0 h14 b10 10pt\n'b'@0,42 h14 b10 10pt"},
      {"highlighted text has a filled box behind it",
       R"({\rtf1{\colortbl;\red255\green255\blue0;}\fs20 a{\highlight1 b}\par})", 100,
       "height 14\n'a'@0,0 h14 b10 10pt\nbox@7,0 7x14\n'b'@7,0 h14 b10 10pt"},
      {"table cells side by side inside their gaps, with the borders they define",
       R"({\rtf1\fs20\trowd\trgaph75\clbrdrt\brdrs\clbrdrl\brdrs\cellx1500\clbrdrr\brdrs\cellx3000)"
       R"(\intbl a\cell\intbl b\par c\cell\row\pard d\par})",
       500,
       "height 42\n'a'@5,0 h14 b10 10pt\n'b'@105,0 h14 b10 10pt\n'c'@105,14 h14 b10 10pt\n"
       "line 0,0-100,0\nline 0,0-0,28\nline 200,0-200,28\n'd'@0,28 h14 b10 10pt"},
  };
  SizedMeasurer measurer;
  for (const Case& c : cases) {
    const RtfReadResult read = readRtf(c.rtf);
    ASSERT_EQ(read.error, "") << c.what;
    StyleTable styles;
    FontSpec base;
    const RichBlock block = layOutRich(read.document, c.width, base, "Rich", measurer, styles);
    EXPECT_EQ(describe(block), c.items) << c.what;
  }
}

// An expression spread over runs of two styles takes its first run's style.
TEST(RichLayout, ExpressionsAreFilledInWithTheirFirstRunsStyle) {
  const RtfReadResult read = readRtf(R"({\rtf1 Total: [a{\b b]} and {\i [c]}\par})");
  const RtfDocument filled = fillExpressions(read.document, [](const std::string& e) { return "<" + e + ">"; });
  const auto& runs = std::get<RtfParagraph>(filled.blocks.at(0)).runs;
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].text, "Total: <[ab]> and ");
  EXPECT_FALSE(runs[0].style.bold);
  EXPECT_EQ(runs[1].text, "<[c]>");
  EXPECT_TRUE(runs[1].style.italic);
}

}  // namespace
}  // namespace ostrel::engine
