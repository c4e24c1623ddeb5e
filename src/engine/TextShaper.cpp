#include "engine/TextShaper.h"

#include "engine/FontFaces.h"
#include "engine/PangoFonts.h"

#include <pango/pangocairo.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace ostrel::engine {

namespace {

constexpr double kDpi = 96;
constexpr std::size_t kWidthCacheLimit = 200000;  // cached widths of a font before the cache starts over
constexpr std::size_t kRunCacheLimit = 20000;     // cached runs of a font before the cache starts over

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

class PangoShaper final : public TextShaper {
 public:
  PangoShaper() {
    // A font map of our own: Pango's default one is shared between threads.
    fontMap_ = pango_cairo_font_map_new();
    if (!fontMap_) throw std::runtime_error("Pango cannot create a font map");
    pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(fontMap_), kDpi);
    context_ = pango_font_map_create_context(fontMap_);
    // Unhinted metrics, so that what the layout measures is what PDF and HTML draw.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(context_, options);
    cairo_font_options_destroy(options);
    noAttrs_ = pango_attr_list_new();
    glyphs_ = pango_glyph_string_new();
  }

  ~PangoShaper() override {
    for (auto& [font, face] : faces_) g_object_unref(font);
    if (layout_) g_object_unref(layout_);
    pango_glyph_string_free(glyphs_);
    pango_attr_list_unref(noAttrs_);
    g_object_unref(context_);
    g_object_unref(fontMap_);
  }

  const GlyphRun& shape(std::string_view text, const FontSpec& font) override {
    Font& f = select(font);
    if (auto it = f.runs.find(text); it != f.runs.end()) return it->second;
    run_.glyphs.clear();
    run_.faces.clear();
    run_.width = 0;
    if (!text.empty()) shapeFull(text, f, run_);
    if (f.runs.size() >= kRunCacheLimit) f.runs.clear();
    return f.runs.emplace(std::string(text), run_).first->second;
  }

  double width(std::string_view text, const FontSpec& font) override {
    if (text.empty()) return 0;
    Font& f = select(font);
    if (auto it = f.widths.find(text); it != f.widths.end()) return it->second;
    run_.glyphs.clear();
    run_.faces.clear();
    shapeFull(text, f, run_);
    if (f.widths.size() >= kWidthCacheLimit) f.widths.clear();
    f.widths.emplace(std::string(text), run_.width);
    return run_.width;
  }

  FontMetrics metrics(const FontSpec& font) override {
    Font& f = select(font);
    if (!f.metrics) {
      PangoFontMetrics* m = pango_context_get_metrics(context_, f.desc, nullptr);
      f.metrics = FontMetrics{static_cast<double>(pango_font_metrics_get_ascent(m)) / PANGO_SCALE,
                              static_cast<double>(pango_font_metrics_get_descent(m)) / PANGO_SCALE};
      pango_font_metrics_unref(m);
    }
    return *f.metrics;
  }

 private:
  struct Font {
    PangoFontDescription* desc = nullptr;  // owned by descriptions_
    std::optional<FontMetrics> metrics;
    std::unordered_map<std::string, double, TextHash, std::equal_to<>> widths;
    std::unordered_map<std::string, GlyphRun, TextHash, std::equal_to<>> runs;
  };

  // Texts of one font come in runs (a column of a report), so the last font is kept at hand.
  Font& select(const FontSpec& font) {
    if (current_ && font == lastFont_) return *current_;
    lastFont_ = font;
    const std::string key = fontKey(font);
    auto [it, added] = fonts_.try_emplace(key);
    if (added) it->second.desc = descriptions_.get(font, key);
    current_ = &it->second;
    return *current_;
  }

  const FontFace* faceOf(PangoFont* font) {
    if (auto it = faces_.find(font); it != faces_.end()) return it->second;
    const FontFace* face = &registeredFace(font);
    // Held, so that the pointer cannot come back as another font.
    if (font) g_object_ref(font);
    faces_.emplace(font, face);
    return face;
  }

