#include "engine/TextShaper.h"

#include <gtest/gtest.h>
#include <pango/pangocairo.h>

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
    set(text, f);
    PangoRectangle logical;
    pango_layout_get_extents(layout_, nullptr, &logical);
    return static_cast<double>(logical.width) / PANGO_SCALE;
  }

  // The glyph ids and advances (Pango units) of a one-line text, in visual order.
  std::vector<std::pair<std::uint32_t, int>> glyphs(const std::string& text, const FontSpec& f) {
    set(text, f);
    std::vector<std::pair<std::uint32_t, int>> out;
    for (GSList* l = pango_layout_get_line_readonly(layout_, 0)->runs; l; l = l->next) {
      const auto* run = static_cast<PangoGlyphItem*>(l->data);
      for (int i = 0; i < run->glyphs->num_glyphs; ++i)
        out.emplace_back(run->glyphs->glyphs[i].glyph, run->glyphs->glyphs[i].geometry.width);
    }
    return out;
  }

 private:
  void set(const std::string& text, const FontSpec& f) {
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family(d, f.family.c_str());
    pango_font_description_set_size(d, static_cast<int>(f.sizePt * PANGO_SCALE));
    pango_font_description_set_weight(d, f.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(d, f.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    pango_layout_set_font_description(layout_, d);
    pango_font_description_free(d);
    pango_layout_set_text(layout_, text.data(), static_cast<int>(text.size()));
  }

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

// Texts as reports hold them: names, goods, notes, numbers, dates, in Latin and Cyrillic; most
// are served from the fonts' tables, and must come out as full shaping gives them.
const char* const kReportTexts[] = {
    "Acme 32 Ltd", "Bracket L", "Filter cartridge", "Drill bit 6mm", "Packing keep", "Заказ срочно пятницы",
    "Кран шаровой", "Документы упаковка", "2024-01-05", "14 387,40", "330748.6", "1 234 567.89", "-0,5", "100%",
    "Page 12 of 167", "Итого по группе:", "Всего", "ООО «Ромашка»", "AVAST To Ty Yo LT P. F, W. r. y,",
    "Wavy VAT Tax", "ГОСТ Р 7.0.97—2016", "Г. Ъ. Уу ТЬ", "ЁЖИК в тумане", "e-mail: sales@example.com",
    "Grand total: 1 000 000,00 ₽", "№ 15/2024", "(в т.ч. НДС 20%)", "... and “quoted” text",
    "It’s 5 o’clock — isn’t it?", "fjord office affluent", "Ǆemal Ǉubljana", "Ελληνικά ΑΥΤΟ",
    // Scripts mixed in one text, brackets that take their partner's script, ligatures in them.
    "Болт М8x40", "Лампа LED 10 Вт", "Кабель ВВГ 3x2,5", "Ltd (Иван)", "(Иван) Ltd", "Order confirm",
    "Duff Brew GmbH", "confirm (подтв.) flow", "«Ромашка» Office Ω-fi", "1,234.50 Ж", "Ж 1,234.50",
    // Ligatures at the ends, side by side and next to kerning pairs, in texts of one script.
    "fi", "ffi ffl", "Office fi", "fluffiffl AVfiTo", "confirm, fragile: confirm", "Ta fiord To Yfi",
};

TEST(TextShaper, TablesGiveWhatShapingGives) {
  LayoutOracle oracle;
  for (const FontSpec& font : {spec("DejaVu Sans", 7), spec("DejaVu Sans", 7, true), spec("Liberation Sans", 9, true, true),
                               spec("Liberation Serif", 12), spec("Times New Roman", 10, false, true), spec("Courier New", 8)}) {
    // A shaper of its own per font, so that the tables are learned from these texts alone.
    auto shaper = makeTextShaper();
    for (int pass = 0; pass < 4; ++pass)  // learning, learned, kept as recurring, found kept
      for (const char* text : kReportTexts) {
        const auto expected = oracle.glyphs(text, font);
        const GlyphRun& run = shaper->shape(text, font);
        ASSERT_EQ(run.glyphs.size(), expected.size()) << font.family << ": " << text;
        for (std::size_t i = 0; i < expected.size(); ++i) {
          EXPECT_EQ(run.glyphs[i].glyph, expected[i].first) << font.family << ": " << text << " #" << i;
          EXPECT_EQ(run.glyphs[i].advance, static_cast<float>(expected[i].second) / PANGO_SCALE)
              << font.family << ": " << text << " #" << i;
        }
        EXPECT_EQ(shaper->width(text, font), oracle.width(text, font)) << font.family << ": " << text;
      }
  }
}

// Recurring texts are kept by their bytes: texts alike but for one byte anywhere, or their
// length, each keep their own width.
TEST(TextShaper, RecurringTextsKeepTheirOwnWidths) {
  const char* const texts[] = {
      "Total for Acme 12 Ltd and more.",   // 31 bytes
      "Total for Acme 12 Ltd and more.W",  // 32: the longest kept
      "Total for Acme 12 Ltd and more.i",
      "Total for Acme 12 Ltd and more.WW",  // 33: never kept
      "Wotal for Acme 12 Ltd and more.W",
      "АО Альтаир 88", "АО Альтаир 89", "АО Альтаир 8", "1.00", "11.00", "1.0", "W", "i",
  };
  LayoutOracle oracle;
  const FontSpec font = spec("DejaVu Sans", 7);
  auto shaper = makeTextShaper();
  for (int pass = 0; pass < 4; ++pass)
    for (const char* text : texts) EXPECT_EQ(shaper->width(text, font), oracle.width(text, font)) << pass << ": " << text;
  // More texts of one length and prefix than the shaper keeps, so that they meet in its slots;
  // "W" and "i" give each a width of its own.
  for (int pass = 0; pass < 3; ++pass)
    for (unsigned n = 0; n < 4096; n += pass == 0 ? 1 : 7) {
      std::string text = "Acme Ltd ";
      for (int bit = 0; bit < 12; ++bit) text += (n >> bit & 1) ? 'W' : 'i';
      const double expected = oracle.width(text, font);
      ASSERT_EQ(shaper->width(text, font), expected) << text;
      ASSERT_EQ(shaper->width(text, font), expected) << text;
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

namespace ostrel::engine {
namespace {

// Word wrapping as it was before paragraphs were measured once: every candidate line measured
// alone through a PangoLayout. The lines must stay exactly these.
std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::size_t utf8Length(unsigned char lead) { return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1; }

std::vector<std::string> wrapOneByOne(std::string_view paragraph, const FontSpec& font, double maxWidth,
                                      LayoutOracle& o) {
  const auto fits = [&](std::string_view s) { return o.width(std::string(trimBlanks(s)), font) <= maxWidth; };
  std::vector<std::string> out;
  if (fits(paragraph)) return {std::string(trimBlanks(paragraph))};
  std::vector<std::string_view> runs;
  std::size_t start = 0, i = 0;
  while (i < paragraph.size()) {
    const char c = paragraph[i];
    if (c == ' ' || c == '\t' || c == '-') {
      while (i < paragraph.size() && (paragraph[i] == ' ' || paragraph[i] == '\t' || (c == '-' && paragraph[i] == '-')))
        ++i;
      runs.push_back(paragraph.substr(start, i - start));
      start = i;
    } else {
      i += utf8Length(static_cast<unsigned char>(c));
    }
  }
  if (start < paragraph.size()) runs.push_back(paragraph.substr(start));
  std::string line;
  for (std::string_view run : runs) {
    if (fits(line + std::string(run))) {
      line += run;
      continue;
    }
    if (!line.empty()) out.emplace_back(trimBlanks(line));
    line.clear();
    if (fits(run)) {
      line = run;
      continue;
    }
    std::size_t k = 0;
    while (k < run.size()) {
      std::size_t end = k + utf8Length(static_cast<unsigned char>(run[k]));
      while (end < run.size()) {
        const std::size_t next = end + utf8Length(static_cast<unsigned char>(run[end]));
        if (!fits(run.substr(k, next - k))) break;
        end = next;
      }
      if (end < run.size()) out.emplace_back(trimBlanks(run.substr(k, end - k)));
      else line = run.substr(k, end - k);
      k = end;
    }
  }
  out.emplace_back(trimBlanks(line));
  return out;
}

TEST(TextShaper, WrappedLinesAreThoseOfMeasuringEachCandidate) {
  const char* const texts[] = {
      "Заказ срочно пятницы, документы упаковка и доставка до склада покупателя",
      "Packing keep dry; deliver to the back door before 10:00 on Friday",
      "AVAST Tyvek To WAVE Yo-yo LT-AV To. Ty, Wa",  // kerning pairs around the breaks
      "1 234 567,89 - 2 345 678,90 - 3 456 789,01 --- 4 567 890,12",  // common characters only
      "Счёт-фактура №1274 от 12.03.2024 (в т.ч. НДС 20% - 1 234,56)",
      "Supercalifragilisticexpialidocious antidisestablishmentarianism",  // words wider than a line
      "Смешанный text с words на двух языках",  // mixed scripts: measured piece by piece
      "tabs\tbetween\twords   and   blanks   ",
      "مرحبا بالعالم and more words here",
  };
  LayoutOracle oracle;
  auto shaper = makeTextShaper();
  for (const FontSpec& font : {spec("DejaVu Sans", 7), spec("Liberation Sans", 10, true), spec("Times New Roman", 11, false, true)})
    for (const char* text : texts)
      for (double width : {8.0, 30.0, 45.5, 60.0, 97.0, 150.0, 400.0})
        EXPECT_EQ(breakLines(text, font, width, true, *shaper), wrapOneByOne(text, font, width, oracle))
            << font.family << " " << width << ": " << text;
}

// Wrapped lines carry the width they were measured at where the measuring gave it whole; each
// is the width the line measures at alone, so placing them needs no second measuring.
TEST(TextShaper, WrappedLinesKeepTheirMeasuredWidths) {
  const char* const texts[] = {
      "Заказ срочно пятницы, документы упаковка и доставка до склада покупателя",
      "AVAST Tyvek To WAVE Yo-yo LT-AV To. Ty, Wa",
      "1 234 567,89 - 2 345 678,90 - 3 456 789,01",
      "Supercalifragilisticexpialidocious antidisestablishmentarianism",
      "Смешанный text с words на двух языках",
      "confirm office fi waffle",  // ligatures: measured line by line
  };
  LayoutOracle oracle;
  auto shaper = makeTextShaper();
  std::size_t carried = 0;
  for (const FontSpec& font : {spec("DejaVu Sans", 7), spec("Liberation Sans", 10, true)})
    for (int pass = 0; pass < 2; ++pass)  // learning, then learned
      for (const char* text : texts)
        for (double width : {8.0, 45.5, 97.0}) {
          std::vector<TextLine> lines;
          appendLines(std::string_view(text), font, width, true, *shaper, lines);
          for (const TextLine& line : lines) {
            if (line.width < 0) continue;
            ++carried;
            EXPECT_EQ(line.width, oracle.width(line.text, font)) << font.family << " " << width << ": " << line.text;
          }
        }
  EXPECT_GT(carried, 100u);
}

// The advances of a text from the learned tables are those of a shaper learning the text, and
// pieces measured from them are the pieces' widths; texts the tables do not serve get none.
TEST(TextShaper, LearnedAdvancesAreThoseOfLearning) {
  enum Served { Yes, No, FontDecides };  // whether pieces measure from the advances at all
  struct Case {
    const char* text;
    Served served;
  };
  const std::string longWord(300, 'w');  // longer than the learned tables take
  const Case cases[] = {
      {"Packing keep dry", Yes},
      {"Заказ срочно пятницы", Yes},
      {"AVAST Ty To Wa LT Yo", Yes},  // kerning pairs
      {"  spaces  between   words  ", Yes},
      {"1,234.50 - 17.03.2024", Yes},  // common characters only
      {"Supercalifragilisticexpialidocious", Yes},
      {longWord.c_str(), Yes},
      {"Смешанный text", No},               // two scripts: Pango shapes them apart
      {"e\xCC\x81 n\xCC\x83", No},        // combining marks
      {"confirm office", FontDecides},      // ligatures, where the font has them
      {"\xE2\x84\x96 15 \xE2\x80\x94 ok", Yes},  // characters above the learned range
  };
  LayoutOracle oracle;
  for (const FontSpec& font : {spec("DejaVu Sans", 7), spec("Liberation Serif", 12, false, true)})
    for (const Case& c : cases) {
      const std::string_view text = c.text;
      auto shaper = makeTextShaper();
      TextAdvances learning, learned;
      const bool first = shaper->advances(text, font, learning);
      const bool second = shaper->advances(text, font, learned);
      if (c.served != FontDecides) {
        ASSERT_EQ(first, c.served == Yes) << font.family << ": " << text;
      }
      ASSERT_EQ(second, first) << font.family << ": " << text;
      if (!first) continue;
      EXPECT_EQ(learned.common, learning.common) << text;
      EXPECT_EQ(learned.advance, learning.advance) << text;
      EXPECT_EQ(learned.adjust, learning.adjust) << text;
      EXPECT_EQ(learned.scripted, learning.scripted) << text;
      std::vector<std::size_t> starts;
      for (std::size_t i = 0; i < text.size(); i += utf8Length(static_cast<unsigned char>(text[i]))) starts.push_back(i);
      starts.push_back(text.size());
      for (std::size_t i : starts) EXPECT_EQ(learned.charAt[i], learning.charAt[i]) << text << " @" << i;
      // Every piece that the advances cover measures as the piece alone.
      const std::size_t step = starts.size() > 40 ? 37 : 1;
      for (std::size_t a = 0; a < starts.size(); a += step)
        for (std::size_t b = a + 1; b < starts.size(); b += step) {
          const std::size_t from = starts[a], to = starts[b];
          if (!learned.covers(from, to)) continue;
          const std::string piece(text.substr(from, to - from));
          EXPECT_EQ(learned.width(from, to), oracle.width(piece, font)) << font.family << ": [" << piece << "]";
        }
    }
}

// Shapers lent out at once are distinct; one given back is lent again with what it learned, and
// shapes as a fresh one does.
TEST(TextShaper, PooledShapersAreReusedNotShared) {
  FontSpec font;
  font.family = "DejaVu Sans";
  font.sizePt = 7;
  const std::string text = "Итого: 1,234.50 AV";
  const double fresh = makeTextShaper()->width(text, font);
  TextShaper* first = nullptr;
  {
    PooledShaper a = borrowTextShaper();
    PooledShaper b = borrowTextShaper();
    ASSERT_NE(a.get(), b.get());
    first = a.get();
    EXPECT_EQ(a->width(text, font), fresh);
  }
  PooledShaper again = borrowTextShaper();
  PooledShaper other = borrowTextShaper();
  EXPECT_TRUE(again.get() == first || other.get() == first) << "a shaper given back is lent again";
  EXPECT_EQ(again->width(text, font), fresh);
  EXPECT_EQ(other->width(text, font), fresh);
}

}  // namespace
}  // namespace ostrel::engine
