#include "engine/TextShaper.h"

#include "engine/FontFaces.h"
#include "engine/FontNames.h"
#include "engine/PangoFonts.h"
#include "engine/RecurringWidths.h"
#include "platform/Text.h"

#include <pango/pangocairo.h>

#include <bit>
#include <climits>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>

namespace ostrel::engine {

namespace {

constexpr double kDpi = 96;
constexpr std::size_t kWidthCacheLimit = 200000;  // cached widths of a font before the cache starts over
constexpr std::size_t kRunCacheLimit = 20000;     // cached runs of a font before the cache starts over

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Characters that may be served from a font's tables: letters, digits and signs of scripts
// that shape one glyph per character. Marks, controls and format characters never are.
bool simpleRange(char32_t c) {
  return (c >= 0x20 && c < 0x7F) || (c >= 0xA0 && c < 0x250 && c != 0xAD) || (c >= 0x370 && c < 0x530) ||
         (c >= 0x2010 && c <= 0x2027) || (c >= 0x2030 && c <= 0x205E) || (c >= 0x20A0 && c <= 0x20C0) || c == 0x2116 ||
         c == 0x2122;
}

bool singleGlyphType(char32_t c) {
  switch (g_unichar_type(c)) {
    case G_UNICODE_CONTROL:
    case G_UNICODE_FORMAT:
    case G_UNICODE_UNASSIGNED:
    case G_UNICODE_PRIVATE_USE:
    case G_UNICODE_SURROGATE:
    case G_UNICODE_SPACING_MARK:
    case G_UNICODE_ENCLOSING_MARK:
    case G_UNICODE_NON_SPACING_MARK:
      return false;
    default:
      return true;
  }
}

constexpr std::int32_t kNoPair = INT32_MIN;  // a pair that ligates, substitutes or moves its second glyph
constexpr std::int32_t kUnlearned = INT32_MAX;
constexpr char32_t kLow = 0x530;             // characters below have their entries in an array
constexpr std::uint16_t kDense = 256;        // characters per font and script with pairs in a square table

// Scripts of the characters below kLow, looked up once.
const std::vector<GUnicodeScript> kLowScripts = [] {
  std::vector<GUnicodeScript> t(kLow);
  for (char32_t k = 0; k < kLow; ++k) t[k] = g_unichar_get_script(k);
  return t;
}();

GUnicodeScript lowScript(char32_t c) { return kLowScripts[c]; }

// What a character below kLow is to texts measured from learned tables alone: never served
// (0), common, or of a script that shapes one glyph per character.
enum LowClass : std::uint8_t { kNotServed, kCommonChar, kLatinChar, kCyrillicChar, kGreekChar };
const std::vector<std::uint8_t> kLowClasses = [] {
  std::vector<std::uint8_t> t(kLow, kNotServed);
  for (char32_t c = 0; c < kLow; ++c) {
    if (!simpleRange(c)) continue;
    switch (kLowScripts[c]) {
      case G_UNICODE_SCRIPT_COMMON: t[c] = kCommonChar; break;
      case G_UNICODE_SCRIPT_LATIN: t[c] = kLatinChar; break;
      case G_UNICODE_SCRIPT_CYRILLIC: t[c] = kCyrillicChar; break;
      case G_UNICODE_SCRIPT_GREEK: t[c] = kGreekChar; break;
      default: break;
    }
  }
  return t;
}();

GUnicodeScript scriptOfClass(std::uint8_t c) {
  switch (c) {
    case kLatinChar: return G_UNICODE_SCRIPT_LATIN;
    case kCyrillicChar: return G_UNICODE_SCRIPT_CYRILLIC;
    case kGreekChar: return G_UNICODE_SCRIPT_GREEK;
    default: return G_UNICODE_SCRIPT_COMMON;
  }
}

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
    for (auto& [key, font] : fonts_)
      for (auto& t : font.tables) g_object_unref(t->analysis.font);
    for (auto& [font, face] : faces_) g_object_unref(font);
    if (layout_) g_object_unref(layout_);
    pango_glyph_string_free(glyphs_);
    pango_attr_list_unref(noAttrs_);
    g_object_unref(context_);
    g_object_unref(fontMap_);
  }

