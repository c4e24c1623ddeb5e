// An RTF document read into paragraphs of styled runs and simple tables, for rich-text objects.
// Lengths are in points (RTF's twips / 20); texts are UTF-8.
#pragma once

#include "engine/Graphics.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ostrel::engine {

// \super and \sub: a smaller size on a raised or lowered baseline, as word processors set them.
enum class RtfScript { Normal, Super, Sub };

struct RtfCharStyle {
  std::string font;  // the family the font table names; empty: the object's own font
  double sizePt = 12;  // the size as given; super- and subscripts print smaller (RichLayout)
  RtfScript script = RtfScript::Normal;
  double raisePt = 0;  // \up (positive) and \dn (negative): the baseline moved, the size kept
  bool bold = false, italic = false, underline = false, strike = false;
  std::optional<Color> color;      // nullopt: automatic (the object's font colour)
  std::optional<Color> highlight;  // the run's background
  friend bool operator==(const RtfCharStyle&, const RtfCharStyle&) = default;
};

struct ImageData;  // PreparedPages.h

// An image set on the line like a character (\pict with PNG or JPEG data).
struct RtfPicture {
  std::shared_ptr<const ImageData> image;  // the image file, shared by every print
  double widthPt = 0, heightPt = 0;        // as it prints, scales applied
};

// Text of one style; "\t" is a tab, "\n" a line break inside the paragraph. A run with a
// picture has no text.
struct RtfRun {
  std::string text;
  RtfCharStyle style;
  std::shared_ptr<const RtfPicture> picture;
};

// Line spacing as \sl and \slmult give it.
enum class RtfSpacing { Auto, AtLeast, Exactly, Multiple };

enum class RtfTabKind { Left, Right, Center, Decimal };
enum class RtfTabLeader { None, Dots, Hyphens, Underline, Thick };

// A custom tab stop (\tx), from the text's left edge (not the indent), in points.
struct RtfTabStop {
  double position = 0;
  RtfTabKind kind = RtfTabKind::Left;
  RtfTabLeader leader = RtfTabLeader::None;
  friend bool operator==(const RtfTabStop&, const RtfTabStop&) = default;
};

enum class RtfBorderStyle { None, Single, Double, Dotted, Dashed };

// One side of a paragraph's border (\brdrt, \brdrb, \brdrl, \brdrr, \box for all four).
struct RtfBorderLine {
  RtfBorderStyle style = RtfBorderStyle::None;
  double width = 0.75;  // points (\brdrw)
  std::optional<Color> color;  // nullopt: automatic
  double space = 0;  // between the text and the line, points (\brsp)
  friend bool operator==(const RtfBorderLine&, const RtfBorderLine&) = default;
};

struct RtfParagraphBorders {
  RtfBorderLine top, bottom, left, right;
  bool any() const {
    return top.style != RtfBorderStyle::None || bottom.style != RtfBorderStyle::None ||
           left.style != RtfBorderStyle::None || right.style != RtfBorderStyle::None;
  }
  friend bool operator==(const RtfParagraphBorders&, const RtfParagraphBorders&) = default;
};

struct RtfParagraphStyle {
  HAlign align = HAlign::Left;  // Block: justified
  double leftIndent = 0, rightIndent = 0, firstIndent = 0;  // firstIndent: added on the first line
  double spaceBefore = 0, spaceAfter = 0;
  RtfSpacing spacing = RtfSpacing::Auto;
  double lineSpacing = 0;  // points for AtLeast and Exactly, lines for Multiple
  std::vector<RtfTabStop> tabs;  // ascending; at most RtfLimits::maxTabStops
  // Neighbouring paragraphs with equal borders and indents share one box.
  RtfParagraphBorders borders;
  friend bool operator==(const RtfParagraphStyle&, const RtfParagraphStyle&) = default;
};

struct RtfParagraph {
  RtfParagraphStyle style;
  std::vector<RtfRun> runs;
  RtfCharStyle endStyle;  // the style at its end: an empty paragraph is as tall as this font
  bool ended = true;      // closed by \par (false only for text left open at the document's end)
};

struct RtfCell;

struct RtfRow {
  double left = 0;        // \trleft
  double gap = 0;         // \trgaph: space between a cell's edge and its text
  double minHeight = 0;   // \trrh: > 0 at least, < 0 exactly (its magnitude)
  std::vector<RtfCell> cells;
};

using RtfBlock = std::variant<RtfParagraph, RtfRow>;

// Bit mask of drawn cell sides, as in Border: 1 left, 2 right, 4 top, 8 bottom.
struct RtfCell {
  double right = 0;  // its right edge from the row's left edge (\cellx)
  unsigned sides = 0;
  double borderWidth = 0.5;  // in points
  std::optional<Color> borderColor;  // nullopt: automatic
  // Paragraphs, and the rows of tables nested in the cell (\itap, \nestcell, \nestrow).
  std::vector<RtfBlock> blocks;
};

struct RtfDocument {
  std::vector<RtfBlock> blocks;
  double defaultTab = 36;  // \deftab: the interval of tab stops past the custom ones, points
  // What was read but is not shown (pictures in formats that are not drawn), one line each,
  // for the build's log.
  std::vector<std::string> notes;
};

// What reading gave: the document as far as it could be read, and why it is not trusted when
// `error` is set (not RTF, braces that do not balance, or past a limit below).
struct RtfReadResult {
  RtfDocument document;
  std::string error;
};

// Limits against hostile documents: the reader never recurses, and stops taking content past
// these.
struct RtfLimits {
  std::size_t maxBytes = 16u << 20;
  std::size_t maxDepth = 256;       // nested groups
  std::size_t maxPieces = 200000;   // paragraphs, runs, rows and cells together
  std::size_t maxCells = 64;        // per row
  std::size_t maxTableDepth = 8;    // tables nested in tables; deeper ones join the deepest
  std::size_t maxTabStops = 64;     // per paragraph, as word processors allow
  std::size_t maxPictureBytes = 8u << 20;  // one picture's data; larger ones are left out
};

// \'hh bytes are read in the code page of the run's font (\fcharset) or the document's
// \ansicpg (Windows-1252 when none is named); \uN as that character. Font, colour and style
// tables, hidden text and other hidden groups are left out; PNG and JPEG pictures become runs
// of their own, others are left out with a note.
RtfReadResult readRtf(std::string_view rtf, const RtfLimits& limits = {});

// The document's text: paragraphs and line breaks end with "\n", tabs stay "\t", a table's
// cells end with "\t" and its rows with "\n".
std::string plainText(const RtfDocument& document);

}  // namespace ostrel::engine
