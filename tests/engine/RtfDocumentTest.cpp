// RTF documents read into paragraphs of styled runs and tables.
#include "engine/RtfDocument.h"

#include "engine/PreparedPages.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

namespace ostrel::engine {
namespace {

std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

std::string hex(const Color& c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c.r, c.g, c.b);
  return buf;
}

// A run as "text"{font size flags colours}; a picture as [format WxH].
std::string describe(const RtfRun& run) {
  const RtfCharStyle& s = run.style;
  std::string out = run.picture ? "[" + std::string(run.picture->image->format == ImageFormat::Png ? "png " : "jpeg ") +
                                      number(run.picture->widthPt) + "x" + number(run.picture->heightPt) + "]"
                                : "\"" + run.text + "\"";
  out += "{" + s.font + " " + number(s.sizePt);
  if (s.script != RtfScript::Normal) out += s.script == RtfScript::Super ? " sup" : " sub";
  if (s.raisePt != 0) out += " raise" + number(s.raisePt);
  if (s.bold) out += " b";
  if (s.italic) out += " i";
  if (s.underline) out += " u";
  if (s.strike) out += " s";
  if (s.color) out += " " + hex(*s.color);
  if (s.highlight) out += " hl" + hex(*s.highlight);
  return out + "}";
}

// A paragraph as "P" with its non-default properties, then its runs.
std::string describe(const RtfParagraph& p) {
  const RtfParagraphStyle& s = p.style;
  std::string out = "P";
  if (s.align != HAlign::Left) out += s.align == HAlign::Right ? " right" : s.align == HAlign::Center ? " centre" : " justify";
  if (s.leftIndent != 0) out += " li" + number(s.leftIndent);
  if (s.rightIndent != 0) out += " ri" + number(s.rightIndent);
  if (s.firstIndent != 0) out += " fi" + number(s.firstIndent);
  if (s.spaceBefore != 0) out += " sb" + number(s.spaceBefore);
  if (s.spaceAfter != 0) out += " sa" + number(s.spaceAfter);
  if (s.spacing == RtfSpacing::AtLeast) out += " least" + number(s.lineSpacing);
  if (s.spacing == RtfSpacing::Exactly) out += " exactly" + number(s.lineSpacing);
  if (s.spacing == RtfSpacing::Multiple) out += " lines" + number(s.lineSpacing);
  for (const RtfTabStop& t : s.tabs) {
    out += " tab" + std::string(1, "lrcd"[static_cast<int>(t.kind)]) + number(t.position);
    out += std::string_view(" .-_=").substr(static_cast<std::size_t>(t.leader), 1);
  }
  const RtfBorderLine* sides[] = {&s.borders.top, &s.borders.bottom, &s.borders.left, &s.borders.right};
  for (int k = 0; k < 4; ++k) {
    const RtfBorderLine& l = *sides[k];
    if (l.style == RtfBorderStyle::None) continue;
    out += " " + std::string(1, "tblr"[k]) + std::string(1, " sdo-"[static_cast<int>(l.style)]) + number(l.width);
    if (l.space != 0) out += "+" + number(l.space);
    if (l.color) out += hex(*l.color);
  }
  if (!p.ended) out += " open";
  out += ":";
  for (const RtfRun& run : p.runs) out += " " + describe(run);
  return out;
}

// Blocks one a line; a row's cells, and the blocks in them, indented below it.
void describe(const std::vector<RtfBlock>& blocks, const std::string& indent, std::string& out) {
  for (const RtfBlock& block : blocks) {
    if (!out.empty()) out += "\n";
    out += indent;
    if (const auto* p = std::get_if<RtfParagraph>(&block)) {
      out += describe(*p);
      continue;
    }
    const RtfRow& row = std::get<RtfRow>(block);
    out += "Row left" + number(row.left) + " gap" + number(row.gap);
    for (const RtfCell& cell : row.cells) {
      out += "\n" + indent + "  Cell to" + number(cell.right) + " sides" + std::to_string(cell.sides) + " w" +
             number(cell.borderWidth);
      if (cell.borderColor) out += " " + hex(*cell.borderColor);
      describe(cell.blocks, indent + "    ", out);
    }
  }
}

std::string describe(const RtfDocument& d) {
  std::string out = d.defaultTab != 36 ? "deftab" + number(d.defaultTab) : "";
  for (const std::string& note : d.notes) out += (out.empty() ? "" : "\n") + std::string("note: ") + note;
  describe(d.blocks, "", out);
  return out;
}

// A PNG file of 4 x 2 red pixels, in hexadecimal as RTF stores pictures.
#define kPng                                                                                             \
  "89504e470d0a1a0a0000000d4948445200000004000000020802000000f0caea340000001049444154789c63f8cfc000470c" \
  "c81c006faa07f980dc00280000000049454e44ae426082"

TEST(RtfDocument, SnippetsGiveTheirModel) {
  struct Case {
    const char* what;
    const char* rtf;
    const char* model;
  } cases[] = {
      {"character styles, fonts and colours from their tables, groups restoring them",
       R"({\rtf1\ansi\deff0{\fonttbl{\f0\fswiss Arial;}{\f1\froman\fcharset0 Times New Roman;}})"
       R"({\colortbl;\red255\green0\blue0;\red255\green255\blue0;}\f0\fs20 Plain \b bold\b0  \i\ul it\ulnone\i0 )"
       R"({\f1\cf1\strike red}\highlight2 hi\par})",
       R"(P: "Plain "{Arial 10} "bold"{Arial 10 b} " "{Arial 10} "it"{Arial 10 i u} "red"{Times New Roman 10 s #ff0000} "hi"{Arial 10 hl#ffff00})"},
      {"paragraph properties in points; \\pard resets them",
       R"({\rtf1\pard\qc\li720\ri360\fi-360\sb120\sa240\sl360\slmult1 Centre\par)"
       R"(\pard\qj\sl-300 Exact\par\pard\qr\sl400 Least\par\pard Plain})",
       "P centre li36 ri18 fi-18 sb6 sa12 lines1.5: \"Centre\"{ 12}\n"
       "P justify exactly15: \"Exact\"{ 12}\nP right least20: \"Least\"{ 12}\nP open: \"Plain\"{ 12}"},
      {"bytes in the font's charset, else the document's code page; \\u with fallbacks and surrogate pairs",
       R"({\rtf1\ansi\ansicpg1252{\fonttbl{\f0\fcharset204 Courier;}{\f1 Arial;}})"
       R"(\f0\'cf\'f0\f1  caf\'e9 \u8212?\uc2\u-10179??\u-8704??!})",
       "P open: \"\xD0\x9F\xD1\x80\"{Courier 12} \" caf\xC3\xA9 \xE2\x80\x94\xF0\x9F\x98\x80!\"{Arial 12}"},
      {"hidden groups, hidden text and unknown optional groups are left out; tabs and line breaks kept",
       R"({\rtf1{\*\generator x;}{\info{\title t}}{\stylesheet{\s0 Normal;}}a{\v hidden}b{\*\unknown c}d\tab e\line f})",
       "P open: \"abd\te\nf\"{ 12}"},
      {"a table row: cell edges, gaps and borders; a cell of two paragraphs",
       R"({\rtf1{\colortbl;\red0\green0\blue255;}\trowd\trgaph108\trleft-108\clbrdrt\brdrs\brdrw10\clbrdrb\brdrs)"
       R"(\cellx1440\clbrdrl\brdrs\brdrcf1\clbrdrr\brdrnone\cellx2880\pard\intbl One\cell\pard\intbl Two\par more\cell)"
       R"(\row\pard After\par})",
       "Row left-5.4 gap5.4\n  Cell to72 sides12 w0.5\n    P open: \"One\"{ 12}\n  Cell to144 sides1 w0.5 #0000ff\n"
       "    P: \"Two\"{ 12}\n    P open: \"more\"{ 12}\nP: \"After\"{ 12}"},
      {"super- and subscripts keep the size given; \\up and \\dn move the baseline in half points",
       R"({\rtf1 mc{\super 2} H{\sub 2}O {\up6 a}{\dn b}{\super x\nosupersub y}{\sub\plain z}\par})",
       "P: \"mc\"{ 12} \"2\"{ 12 sup} \" H\"{ 12} \"2\"{ 12 sub} \"O \"{ 12} \"a\"{ 12 raise3} \"b\"{ 12 raise-3} "
       "\"x\"{ 12 sup} \"yz\"{ 12}"},
      {"tab stops take the kind and leader before them, sorted; \\pard clears them; \\deftab for the rest",
       R"({\rtf1\deftab360\tx1440\tqr\tldot\tx5760\tqdec\tx4320\tqc\tlhyph\tx2880\tb3000\tlul\tx6000\tlth\tx6200 a\par)"
       R"(\pard\tx720 b\par\pard c\par})",
       "deftab18\nP tabl72  tabc144- tabd216  tabr288. tabl300_ tabl310=: \"a\"{ 12}\nP tabl36 : \"b\"{ 12}\nP: \"c\"{ 12}"},
      {"paragraph borders by side or as a box, their kind, width, colour and spacing; cell borders stay the cells'",
       R"({\rtf1{\colortbl;\red255\green0\blue0;}\pard\box\brdrdb\brdrw30\brsp80\brdrcf1 a\par)"
       R"(\pard\brdrt\brdrdash\brdrb\brdrdot\brdrw15 b\par\pard\brdrl\brdrs\brdrnone c\par)"
       R"(\trowd\clbrdrt\brdrs\brdrw40\cellx1000\intbl d\cell\row})",
       "P td1.5+4#ff0000 bd1.5+4#ff0000 ld1.5+4#ff0000 rd1.5+4#ff0000: \"a\"{ 12}\nP t-0.75 bo0.75: \"b\"{ 12}\n"
       "P: \"c\"{ 12}\nRow left0 gap0\n  Cell to50 sides4 w2\n    P open: \"d\"{ 12}"},
      {"a table nested in a cell: its cells end with \\nestcell, its row, defined in \\nesttableprops, with \\nestrow",
       R"({\rtf1\trowd\cellx3000\pard\intbl\itap1 Outer\par\pard\intbl\itap2 a\nestcell b\nestcell)"
       R"({\*\nesttableprops\trowd\clbrdrt\brdrs\cellx1000\cellx2000\nestrow}{\nonesttables\par})"
       R"(\pard\intbl\itap1 after\cell\row\pard End\par})",
       "Row left0 gap0\n  Cell to150 sides0 w0.5\n    P: \"Outer\"{ 12}\n    Row left0 gap0\n"
       "      Cell to50 sides4 w0.5\n        P open: \"a\"{ 12}\n      Cell to100 sides0 w0.5\n        P open: \"b\"{ 12}\n"
       "    P open: \"after\"{ 12}\nP: \"End\"{ 12}"},
      {"PNG pictures as runs of their own, at their goal size or their pixels, scaled; other formats noted",
       R"({\rtf1 a{\*\shppict{\pict{\*\blipuid 00ff}\pngblip\picw4\pich2\picwgoal1440\pichgoal720 )" kPng R"(}})"
       R"({\nonshppict{\pict\wmetafile8 0102}}b{\pict\pngblip\picscalex50\picscaley200 )" kPng R"(})"
       R"({\pict\emfblip 0102}{\pict\pngblip 00112233}\par})",
       "note: a picture in EMF format is not drawn\nnote: a png picture whose size cannot be read is not drawn\n"
       "P: \"a\"{ 12} [png 72x36]{ 12} \"b\"{ 12} [png 1.5x3]{ 12}"},
  };
  for (const Case& c : cases) {
    const RtfReadResult read = readRtf(c.rtf);
    EXPECT_EQ(read.error, "") << c.what;
    EXPECT_EQ(describe(read.document), c.model) << c.what;
  }
}

TEST(RtfDocument, PlainTextIsAViewOfTheModel) {
  const RtfReadResult read = readRtf(
      R"({\rtf1\trowd\cellx1000\cellx2000\intbl a\cell b\par c\cell\row\pard x\tab y\line z\par end})");
  EXPECT_EQ(plainText(read.document), "a\tb\nc\t\nx\ty\nz\nend");
  const RtfReadResult nested = readRtf(
      R"({\rtf1\pard\intbl\itap1 Outer\par\pard\intbl\itap2 a\nestcell b\nestcell\nestrow\pard\intbl after\cell\row})");
  EXPECT_EQ(plainText(nested.document), "Outer\na\tb\t\nafter\t\n");
}

// What makes a document untrusted, and that reading stops within its limits.
TEST(RtfDocument, BrokenAndHostileDocumentsSayWhy) {
  RtfLimits small;
  small.maxPieces = 10;
  small.maxBytes = 4096;
  std::string manyParagraphs = "{\\rtf1 ";
  for (int i = 0; i < 500; ++i) manyParagraphs += "p\\par ";
  manyParagraphs += "}";
  struct Case {
    std::string rtf;
    std::string error;
  } cases[] = {
      {"plain text", "not an RTF document"},
      {"{\\rtf1 open {group", "a group is not closed"},
      {"{\\rtf1 " + std::string(300, '{') + "x" + std::string(300, '}') + "}", "groups nested deeper than 256"},
      {manyParagraphs, "more than 10 paragraphs, runs and cells"},
      {"{\\rtf1 " + std::string(5000, 'a') + "}", "larger than 4096 bytes"},
  };
  for (const Case& c : cases) {
    const RtfReadResult read = readRtf(c.rtf, small);
    EXPECT_EQ(read.error, c.error) << c.rtf.substr(0, 40);
    std::size_t pieces = 0;
    for (const RtfBlock& b : read.document.blocks)
      if (const auto* p = std::get_if<RtfParagraph>(&b)) pieces += 1 + p->runs.size();
    EXPECT_LE(pieces, small.maxPieces);
  }
  // Cells past the row limit are dropped, not stored.
  std::string wide = "{\\rtf1\\trowd";
  for (int i = 1; i <= 100; ++i) wide += "\\cellx" + std::to_string(i * 100);
  for (int i = 0; i < 100; ++i) wide += "\\intbl c\\cell";
  wide += "\\row}";
  const RtfReadResult read = readRtf(wide);
  ASSERT_EQ(read.document.blocks.size(), 1u);
  EXPECT_EQ(std::get<RtfRow>(read.document.blocks[0]).cells.size(), RtfLimits().maxCells);
}

// Controls with outsized values stay within bounds: the baseline moves at most 100 pt, a picture
// is at most 2000 pt a side, a paragraph keeps 64 tab stops, picture data past its limit is left
// out with a note.
TEST(RtfDocument, OutsizedControlsAreBounded) {
  std::string tabs = "{\\rtf1 ";
  for (int i = 0; i < 5000; ++i) tabs += "\\tqr\\tldot\\tx" + std::to_string(i * 7);
  tabs += " a\\par}";
  const RtfReadResult manyTabs = readRtf(tabs);
  ASSERT_EQ(manyTabs.document.blocks.size(), 1u);
  EXPECT_EQ(std::get<RtfParagraph>(manyTabs.document.blocks[0]).style.tabs.size(), RtfLimits().maxTabStops);

  const RtfReadResult outsized = readRtf(R"({\rtf1{\up100000 a}{\dn2000000000 b}{\pict\pngblip\picwgoal999999999)"
                                         R"(\pichgoal-5\picscalex100000 )" kPng R"(}\deftab0\par})");
  EXPECT_EQ(describe(outsized.document), "P: \"a\"{ 12 raise100} \"b\"{ 12 raise-100} [png 2000x1.5]{ 12}");

  // Tables nested deeper than the limit join the deepest one.
  std::string deep = "{\\rtf1\\pard\\itap100000 a\\nestcell\\nestrow";
  for (int i = 0; i < 3000; ++i) deep += "\\itap" + std::to_string(i) + " b\\nestcell\\nestrow";
  deep += "}";
  const RtfReadResult nested = readRtf(deep);
  EXPECT_EQ(nested.error, "");
  const std::function<std::size_t(const std::vector<RtfBlock>&)> depth = [&](const std::vector<RtfBlock>& blocks) {
    std::size_t most = 0;
    for (const RtfBlock& b : blocks)
      if (const auto* row = std::get_if<RtfRow>(&b))
        for (const RtfCell& cell : row->cells) most = std::max(most, 1 + depth(cell.blocks));
    return most;
  };
  EXPECT_EQ(depth(nested.document.blocks), RtfLimits().maxTableDepth);

  RtfLimits small;
  small.maxPictureBytes = 16;
  const RtfReadResult big = readRtf(R"({\rtf1{\pict\pngblip )" kPng R"(}x})", small);
  EXPECT_EQ(describe(big.document), "note: a picture larger than 16 bytes is not drawn\nP open: \"x\"{ 12}");
}

}  // namespace
}  // namespace ostrel::engine
