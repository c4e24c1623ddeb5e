// Pango font descriptions of prepared fonts, made once per font, for measuring and drawing alike.
#pragma once

#include "engine/PreparedPages.h"

#include <pango/pango.h>

#include <string>
#include <unordered_map>

namespace ostrel::engine {

class PangoFontCache {
 public:
  PangoFontCache() = default;
  ~PangoFontCache();
  PangoFontCache(const PangoFontCache&) = delete;
  PangoFontCache& operator=(const PangoFontCache&) = delete;

  // Owned by the cache; `key` is fontKey(font) when the caller has it already.
  PangoFontDescription* get(const FontSpec& font, const std::string& key);
  PangoFontDescription* get(const FontSpec& font) { return get(font, fontKey(font)); }

 private:
  std::unordered_map<std::string, PangoFontDescription*> fonts_;
};

}  // namespace ostrel::engine
