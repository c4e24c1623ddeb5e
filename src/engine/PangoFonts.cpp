#include "engine/PangoFonts.h"

#include "engine/FontNames.h"

namespace ostrel::engine {

PangoFontCache::~PangoFontCache() {
  for (auto& [key, desc] : fonts_) pango_font_description_free(desc);
}

PangoFontDescription* PangoFontCache::get(const FontSpec& f, const std::string& key) {
  if (auto it = fonts_.find(key); it != fonts_.end()) return it->second;
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family(d, pangoFamilies(f.family).c_str());
  pango_font_description_set_size(d, static_cast<int>(f.sizePt * PANGO_SCALE));
  pango_font_description_set_weight(d, f.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(d, f.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  fonts_.emplace(key, d);
  return d;
}

}  // namespace ostrel::engine
