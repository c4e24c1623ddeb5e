#include "export/pdf/PageGlyphs.h"

#include <hb.h>

namespace ostrel::exports::pdf {

void PageGlyphs::startPage(std::vector<FaceGlyphs>& fonts) {
  fonts_ = &fonts;
  ++page_;
}

PageGlyphs::Face& PageGlyphs::face(const engine::FontFace* key) {
  auto [it, added] = faces_.try_emplace(key);
  Face& f = it->second;
  if (added) {
    const unsigned glyphs = key->hb ? hb_face_get_glyph_count(key->hb) : 0;
    f.pageOf.assign(glyphs, 0);
    f.indexOf.assign(glyphs, 0);
  }
  if (f.page != page_) {
    f.page = page_;
    f.slot = fonts_->size();
    fonts_->push_back(FaceGlyphs{key, {}});
  }
  // The list moves as faces are added to the page: looked up again each time.
  f.list = &(*fonts_)[f.slot];
  return f;
}

}  // namespace ostrel::exports::pdf