  const GlyphRun& shape(std::string_view text, const FontSpec& font) override {
    Font& f = select(font);
    run_.glyphs.clear();
    run_.faces.clear();
    if (Tables* t = simple(text, f)) {
      run_.faces.push_back(t->face);
      std::int64_t total = 0;
      for (std::size_t i = 0; i < chars_.size(); ++i) {
        const std::int32_t w = advanceAt(*t, i);
        total += w;
        ShapedGlyph g;
        g.glyph = entries_[i]->glyph;
        g.cluster = offsets_[i];
        g.advance = static_cast<float>(w) / PANGO_SCALE;
        run_.glyphs.push_back(g);
      }
      run_.width = static_cast<double>(total) / PANGO_SCALE;
      return run_;
    }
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
    RecurringWidths::Key key;
    const bool keyed = RecurringWidths::makeKey(text, key);
    if (keyed)
      if (const std::int64_t* known = f.recurring.find(key)) return static_cast<double>(*known) / PANGO_SCALE;
    if (std::int64_t total = 0; learnedWidth(text, f, total)) {
      if (keyed) f.recurring.remember(key, total);
      return static_cast<double>(total) / PANGO_SCALE;
    }
    // Only texts that simple() turns away are kept here, so asking first spares decoding them
    // again every time (texts of mixed scripts, ligatures).
    if (auto it = f.widths.find(text); it != f.widths.end()) return it->second;
    if (Tables* t = simple(text, f)) {
      std::int64_t total = 0;
      for (std::size_t i = 0; i < chars_.size(); ++i) total += advanceAt(*t, i);
      return static_cast<double>(total) / PANGO_SCALE;
    }
    double w = 0;
    if (std::int64_t total = 0; itemWidths(text, f, total)) {
      w = static_cast<double>(total) / PANGO_SCALE;
    } else {
      run_.glyphs.clear();
      run_.faces.clear();
      shapeFull(text, f, run_);
      w = run_.width;
    }
    if (f.widths.size() >= kWidthCacheLimit) f.widths.clear();
    f.widths.emplace(std::string(text), w);
    return w;
  }