  // Itemizes and shapes the text as a PangoLayout does for a line of it: the same fonts,
  // directions and glyph positions, so the width is the layout's logical width.
  void shapeFull(std::string_view text, Font& f, GlyphRun& out) {
    // Tab stops and paragraph breaks are the layout's own business.
    if (text.find_first_of("\t\r\n") != std::string_view::npos || text.find("\xE2\x80\xA8") != std::string_view::npos ||
        text.find("\xE2\x80\xA9") != std::string_view::npos)
      return shapeWithLayout(text, f, out);
    const int length = static_cast<int>(text.size());
    pango_context_set_font_description(context_, f.desc);
    // The layout's own choice: the first strong character's direction (Pango marks the call
    // deprecated but lays out with it still).
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    PangoDirection dir = pango_find_base_dir(text.data(), length);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (dir == PANGO_DIRECTION_NEUTRAL) dir = pango_context_get_base_dir(context_);
    GList* logical = pango_itemize_with_base_dir(context_, dir, text.data(), 0, length, noAttrs_, nullptr);
    GList* visual = pango_reorder_items(logical);
    g_list_free(logical);
    const PangoShapeFlags flags =
        pango_context_get_round_glyph_positions(context_) ? PANGO_SHAPE_ROUND_POSITIONS : PANGO_SHAPE_NONE;
    long total = 0;
    for (GList* l = visual; l; l = l->next) {
      const auto* item = static_cast<PangoItem*>(l->data);
      pango_shape_with_flags(text.data() + item->offset, item->length, text.data(), length, &item->analysis, glyphs_,
                             flags);
      total += append(*item, *glyphs_, out);
    }
    g_list_free_full(visual, reinterpret_cast<GDestroyNotify>(pango_item_free));
    out.width = static_cast<double>(total) / PANGO_SCALE;
  }

  void shapeWithLayout(std::string_view text, Font& f, GlyphRun& out) {
    if (!layout_) layout_ = pango_layout_new(context_);
    pango_layout_set_font_description(layout_, f.desc);
    pango_layout_set_text(layout_, text.data(), static_cast<int>(text.size()));
    for (GSList* line = pango_layout_get_lines_readonly(layout_); line; line = line->next)
      for (GSList* l = static_cast<PangoLayoutLine*>(line->data)->runs; l; l = l->next) {
        const auto* run = static_cast<PangoGlyphItem*>(l->data);
        append(*run->item, *run->glyphs, out);
      }
    PangoRectangle logical;
    pango_layout_get_extents(layout_, nullptr, &logical);
    out.width = static_cast<double>(logical.width) / PANGO_SCALE;
  }

  // Appends an item's glyphs to the run; gives their advances' sum in Pango units.
  long append(const PangoItem& item, const PangoGlyphString& glyphs, GlyphRun& out) {
    const FontFace* face = faceOf(item.analysis.font);
    std::uint16_t faceIndex = 0;
    while (faceIndex < out.faces.size() && out.faces[faceIndex] != face) ++faceIndex;
    if (faceIndex == out.faces.size()) out.faces.push_back(face);
    long total = 0;
    for (int i = 0; i < glyphs.num_glyphs; ++i) {
      const PangoGlyphInfo& g = glyphs.glyphs[i];
      total += g.geometry.width;
      ShapedGlyph s;
      s.glyph = g.glyph == PANGO_GLYPH_EMPTY                  ? kNoGlyph
                : (g.glyph & PANGO_GLYPH_UNKNOWN_FLAG) != 0u ? 0u  // a character no font has: .notdef
                                                             : g.glyph;
      s.cluster = static_cast<std::uint32_t>(item.offset + glyphs.log_clusters[i]);
      s.advance = static_cast<float>(g.geometry.width) / PANGO_SCALE;
      s.xOffset = static_cast<float>(g.geometry.x_offset) / PANGO_SCALE;
      s.yOffset = static_cast<float>(g.geometry.y_offset) / PANGO_SCALE;
      s.face = faceIndex;
      out.glyphs.push_back(s);
    }
    return total;
  }

  PangoFontMap* fontMap_ = nullptr;
  PangoContext* context_ = nullptr;
  PangoAttrList* noAttrs_ = nullptr;
  PangoLayout* layout_ = nullptr;  // for texts with tabs
  PangoGlyphString* glyphs_ = nullptr;
  PangoFontCache descriptions_;
  std::unordered_map<std::string, Font> fonts_;
  Font* current_ = nullptr;
  FontSpec lastFont_;
  std::unordered_map<PangoFont*, const FontFace*> faces_;
  GlyphRun run_;
};

}  // namespace

std::unique_ptr<TextShaper> makeTextShaper() { return std::make_unique<PangoShaper>(); }

}  // namespace ostrel::engine
