#include "engine/PangoFonts.h"
#include "engine/TextMeasure.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <unordered_map>

namespace ostrel::engine {

namespace {

constexpr double kDpi = 96;
constexpr std::size_t kCacheLimit = 200000;  // cached widths before the cache starts over

class PangoMeasurer : public TextMeasurer {
 public:
  PangoMeasurer() {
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
    layout_ = pango_layout_new(context_);
  }

  ~PangoMeasurer() override {
    g_object_unref(layout_);
    g_object_unref(context_);
    g_object_unref(fontMap_);
  }

  double width(std::string_view text, const FontSpec& font) override {
    if (text.empty()) return 0;
    // Texts of one font come in runs (a column of a report), so the last font's tables are kept.
    if (!current_ || !(font == lastFont_)) {
      lastFont_ = font;
      fontKey_ = fontKey(font);
      auto [it, added] = fonts_tables_.try_emplace(fontKey_);
      current_ = &it->second;
      if (added) learnDigits(font, *current_);
    }
    // Numbers and dates are mostly unique per row; when the font does not kern among their
    // characters, their width is the sum of the characters' advances.
    if (current_->digitsAdd && text.size() <= 64 &&
        std::all_of(text.begin(), text.end(), [](char c) { return kDigitSet.find(c) != std::string_view::npos; })) {
      double w = 0;
      for (char c : text) w += current_->advance[static_cast<unsigned char>(c)];
      return w;
    }
    if (auto it = current_->widths.find(text); it != current_->widths.end()) return it->second;
    const double w = measure(text, font);
    if (current_->widths.size() >= kCacheLimit) current_->widths.clear();
    current_->widths.emplace(std::string(text), w);
    return w;
  }

  FontMetrics metrics(const FontSpec& font) override {
    const std::string key = fontKey(font);
    if (auto it = metrics_.find(key); it != metrics_.end()) return it->second;
    PangoFontMetrics* m = pango_context_get_metrics(context_, description(font, key), nullptr);
    FontMetrics result{static_cast<double>(pango_font_metrics_get_ascent(m)) / PANGO_SCALE,
                       static_cast<double>(pango_font_metrics_get_descent(m)) / PANGO_SCALE};
    pango_font_metrics_unref(m);
    metrics_.emplace(key, result);
    return result;
  }

 private:
  PangoFontDescription* description(const FontSpec& f, const std::string& key) { return fonts_.get(f, key); }

  double measure(std::string_view text, const FontSpec& font) {
    pango_layout_set_font_description(layout_, description(font, fontKey_));
    pango_layout_set_text(layout_, text.data(), static_cast<int>(text.size()));
    PangoRectangle logical;
    pango_layout_get_extents(layout_, nullptr, &logical);
    return static_cast<double>(logical.width) / PANGO_SCALE;
  }

  static constexpr std::string_view kDigitSet = "0123456789.,:-/ %";

  struct FontTables;
  // Measures the digit set alone and in every pair, so that sums are used only where they
  // are exact.
  void learnDigits(const FontSpec& font, FontTables& t) {
    for (char c : kDigitSet) t.advance[static_cast<unsigned char>(c)] = measure(std::string_view(&c, 1), font);
    t.digitsAdd = true;
    for (char a : kDigitSet)
      for (char b : kDigitSet) {
        const char pair[2] = {a, b};
        const double sum = t.advance[static_cast<unsigned char>(a)] + t.advance[static_cast<unsigned char>(b)];
        if (std::abs(measure(std::string_view(pair, 2), font) - sum) > 0.001) t.digitsAdd = false;
      }
  }

  PangoFontMap* fontMap_ = nullptr;
  PangoContext* context_ = nullptr;
  PangoLayout* layout_ = nullptr;
  PangoFontCache fonts_;
  // Widths by font, then by text; looked up by string_view without copying the text.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  struct FontTables {
    std::unordered_map<std::string, double, TextHash, std::equal_to<>> widths;
    double advance[256] = {};  // of the digit set's characters, in pixels
    bool digitsAdd = false;    // texts of the digit set measure as the sum of their advances
  };
  std::unordered_map<std::string, FontTables> fonts_tables_;
  FontTables* current_ = nullptr;
  FontSpec lastFont_;
  std::string fontKey_;
  std::unordered_map<std::string, FontMetrics> metrics_;
};

}  // namespace

std::unique_ptr<TextMeasurer> makePangoMeasurer() { return std::make_unique<PangoMeasurer>(); }

}  // namespace ostrel::engine
