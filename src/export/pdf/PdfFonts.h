// Fonts of a document: every face the shaper chose is embedded once, as a Type0 font with
// Identity-H encoding over a CIDFontType2 subset holding only the glyphs the pages use. Glyph
// ids stay those of the font file (CID = glyph id), so pages can be encoded before the subset
// exists; /W gives the advances and a ToUnicode map the text of each glyph, so text stays
// searchable and copyable.
#pragma once

#include "engine/TextShaper.h"
#include "export/pdf/ObjectWriter.h"

#include <hb.h>

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace ostrel::exports::pdf {

class Deflater;

// Advances of glyphs in thousandths of an em, as /W states them. One per thread.
class GlyphWidths {
 public:
  GlyphWidths() = default;
  ~GlyphWidths();
  GlyphWidths(const GlyphWidths&) = delete;
  GlyphWidths& operator=(const GlyphWidths&) = delete;
  double width(const engine::FontFace& face, std::uint32_t glyph);
  hb_font_t* font(const engine::FontFace& face);

 private:
  struct Face {
    hb_font_t* font = nullptr;
    std::vector<double> widths;  // by glyph; negative while not asked for yet
  };
  Face& face(const engine::FontFace& face);

  std::unordered_map<const engine::FontFace*, Face> fonts_;
  // The face asked for last: a page's texts ask for the same one glyph after glyph.
  const engine::FontFace* lastKey_ = nullptr;
  Face* last_ = nullptr;
};

// The glyphs one page used of one face, each once, with the text it shows (empty when another
// glyph of the same characters carries it).
struct FaceGlyphs {
  struct Glyph {
    std::uint32_t id = 0;
    std::string text;
  };
  const engine::FontFace* face = nullptr;
  std::vector<Glyph> glyphs;
};

class FontSet {
 public:
  // The object number of the face's font, reserved on first use.
  int reference(const engine::FontFace* face, ObjectWriter& writer);
  // Adds the glyphs of a face already referenced.
  void use(const FaceGlyphs& glyphs);
  // Writes every font; throws std::runtime_error when a face cannot be subset.
  void write(ObjectWriter& writer, Deflater& deflater);

 private:
  struct Font {
    int object = 0;
    std::map<std::uint32_t, std::string> glyphs;  // glyph id -> text
  };
  std::vector<const engine::FontFace*> order_;
  std::unordered_map<const engine::FontFace*, Font> fonts_;
};

}  // namespace ostrel::exports::pdf
