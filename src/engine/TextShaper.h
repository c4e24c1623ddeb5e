// Text shaped once: the glyphs, advances and font faces of a text in a template font, as the
// layout measured it and as every exporter that draws glyphs itself (PDF) shows it. Shaping
// goes through Pango and HarfBuzz, so fallback fonts, kerning and complex scripts stay right;
// repeated texts and texts of simple scripts are served from per-font tables.
#pragma once

#include "engine/PreparedPages.h"
#include "engine/TextMeasure.h"

#include <hb.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::engine {

// A face of a font file as fontconfig chose it for a template font. Faces are registered once
// per process and never freed, so exporters on any thread may keep pointers to them and
// collect the glyphs they used per face.
struct FontFace {
  std::string file;            // the font file
  unsigned index = 0;          // the face in a font collection
  std::string postscriptName;  // as the font names itself; empty when it has none
  hb_face_t* hb = nullptr;     // the file's face, for metrics and subsetting; immutable
  bool syntheticBold = false;    // fontconfig asks to embolden a face that has no bold
  bool syntheticItalic = false;  // ... to slant an upright face
};

// A glyph that draws nothing (an invisible character); its advance still counts.
inline constexpr std::uint32_t kNoGlyph = 0xFFFFFFFF;

struct ShapedGlyph {
  std::uint32_t glyph = 0;    // glyph id in its face, kNoGlyph, or 0 (.notdef) for a character no font has
  std::uint32_t cluster = 0;  // byte offset in the text of the first character the glyph shows
  float advance = 0;          // pixels at 96 dpi, as positioned (kerning included)
  float xOffset = 0;          // pixels, right
  float yOffset = 0;          // pixels, down
  std::uint16_t face = 0;     // index into GlyphRun::faces
};

struct GlyphRun {
  std::vector<ShapedGlyph> glyphs;      // in visual order, left to right
  std::vector<const FontFace*> faces;   // the faces the glyphs use (fallback fonts included)
  double width = 0;                     // pixels: what TextMeasurer::width gives for the text
};

// Not thread-safe: one shaper per thread (a build, an export thread). Every shaper of a
// process gives the same runs for the same text and font.
class TextShaper : public TextMeasurer {
 public:
  // The run stays valid until the next call to shape() on this shaper.
  virtual const GlyphRun& shape(std::string_view text, const FontSpec& font) = 0;
  double width(std::string_view text, const FontSpec& font) override = 0;
  FontMetrics metrics(const FontSpec& font) override = 0;
};

std::unique_ptr<TextShaper> makeTextShaper();

// A shaper lent from a process-wide pool and given back when the handle goes: what it learned
// about fonts (glyphs, pair adjustments, shaped texts) serves the next export as well, instead
// of being learned again for every document.
struct ShaperReturn {
  unsigned fonts = 0;  // fontGeneration() when the shaper was made: one made before a change is dropped
  void operator()(TextShaper* shaper) const;
};
using PooledShaper = std::unique_ptr<TextShaper, ShaperReturn>;
PooledShaper borrowTextShaper();

}  // namespace ostrel::engine
