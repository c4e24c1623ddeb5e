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
             number(l.baseline) + (std::abs(l.top) > 1e-9 ? " t" + number(l.top) : "") + " " + number(t->style().font.sizePt) + "pt";
      if (t->style().font.bold) out += " bold";
    } else if (const auto* b = std::get_if<PreparedBox>(&item)) {
      out += "box@" + number(b->rect.x) + "," + number(b->rect.y) + " " + number(b->rect.w) + "x" + number(b->rect.h);
    } else if (const auto* l = std::get_if<PreparedLine>(&item)) {
      out += "line " + number(l->x1) + "," + number(l->y1) + "-" + number(l->x2) + "," + number(l->y2);
      if (l->stroke.style == LineStyle::Dot) out += " dotted";
      if (l->stroke.style == LineStyle::Dash) out += " dashed";
      if (l->stroke.style == LineStyle::Double) out += " double";
    } else if (const auto* i = std::get_if<PreparedImage>(&item)) {
      out += "image@" + number(i->rect.x) + "," + number(i->rect.y) + " " + number(i->rect.w) + "x" + number(i->rect.h);
    }
  }
  return out;
}

// A PNG file of 4 x 2 pixels, in hexadecimal as RTF stores pictures.
#define kPng                                                                                             \
  "89504e470d0a1a0a0000000d4948445200000004000000020802000000f0caea340000001049444154789c63f8cfc000470c" \
  "c81c006faa07f980dc00280000000049454e44ae426082"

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
      {"super- and subscripts: two thirds of the size, raised a third or lowered a sixth; the line grows to hold them",
       R"({\rtf1\fs30 x{\super 2}y{\sub 3}\par})", 500,
       "height 24\n'x'@0,0 h24 b16.6667 t1.66667 15pt\n'2'@10.5,0 h24 b10 10pt\n'y'@17.5,0 h24 b16.6667 t1.66667 15pt\n"
       "'3'@28,0 h24 b20 t10 10pt"},
      {"\\up moves the baseline by half points without changing the size",
       R"({\rtf1\fs20 a{\up6 b}\par})", 500, "height 18\n'a'@0,0 h18 b14 t4 10pt\n'b'@7,0 h18 b10 10pt"},
      {"right, centred and decimal stops align the text after them; a dotted leader fills the gap",
       R"({\rtf1\fs20\tqr\tldot\tx1500\tqc\tx2250\tqdec\tx3000 a\tab bb\tab cc\tab 1.25\par})", 300,
       "height 14\nline 7,9.52381-86,9.52381 dotted\n'a'@0,0 h14 b10 10pt\n'bb'@86,0 h14 b10 10pt\n"
       "'cc'@143,0 h14 b10 10pt\n'1.25'@193,0 h14 b10 10pt"},
      {"past the custom stops, default stops every \\deftab",
       R"({\rtf1\fs20\deftab360\tx300 a\tab b\tab c\par})", 300,
       "height 14\n'a'@0,0 h14 b10 10pt\n'b'@20,0 h14 b10 10pt\n'c'@48,0 h14 b10 10pt"},
      {"paragraphs with the same borders share one box outside their indents; the box takes room for its lines",
       R"({\rtf1\fs20\li150\ri150\box\brdrs\brdrw20\brsp40 a\par b\par\pard\fs20\brdrb\brdrdb\brdrw20 c\par)"
       R"(\pard d\par})",
       100,
       "height 65.3333\n'a'@10,4 h14 b10 10pt\n'b'@10,18 h14 b10 10pt\nline 6,0.666667-94,0.666667\n"
       "line 6,35.3333-94,35.3333\nline 6.66667,0-6.66667,36\nline 93.3333,0-93.3333,36\n'c'@0,36 h14 b10 10pt\n"
       "line 0,50.6667-100,50.6667 double\n'd'@0,51.3333 h14 b10 10pt"},
      {"a table nested in a cell is laid out inside the cell's gap, between the cell's paragraphs",
       R"({\rtf1\fs20\trowd\trgaph75\cellx3000\pard\intbl\itap1 x\par\pard\intbl\itap2 a\nestcell b\nestcell)"
       R"({\*\nesttableprops\trowd\trgaph75\clbrdrl\brdrs\cellx1500\cellx3000\nestrow}\pard\intbl\itap1 y\cell\row})",
       500,
       "height 42\n'x'@5,0 h14 b10 10pt\n'a'@10,14 h14 b10 10pt\n'b'@110,14 h14 b10 10pt\nline 5,14-5,28\n"
       "'y'@5,28 h14 b10 10pt"},
      {"a picture stands on the baseline at its goal size and makes the line as tall as it",
       R"({\rtf1\fs20 a{\pict\pngblip\picwgoal600\pichgoal300 )" kPng R"(} b\par})", 200,
       "height 24\n'a'@0,0 h24 b20 t10 10pt\nimage@7,0 40x20\n' b'@47,0 h24 b20 t10 10pt"},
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
