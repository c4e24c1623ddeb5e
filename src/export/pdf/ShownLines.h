// Lines of text as the contents of TJ arrays, kept by text and font: a report shows the same
// texts (captions, names, dates, statuses) on page after page, and a line seen a second time is
// kept and from then on copied instead of being shaped and written glyph by glyph again.
// Positions inside a line are worked out from the line's start, so a line reads the same
// wherever it stands and whichever encoder wrote it first.
#pragma once

#include "engine/PreparedPages.h"
#include "engine/TextShaper.h"
#include "export/pdf/PdfFonts.h"
#include "export/pdf/PdfSyntax.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::exports::pdf {

// Appends glyph `id`, placed by the shaper at `x` (pixels from the line's start), to a TJ array
// whose viewer pen stands at `pdfPen`, with the adjustment that moves the pen there unless this
// is the array's first glyph (the text matrix puts that one); then moves the pen past the glyph
// as viewers do, by its width in thousandths of an em.
inline void showGlyph(std::string& out, NumberText& numbers, std::uint32_t id, double x, double& pdfPen,
                      bool first, double widthThousandths, double sizePt) {
  char piece[kNumberChars + 6];
  char* end = piece;
  if (!first) {
    const double shift = (x - pdfPen) * kPointsPerPixel * 1000 / sizePt;
    if (std::abs(shift) >= 0.05) {
      end = numbers.write(end, -shift);
      pdfPen = x;
    }
  } else {
    pdfPen = x;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  end[0] = '<', end[1] = kHex[(id >> 12) & 15], end[2] = kHex[(id >> 8) & 15];
  end[3] = kHex[(id >> 4) & 15], end[4] = kHex[id & 15], end[5] = '>';
  out.append(piece, end + 6);
  pdfPen += widthThousandths * sizePt / 1000 / kPointsPerPixel;
}

// One line whose glyphs all come from one face on one baseline.
struct ShownLine {
  struct Glyph {
    std::uint32_t id = 0;
    std::uint32_t textStart = 0, textLength = 0;  // what it reads as, in the line's text
  };
  const engine::FontFace* face = nullptr;
  const engine::FontFace* firstFace = nullptr;  // the run's first, whose metrics place underlines
  double firstX = 0;   // of the first glyph, in pixels from the line's start
  double width = 0;    // of the whole run, in pixels
  std::string shown;   // the TJ array's contents
  std::vector<Glyph> glyphs;
};

class ShownLines {
 public:
  ShownLines();
  // The line kept for `text` in `font`, or nullptr.
  const ShownLine* find(std::string_view text, const engine::FontSpec& font);
  // After find() gave nothing: whether that line was asked for before, so worth writing into
  // the table (most texts of a report show once: order numbers, amounts).
  bool seenBefore() const { return missed_ && missed_->seen == missedHash_; }
  // Writes the line that find() missed from its `run`, and keeps it; nullptr (and nothing kept)
  // when its glyphs change face or baseline, or some have none: those lines are written glyph
  // by glyph.
  const ShownLine* add(std::string_view text, const engine::FontSpec& font, const engine::GlyphRun& run,
                       GlyphWidths& widths, NumberText& numbers);

 private:
  // A direct-mapped table: a slot holds the last line kept there, and the hash of the last line
  // that missed there, which is kept when it comes again.
  struct Slot {
    std::uint64_t hash = 0, seen = 0;
    std::size_t font = 0;
    bool full = false;
    std::string text;
    ShownLine line;
  };
  static constexpr int kBits = 12;
  std::size_t fontIndex(const engine::FontSpec& font);

  std::vector<engine::FontSpec> fonts_;
  std::size_t lastFont_ = 0;
  std::vector<Slot> slots_;
  Slot* missed_ = nullptr;
  std::uint64_t missedHash_ = 0;
};

// The text glyph `i` of a run shows: from its cluster to the next cluster of the line, given to
// the first glyph drawn of the cluster (empty for the others), as [start, start + length).
struct GlyphText {
  std::size_t start = 0, length = 0;
};
GlyphText glyphText(const engine::GlyphRun& run, std::string_view text, std::size_t i);
// A glyph the writer can show: one with an id and a face.
inline bool drawn(const engine::GlyphRun& run, const engine::ShapedGlyph& g) {
  return g.glyph != engine::kNoGlyph && g.face < run.faces.size();
}

}  // namespace ostrel::exports::pdf
