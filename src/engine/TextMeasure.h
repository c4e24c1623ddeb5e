// Text measurement behind a small interface, so that line breaking and layout can be tested
// with made-up metrics and run with real font metrics (Pango) in a build.
#pragma once

#include "engine/PreparedPages.h"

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

class TextMeasurer {
 public:
  virtual ~TextMeasurer() = default;
  virtual double width(std::string_view text, const FontSpec& font) = 0;  // in pixels at 96 dpi
  virtual FontMetrics metrics(const FontSpec& font) = 0;
};

// Breaks `text` into lines no wider than `maxWidth`: at explicit line ends (CR LF, CR, LF)
// always, and with `wordWrap` also after blanks and hyphens; a word wider than the line is
// broken between characters. Blanks at a break are dropped.
std::vector<std::string> breakLines(std::string_view text, const FontSpec& font, double maxWidth, bool wordWrap,
                                    TextMeasurer& measurer);

// Real metrics through Pango and fontconfig at 96 dpi; template font names such as Arial,
// Times New Roman and Courier New resolve to their metric-compatible Liberation fonts.
// Not thread-safe: one measurer per build.
std::unique_ptr<TextMeasurer> makePangoMeasurer();

}  // namespace ostrel::engine
