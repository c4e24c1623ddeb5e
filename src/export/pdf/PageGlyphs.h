// The glyphs a page shows, face by face: the fonts its resources name (/F0, /F1 ...) and what
// each glyph reads as, for the document's subsets. A page draws thousands of glyphs but only a
// hundred or so distinct ones, so each face keeps flat tables by glyph id for the whole life of
// the encoder, stamped with the page that last used a glyph instead of cleared per page.
#pragma once

#include "export/pdf/PdfFonts.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace ostrel::exports::pdf {

class PageGlyphs {
 public:
  struct Face;

  // Starts a page: the faces it uses are listed in `fonts` in first-use order.
  void startPage(std::vector<FaceGlyphs>& fonts);
  // The face on the current page, given a slot there on first use.
  Face& face(const engine::FontFace* face);

  struct Face {
    std::size_t slot = 0;  // on the page `page`
    // Records one glyph drawn with this face. `text()` gives the characters the glyph shows
    // (empty when another glyph carries them); it is called only while the page has no text
    // for the glyph yet.
    template <class Text>
    void use(std::uint32_t glyph, Text&& text);

   private:
    friend class PageGlyphs;
    std::uint32_t page = 0;
    FaceGlyphs* list = nullptr;
    std::vector<std::uint32_t> pageOf;   // by glyph id: the page that last used it
    std::vector<std::uint32_t> indexOf;  // by glyph id: its place in that page's list
  };

 private:
  std::unordered_map<const engine::FontFace*, Face> faces_;
  std::vector<FaceGlyphs>* fonts_ = nullptr;
  std::uint32_t page_ = 0;  // pages start at 1: 0 marks a face or glyph never used
};

template <class Text>
void PageGlyphs::Face::use(std::uint32_t glyph, Text&& text) {
  if (glyph >= pageOf.size()) {
    pageOf.resize(glyph + 1, 0);
    indexOf.resize(glyph + 1, 0);
  }
  if (pageOf[glyph] != page) {
    pageOf[glyph] = page;
    indexOf[glyph] = static_cast<std::uint32_t>(list->glyphs.size());
    list->glyphs.push_back({glyph, text()});
    return;
  }
  std::string& known = list->glyphs[indexOf[glyph]].text;
  if (known.empty()) known = text();
}

}  // namespace ostrel::exports::pdf