  bool advances(std::string_view text, const FontSpec& font, TextAdvances& out) override {
    Font& f = select(font);
    if (learnedAdvances(text, f, out)) return true;
    Tables* t = simple(text, f);
    if (!t) return false;
    out.scale = PANGO_SCALE;
    out.charAt.assign(text.size() + 1, 0);
    out.advance.assign(chars_.size() + 1, 0);
    out.adjust.assign(chars_.size() + 1, 0);
    out.scripted.assign(chars_.size() + 1, 0);
    out.common = t->script == G_UNICODE_SCRIPT_COMMON;
    for (std::size_t i = 0; i < chars_.size(); ++i) {
      out.charAt[offsets_[i]] = static_cast<std::uint32_t>(i);
      out.advance[i + 1] = out.advance[i] + entries_[i]->width;
      out.adjust[i + 1] = out.adjust[i] + (i > 0 ? pairs_[i - 1] : 0);
      const GUnicodeScript script = chars_[i] < kLow ? lowScript(chars_[i]) : g_unichar_get_script(chars_[i]);
      out.scripted[i + 1] = out.scripted[i] + (script == t->script ? 1 : 0);
    }
    out.charAt[text.size()] = static_cast<std::uint32_t>(chars_.size());
    return true;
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
  // What shaping a character alone gave, when it is one glyph of the primary font.
  struct CharEntry {
    std::uint32_t glyph = 0;
    std::int32_t width = 0;    // Pango units
    std::uint16_t dense = kDense;  // its row and column in the dense pair table; kDense when none (or not simple)
    enum : std::uint8_t { Unknown, Simple, Complex } state = Unknown;
  };
  // The tables of one font for texts of one script (or of none but common characters): Pango
  // gives such a text one item, shaped with this analysis.
  struct Tables {
    GUnicodeScript script = G_UNICODE_SCRIPT_COMMON;
    PangoAnalysis analysis{};  // its font referenced
    const FontFace* face = nullptr;
    std::vector<CharEntry> low = std::vector<CharEntry>(kLow);
    std::unordered_map<char32_t, CharEntry> high;
    // Adjustments of the first glyph's advance, or kNoPair: the first kDense simple characters
    // seen in a square table (kUnlearned until learned), the rest by hash.
    std::vector<std::int32_t> densePairs = std::vector<std::int32_t>(kDense * kDense, kUnlearned);
    std::uint16_t denseCount = 0;
    std::unordered_map<std::uint64_t, std::int32_t> pairs;
    // Widths of pieces of text that hold a ligature, shaped alone (pieceWidths).
    std::unordered_map<std::string, std::int64_t, TextHash, std::equal_to<>> pieces;
  };
  struct Font {
    PangoFontDescription* desc = nullptr;  // owned by descriptions_
    std::optional<FontMetrics> metrics;
    std::vector<std::unique_ptr<Tables>> tables;
    const Tables* byClass[kGreekChar + 1] = {};  // the tables of each LowClass's script, once made
    std::unordered_map<std::string, double, TextHash, std::equal_to<>> widths;
    RecurringWidths recurring;  // of texts learnedWidth() measured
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

  // The glyph i of the simple text last decoded: its own advance and its pair's adjustment.
  std::int32_t advanceAt(const Tables&, std::size_t i) const {
    return entries_[i]->width + (i + 1 < chars_.size() ? pairs_[i] : 0);
  }

  // The width of a short text whose characters and pairs are all simple and learned already,
  // from its tables alone; false sends it the long way, which learns.
  bool learnedWidth(std::string_view text, Font& f, std::int64_t& total) {
    LearnedText learned;
    if (!decodeLearned(text, f, learned)) return false;
    const CharEntry* low = learned.tables->low.data();
    const std::int32_t* pairs = learned.tables->densePairs.data();
    std::int64_t sum = 0;
    std::size_t previous = 0;
    for (std::size_t k = 0; k < learned.count; ++k) {
      const CharEntry& e = low[learned.chars[k]];
      if (e.dense >= kDense) return false;  // not simple, or past the dense table
      sum += e.width;
      if (k > 0) {
        const std::int32_t adjust = pairs[previous * kDense + e.dense];
        if (!usablePair(adjust)) return false;
        sum += adjust;
      }
      previous = e.dense;
    }
    total = sum;
    return true;
  }

  // advances() of a text that learnedWidth() serves, from the same tables. Only the entries of
  // charAt at character starts are written: pieces begin and end there.
  bool learnedAdvances(std::string_view text, Font& f, TextAdvances& out) {
    LearnedText learned;
    if (!decodeLearned(text, f, learned)) return false;
    const Tables& t = *learned.tables;
    const std::size_t n = learned.count;
    out.scale = PANGO_SCALE;
    out.common = t.script == G_UNICODE_SCRIPT_COMMON;
    out.charAt.resize(text.size() + 1);
    out.advance.resize(n + 1);
    out.adjust.resize(n + 1);
    out.scripted.resize(n + 1);
    out.advance[0] = out.adjust[0] = out.adjust[n > 0 ? 1 : 0] = 0;
    out.scripted[0] = 0;
    std::size_t offset = 0, previous = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const std::uint16_t c = learned.chars[k];
      const CharEntry& e = t.low[c];
      if (e.dense >= kDense) return false;
      out.charAt[offset] = static_cast<std::uint32_t>(k);
      offset += c < 0x80 ? 1 : 2;
      out.advance[k + 1] = out.advance[k] + e.width;
      if (k > 0) {
        const std::int32_t adjust = t.densePairs[previous * kDense + e.dense];
        if (!usablePair(adjust)) return false;
        out.adjust[k + 1] = out.adjust[k] + adjust;
      }
      out.scripted[k + 1] = out.scripted[k] + (lowScript(c) == t.script ? 1 : 0);
      previous = e.dense;
    }
    out.charAt[text.size()] = static_cast<std::uint32_t>(n);
    return true;
  }

  // A text of at most kLearnedMax bytes decoded for the learned tables: its characters (all
  // below kLow) and the tables of its script. False when some character is never served
  // from tables, the text mixes scripts, or its script has no tables yet.
  static constexpr std::size_t kLearnedMax = 256;  // bytes: a note of 85 Cyrillic letters takes 170
  struct LearnedText {
    const Tables* tables = nullptr;
    std::uint8_t script = kCommonChar;  // a LowClass
    std::size_t count = 0;
    std::uint16_t chars[kLearnedMax];
  };
  static bool decodeLearned(std::string_view text, const Font& f, LearnedText& out) {
    if (text.size() > kLearnedMax) return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    const std::uint8_t* classes = kLowClasses.data();
    unsigned seen = 0;  // a bit per LowClass met: no branch per character on its class
    std::size_t n = 0;
    for (std::size_t i = 0; i < size; ++n) {
      unsigned c = bytes[i];
      if (c < 0x80) {
        ++i;
      } else {
        if (c < 0xC2 || c > 0xDF || i + 1 >= size) return false;  // only two-byte characters below kLow
        const unsigned next = bytes[i + 1];
        if ((next & 0xC0) != 0x80) return false;
        c = (c & 0x1F) << 6 | (next & 0x3F);
        i += 2;
        if (c >= kLow) return false;
      }
      seen |= 1u << classes[c];
      out.chars[n] = static_cast<std::uint16_t>(c);
    }
    if (seen & (1u << kNotServed)) return false;
    const unsigned scripts = seen >> kLatinChar;  // a bit per script met
    if (scripts & (scripts - 1)) return false;   // more than one: Pango shapes each apart
    const auto script = static_cast<std::uint8_t>(scripts ? kLatinChar + std::countr_zero(scripts) : kCommonChar);
    out.tables = f.byClass[script];
    out.script = script;
    out.count = n;
    return out.tables != nullptr;
  }

  // Neither unlearned nor a pair that must be shaped.
  static bool usablePair(std::int32_t adjust) {
    return static_cast<std::uint32_t>(adjust) + 0x80000001u >= 2u;  // kUnlearned wraps to 0, kNoPair to 1
  }

  // The tables that serve the text when all of its characters and pairs are simple (decoded
  // into chars_, offsets_, entries_ and pairs_), or null: then it is shaped in full.
  Tables* simple(std::string_view text, Font& f) {
    chars_.clear();
    offsets_.clear();
    GUnicodeScript script = G_UNICODE_SCRIPT_COMMON;
    for (std::size_t i = 0; i < text.size();) {
      char32_t c = static_cast<unsigned char>(text[i]);
      std::size_t n = 1;
      if (c >= 0x80) {
        const gunichar u = g_utf8_get_char_validated(text.data() + i, static_cast<gssize>(text.size() - i));
        if (u >= 0x110000) return nullptr;  // invalid or cut short
        c = u;
        n = static_cast<std::size_t>(g_utf8_skip[static_cast<unsigned char>(text[i])]);
      }
      if (!simpleRange(c)) return nullptr;
      {
        const GUnicodeScript s = c < kLow ? lowScript(c) : g_unichar_get_script(c);
        if (s != G_UNICODE_SCRIPT_COMMON) {
          if (s != G_UNICODE_SCRIPT_LATIN && s != G_UNICODE_SCRIPT_CYRILLIC && s != G_UNICODE_SCRIPT_GREEK) return nullptr;
          if (script != G_UNICODE_SCRIPT_COMMON && s != script) return nullptr;  // Pango shapes each script apart
          script = s;
        }
      }
      chars_.push_back(c);
      offsets_.push_back(static_cast<std::uint32_t>(i));
      i += n;
    }
    if (chars_.empty()) return nullptr;
    Tables* t = tablesFor(f, script, text);
    if (!t) return nullptr;
    entries_.clear();
    pairs_.clear();
    for (char32_t c : chars_) {
      CharEntry& e = entry(*t, c);
      if (e.state != CharEntry::Simple) return nullptr;
      entries_.push_back(&e);
    }
    for (std::size_t i = 0; i + 1 < chars_.size(); ++i) {
      const std::int32_t adjust = pair(*t, i);
      if (adjust == kNoPair) return nullptr;
      pairs_.push_back(adjust);
    }
    return t;
  }

  // The width of a text of simple characters that mixes scripts or forms ligatures, item by
  // item as Pango itemizes it (a run of one script, all in the primary font): an item of
  // learned pairs from the tables, any other shaped with the item's analysis alone, which
  // spares the itemizing. False sends the text to shapeFull().
  bool itemWidths(std::string_view text, Font& f, std::int64_t& total) {
    for (std::size_t i = 0; i < text.size();) {
      char32_t c = static_cast<unsigned char>(text[i]);
      if (c >= 0x80) {
        const gunichar u = g_utf8_get_char_validated(text.data() + i, static_cast<gssize>(text.size() - i));
        if (u >= 0x110000) return false;
        c = u;
        i += static_cast<std::size_t>(g_utf8_skip[static_cast<unsigned char>(text[i])]);
      } else {
        ++i;
      }
      if (!simpleRange(c)) return false;
    }
    PangoScriptIter* iter = pango_script_iter_new(text.data(), static_cast<int>(text.size()));
    bool ok = true;
    std::int64_t sum = 0;
    do {
      const char* start = nullptr;
      const char* end = nullptr;
      PangoScript script = PANGO_SCRIPT_COMMON;
      pango_script_iter_get_range(iter, &start, &end, &script);
      const std::string_view item(start, static_cast<std::size_t>(end - start));
      ok = itemWidth(text, item, static_cast<GUnicodeScript>(script), f, sum);
    } while (ok && pango_script_iter_next(iter));
    pango_script_iter_free(iter);
    total = sum;
    return ok;
  }

  bool itemWidth(std::string_view text, std::string_view item, GUnicodeScript script, Font& f, std::int64_t& sum) {
    if (script != G_UNICODE_SCRIPT_COMMON && script != G_UNICODE_SCRIPT_LATIN && script != G_UNICODE_SCRIPT_CYRILLIC &&
        script != G_UNICODE_SCRIPT_GREEK)
      return false;
    // Tables serve an item whose characters give it its script; a lone bracket that takes the
    // script of its partner is left to Pango.
    Tables* t = simple(item, f);
    if (t && t->script == script) {
      for (std::size_t i = 0; i < chars_.size(); ++i) sum += advanceAt(*t, i);
      return true;
    }
    t = nullptr;
    for (auto& candidate : f.tables)
      if (candidate->script == script) t = candidate.get();
    if (!t) return false;
    // Every character must be the primary font's, or Pango would take a fallback font for it.
    for (std::size_t i = 0; i < item.size();) {
      const gunichar c = g_utf8_get_char(item.data() + i);
      if (entry(*t, c).state != CharEntry::Simple) return false;
      i += static_cast<std::size_t>(g_utf8_skip[static_cast<unsigned char>(item[i])]);
    }
    if (pieceWidths(item, *t, sum)) return true;
    pango_shape_with_flags(item.data(), static_cast<int>(item.size()), text.data(), static_cast<int>(text.size()),
                           &t->analysis, glyphs_, shapeFlags());
    for (int i = 0; i < glyphs_->num_glyphs; ++i) sum += glyphs_->glyphs[i].geometry.width;
    return true;
  }

  // The width of an item of simple characters in which some pairs ligate ("fi"): the text is
  // cut where two characters outside any ligature meet and joined there by their learned
  // adjustment, as simple texts are; a piece holding a ligature is shaped alone once per font
  // and script. False when no pair ligates.
  bool pieceWidths(std::string_view item, Tables& t, std::int64_t& sum) {
    chars_.clear();
    offsets_.clear();
    entries_.clear();
    pairs_.clear();
    for (std::size_t i = 0; i < item.size();) {
      const gunichar c = g_utf8_get_char(item.data() + i);
      chars_.push_back(c);
      offsets_.push_back(static_cast<std::uint32_t>(i));
      entries_.push_back(&entry(t, c));
      i += static_cast<std::size_t>(g_utf8_skip[static_cast<unsigned char>(item[i])]);
    }
    bool ligates = false;
    for (std::size_t i = 0; i + 1 < chars_.size(); ++i) {
      pairs_.push_back(pair(t, i));
      ligates = ligates || pairs_.back() == kNoPair;
    }
    if (!ligates) return false;
    const auto unligated = [&](std::size_t pairIndex) { return pairIndex >= pairs_.size() || pairs_[pairIndex] != kNoPair; };
    std::int64_t total = 0;
    std::size_t from = 0;  // the piece's first character
    for (std::size_t i = 0; i < chars_.size(); ++i) {
      const bool last = i + 1 == chars_.size();
      // After character i when neither it nor the next one takes part in a ligature.
      const bool cut = last || (pairs_[i] != kNoPair && (i == 0 || unligated(i - 1)) && unligated(i + 1));
      if (!cut) continue;
      total += pieceWidth(item, t, from, i + 1);
      if (!last) total += pairs_[i];
      from = i + 1;
    }
    sum += total;
    return true;
  }

  // Characters [from, to) of the item pieceWidths() decoded, measured alone.
  std::int64_t pieceWidth(std::string_view item, Tables& t, std::size_t from, std::size_t to) {
    std::int64_t w = 0;
    bool ligates = false;
    for (std::size_t k = from; k < to; ++k) {
      w += entries_[k]->width;
      if (k + 1 < to) {
        if (pairs_[k] == kNoPair) ligates = true;
        else w += pairs_[k];
      }
    }
    if (!ligates) return w;
    const std::size_t begin = offsets_[from], end = to < offsets_.size() ? offsets_[to] : item.size();
    const std::string_view piece = item.substr(begin, end - begin);
    if (auto it = t.pieces.find(piece); it != t.pieces.end()) return it->second;
    shapeAlone(t, std::string(piece));
    w = 0;
    for (int i = 0; i < glyphs_->num_glyphs; ++i) w += glyphs_->glyphs[i].geometry.width;
    if (t.pieces.size() >= kRunCacheLimit) t.pieces.clear();
    t.pieces.emplace(std::string(piece), w);
    return w;
  }

  // The tables of a font for a script, made from the first text that Pango gives one item of
  // the font's first face (its analysis is then that of every such text).
  Tables* tablesFor(Font& f, GUnicodeScript script, std::string_view text) {
    for (auto& t : f.tables)
      if (t->script == script) return t.get();
    pango_context_set_font_description(context_, f.desc);
    GList* items = pango_itemize_with_base_dir(context_, PANGO_DIRECTION_LTR, text.data(), 0,
                                               static_cast<int>(text.size()), noAttrs_, nullptr);
    Tables* made = nullptr;
    if (items && !items->next) {
      const PangoAnalysis& a = static_cast<PangoItem*>(items->data)->analysis;
      if (a.font && a.level == 0 && !a.extra_attrs && a.font == firstFont(f, a.language)) {
        auto t = std::make_unique<Tables>();
        t->script = script;
        t->analysis = a;
        g_object_ref(t->analysis.font);
        t->face = faceOf(a.font);
        made = f.tables.emplace_back(std::move(t)).get();
        for (std::uint8_t c = kCommonChar; c <= kGreekChar; ++c)
          if (scriptOfClass(c) == script) f.byClass[c] = made;
      }
    }
    g_list_free_full(items, reinterpret_cast<GDestroyNotify>(pango_item_free));
    return made;
  }

  // The face fontconfig puts first for the font: the one Pango takes for every character it has.
  PangoFont* firstFont(Font& f, PangoLanguage* language) {
    PangoFontset* set = pango_context_load_fontset(context_, f.desc, language);
    if (!set) return nullptr;
    PangoFont* first = nullptr;
    pango_fontset_foreach(
        set,
        [](PangoFontset*, PangoFont* font, gpointer data) -> gboolean {
          *static_cast<PangoFont**>(data) = font;
          return TRUE;
        },
        &first);
    g_object_unref(set);  // the font map keeps the fontset and its fonts
    return first;
  }

  PangoShapeFlags shapeFlags() const {
    return pango_context_get_round_glyph_positions(context_) ? PANGO_SHAPE_ROUND_POSITIONS : PANGO_SHAPE_NONE;
  }

  void shapeAlone(const Tables& t, const std::string& text) {
    pango_shape_with_flags(text.data(), static_cast<int>(text.size()), text.data(), static_cast<int>(text.size()),
                           &t.analysis, glyphs_, shapeFlags());
  }

  static bool plain(const PangoGlyphInfo& g) {
    return g.glyph != PANGO_GLYPH_EMPTY && (g.glyph & PANGO_GLYPH_UNKNOWN_FLAG) == 0u && g.geometry.x_offset == 0 &&
           g.geometry.y_offset == 0;
  }

  CharEntry& entry(Tables& t, char32_t c) {
    CharEntry& e = c < kLow ? t.low[c] : t.high[c];
    if (e.state != CharEntry::Unknown) return e;
    e.state = CharEntry::Complex;
    if (!singleGlyphType(c) || !pango_font_has_char(t.analysis.font, c)) return e;
    std::string s;
    appendUtf8(s, c);
    shapeAlone(t, s);
    if (glyphs_->num_glyphs != 1 || !plain(glyphs_->glyphs[0])) return e;
    e.glyph = glyphs_->glyphs[0].glyph;
    e.width = glyphs_->glyphs[0].geometry.width;
    e.dense = t.denseCount < kDense ? t.denseCount++ : kDense;
    e.state = CharEntry::Simple;
    return e;
  }

  // How shaping the pair together changes the first glyph's advance (kerning), learned once;
  // kNoPair when it does anything else.
  std::int32_t pair(Tables& t, std::size_t i) {
    const char32_t a = chars_[i], b = chars_[i + 1];
    const CharEntry& ea = *entries_[i];
    const CharEntry& eb = *entries_[i + 1];
    std::int32_t* dense = ea.dense < kDense && eb.dense < kDense ? &t.densePairs[ea.dense * kDense + eb.dense] : nullptr;
    if (dense && *dense != kUnlearned) return *dense;
    const std::uint64_t key = static_cast<std::uint64_t>(a) << 32 | b;
    if (!dense)
      if (auto it = t.pairs.find(key); it != t.pairs.end()) return it->second;
    std::string s;
    appendUtf8(s, a);
    appendUtf8(s, b);
    shapeAlone(t, s);
    std::int32_t adjust = kNoPair;
    if (glyphs_->num_glyphs == 2 && plain(glyphs_->glyphs[0]) && plain(glyphs_->glyphs[1]) &&
        glyphs_->glyphs[0].glyph == ea.glyph && glyphs_->glyphs[1].glyph == eb.glyph &&
        glyphs_->glyphs[1].geometry.width == eb.width)
      adjust = glyphs_->glyphs[0].geometry.width - ea.width;
    if (dense) *dense = adjust;
    else t.pairs.emplace(key, adjust);
    return adjust;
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
    const PangoShapeFlags flags = shapeFlags();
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
  // The simple text last decoded: characters, their byte offsets, entries and pair adjustments.
  std::vector<char32_t> chars_;
  std::vector<std::uint32_t> offsets_;
  std::vector<const CharEntry*> entries_;
  std::vector<std::int32_t> pairs_;
};

}  // namespace

std::unique_ptr<TextShaper> makeTextShaper() { return std::make_unique<PangoShaper>(); }

namespace {

constexpr std::size_t kPooledShapers = 16;  // more than the cores that encode at once

struct ShaperPool {
  std::mutex mutex;  // guards idle
  std::vector<std::pair<unsigned, std::unique_ptr<TextShaper>>> idle;  // each with its font generation
};

ShaperPool& shaperPool() {
  static ShaperPool* pool = new ShaperPool;  // never destroyed: handles may come back during exit
  return *pool;
}

}  // namespace

PooledShaper borrowTextShaper() {
  ShaperPool& pool = shaperPool();
  const unsigned fonts = fontGeneration();
  {
    std::lock_guard lock(pool.mutex);
    // Shapers that knew other fonts or substitutes would measure with them.
    std::erase_if(pool.idle, [&](const auto& idle) { return idle.first != fonts; });
    if (!pool.idle.empty()) {
      PooledShaper shaper(pool.idle.back().second.release(), ShaperReturn{fonts});
      pool.idle.pop_back();
      return shaper;
    }
  }
  return PooledShaper(makeTextShaper().release(), ShaperReturn{fonts});
}

void ShaperReturn::operator()(TextShaper* shaper) const {
  std::unique_ptr<TextShaper> owned(shaper);
  if (fonts != fontGeneration()) return;
  ShaperPool& pool = shaperPool();
  std::lock_guard lock(pool.mutex);
  if (pool.idle.size() < kPooledShapers) pool.idle.emplace_back(fonts, std::move(owned));
}

}  // namespace ostrel::engine
