#include "engine/TextShaper.h"

#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <set>
#include <string>
#include <vector>

namespace ostrel::engine {
namespace {

FontSpec spec(const char* family, double sizePt = 10, bool bold = false, bool italic = false) {
  FontSpec f;
  f.family = family;
  f.sizePt = sizePt;
  f.bold = bold;
  f.italic = italic;
  return f;
}

// A PangoLayout of the text with the settings layout has always measured with: what widths
// must stay equal to, so that nothing on a page moves.
class LayoutOracle {
 public:
  LayoutOracle() {
    map_ = pango_cairo_font_map_new();
    pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(map_), 96);
    context_ = pango_font_map_create_context(map_);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(context_, options);
    cairo_font_options_destroy(options);
    layout_ = pango_layout_new(context_);
  }
  ~LayoutOracle() {
    g_object_unref(layout_);
    g_object_unref(context_);
    g_object_unref(map_);
  }
  LayoutOracle(const LayoutOracle&) = delete;
  LayoutOracle& operator=(const LayoutOracle&) = delete;

  double width(const std::string& text, const FontSpec& f) {
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family(d, f.family.c_str());
    pango_font_description_set_size(d, static_cast<int>(f.sizePt * PANGO_SCALE));
    pango_font_description_set_weight(d, f.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(d, f.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    pango_layout_set_font_description(layout_, d);
    pango_font_description_free(d);
    pango_layout_set_text(layout_, text.data(), static_cast<int>(text.size()));
    PangoRectangle logical;
    pango_layout_get_extents(layout_, nullptr, &logical);
    return static_cast<double>(logical.width) / PANGO_SCALE;
  }

 private:
  PangoFontMap* map_ = nullptr;
  PangoContext* context_ = nullptr;
  PangoLayout* layout_ = nullptr;
};

const char* const kScripts[] = {
    "Hello, world",
    "Счёт-фактура № 1274 от 12.03.2024",  // Cyrillic with digits and signs
    "AV To Ty WAVE Yo",                     // kerning pairs
    "0123456789 1 234 567,89",
    "fi ffl office waffle",  // ligature candidates
    "e\xCC\x81 a\xCC\x8A\xCC\x81 n\xCC\x83",  // combining marks
    "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 123",  // Arabic, right to left
    "\xE4\xB8\xAD\xE6\x96\x87 text",                  // CJK: a fallback font, if any
    "ok \xF0\x9F\x98\x80 ok",                          // an emoji
    "Mixed Latin и кириллица",
    "tab\there",
    "two\nlines",
    "(скобки) [brackets] «кавычки» \xE2\x80\x94 dash\xE2\x80\xA6",
};

TEST(TextShaper, WidthsAreThoseOfAPangoLayout) {
  auto shaper = makeTextShaper();
  LayoutOracle oracle;
  for (const FontSpec& font : {spec("DejaVu Sans", 7), spec("Liberation Sans", 9, true, true), spec("Liberation Serif", 12),
                               spec("Arial", 10, true), spec("Courier New", 8)})
    for (const char* text : kScripts) {
      const double expected = oracle.width(text, font);
      EXPECT_EQ(shaper->width(text, font), expected) << font.family << ": " << text;
      const GlyphRun& run = shaper->shape(text, font);
      EXPECT_EQ(run.width, expected) << font.family << ": " << text;
      if (std::string_view(text).find('\n') != std::string_view::npos) continue;
      double sum = 0;
      for (const ShapedGlyph& g : run.glyphs) sum += g.advance;
      EXPECT_NEAR(sum, expected, 1e-3) << font.family << ": " << text;
    }
}

TEST(TextShaper, RunsNameGlyphsClustersAndFaces) {
  auto shaper = makeTextShaper();
  const FontSpec font = spec("DejaVu Sans", 10);
  {
    // One glyph per character of a simple text; clusters are byte offsets.
    const std::string text = "Ab Жж";
    const GlyphRun& run = shaper->shape(text, font);
    ASSERT_EQ(run.glyphs.size(), 5u);
    const std::vector<std::uint32_t> clusters = {0, 1, 2, 3, 5};
    for (std::size_t i = 0; i < clusters.size(); ++i) EXPECT_EQ(run.glyphs[i].cluster, clusters[i]) << i;
    ASSERT_EQ(run.faces.size(), 1u);
    const FontFace& face = *run.faces[0];
    EXPECT_NE(face.file.find("DejaVuSans"), std::string::npos) << face.file;
    EXPECT_EQ(face.postscriptName, "DejaVuSans");
    EXPECT_FALSE(face.syntheticBold);
    EXPECT_FALSE(face.syntheticItalic);
    // The glyph ids are the face's own.
    hb_font_t* hb = hb_font_create(face.hb);
    hb_codepoint_t a = 0;
    ASSERT_TRUE(hb_font_get_nominal_glyph(hb, 'A', &a));
    EXPECT_EQ(run.glyphs[0].glyph, a);
    hb_font_destroy(hb);
    for (const ShapedGlyph& g : run.glyphs) EXPECT_GT(g.advance, 0);
  }
  {
    // Right to left: glyphs in visual order, so the text's first character comes last.
    const GlyphRun& run = shaper->shape("\xD9\x85\xD8\xB1", font);
    ASSERT_FALSE(run.glyphs.empty());
    EXPECT_EQ(run.glyphs.back().cluster, 0u);
  }
  {
    // Faces are shared between shapers and between fonts that resolve to the same file.
    auto other = makeTextShaper();
    const FontFace* mine = shaper->shape("x", font).faces.at(0);
    EXPECT_EQ(other->shape("y", spec("DejaVu Sans", 20)).faces.at(0), mine);
  }
  EXPECT_TRUE(shaper->shape("", font).glyphs.empty());
  EXPECT_EQ(shaper->shape("", font).width, 0);
}

TEST(TextShaper, FacesKnowTheirStyles) {
  auto shaper = makeTextShaper();
  const FontFace& boldItalic = *shaper->shape("x", spec("Liberation Sans", 10, true, true)).faces.at(0);
  EXPECT_EQ(boldItalic.postscriptName, "LiberationSans-BoldItalic");
  EXPECT_FALSE(boldItalic.syntheticBold);
  EXPECT_FALSE(boldItalic.syntheticItalic);
  // A family with a regular face only: fontconfig emboldens and slants it, and says so.
  const FontFace& synthetic = *shaper->shape("x", spec("DejaVu Math TeX Gyre", 10, true, true)).faces.at(0);
  EXPECT_NE(synthetic.file.find("DejaVuMathTeXGyre"), std::string::npos) << synthetic.file;
  EXPECT_TRUE(synthetic.syntheticBold);
  EXPECT_TRUE(synthetic.syntheticItalic);
  const FontFace& regular = *shaper->shape("x", spec("DejaVu Math TeX Gyre", 10)).faces.at(0);
  EXPECT_NE(&regular, &synthetic);
  EXPECT_EQ(regular.file, synthetic.file);
  EXPECT_FALSE(regular.syntheticBold || regular.syntheticItalic);
}

}  // namespace
}  // namespace ostrel::engine
