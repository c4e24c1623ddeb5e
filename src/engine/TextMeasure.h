// Text measurement behind a small interface, so that line breaking and layout can be tested
// with made-up metrics and run with real font metrics (Pango) in a build.
#pragma once

#include "engine/PreparedPages.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::engine {

struct FontMetrics {
  double ascent = 0;   // in pixels
  double descent = 0;  // in pixels
  double height() const { return ascent + descent; }
};

// The advances of a text's characters measured once, for measuring many of its pieces: a
// piece measures as its characters' advances plus the adjustments between neighbours in it.
struct TextAdvances {
  double scale = 1;                    // units per pixel
  bool common = false;                 // the text has no script of its own (digits, signs)
  std::vector<std::uint32_t> charAt;   // per byte offset where a character starts (and the end): its index
  std::vector<std::int64_t> advance;   // per character index: the advances of the characters before it
  std::vector<std::int64_t> adjust;    // per index k: the adjustments between characters 0..k-1
  std::vector<std::uint32_t> scripted; // per index: characters before it of the text's own script

  // Whether the piece [from, to) (byte offsets at character starts) measures as part of the
  // text: a piece of common characters alone is shaped without the text's script.
  bool covers(std::size_t from, std::size_t to) const {
    return common || scripted[charAt[to]] > scripted[charAt[from]];
  }
  // What TextMeasurer::width gives for the piece, where covers() holds.
  double width(std::size_t from, std::size_t to) const {
    const std::size_t i = charAt[from], j = charAt[to];
    if (j <= i) return 0;
    return static_cast<double>(advance[j] - advance[i] + adjust[j] - adjust[i + 1]) / scale;
  }
};

class TextMeasurer {
 public:
  virtual ~TextMeasurer() = default;
  virtual double width(std::string_view text, const FontSpec& font) = 0;  // in pixels at 96 dpi
  virtual FontMetrics metrics(const FontSpec& font) = 0;
  // Fills `out` for a text whose pieces all measure from its characters' advances; false for
  // texts (and measurers) where pieces must be measured one by one.
  virtual bool advances(std::string_view /*text*/, const FontSpec& /*font*/, TextAdvances& /*out*/) { return false; }
};

// Breaks `text` into lines no wider than `maxWidth`: at explicit line ends (CR LF, CR, LF)
// always, and with `wordWrap` also after blanks and hyphens; a word wider than the line is
// broken between characters. Blanks at a break are dropped.
std::vector<std::string> breakLines(std::string_view text, const FontSpec& font, double maxWidth, bool wordWrap,
                                    TextMeasurer& measurer);

// The same lines appended to `lines`, each with the width breaking measured it at, or -1 where
// only pieces of it were measured; with `paragraphEnds`, a flag per line: the last line of its
// paragraph.
void appendLines(std::string_view text, const FontSpec& font, double maxWidth, bool wordWrap, TextMeasurer& measurer,
                 std::vector<TextLine>& lines, std::vector<bool>* paragraphEnds = nullptr);
// appendLines of a text the caller gives up: a line that is all of it takes it over instead of
// a copy (most cells of a table are one line). `text` is left unspecified.
void appendLines(std::string&& text, const FontSpec& font, double maxWidth, bool wordWrap, TextMeasurer& measurer,
                 std::vector<TextLine>& lines, std::vector<bool>* paragraphEnds = nullptr);

// Real metrics through Pango and fontconfig at 96 dpi; template font names such as Arial,
// Times New Roman and Courier New resolve to their metric-compatible Liberation fonts.
// Not thread-safe: one measurer per build.
std::unique_ptr<TextMeasurer> makePangoMeasurer();

}  // namespace ostrel::engine
