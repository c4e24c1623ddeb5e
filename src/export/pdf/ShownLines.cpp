#include "export/pdf/ShownLines.h"

#include <algorithm>
#include <functional>

namespace ostrel::exports::pdf {

namespace {

bool sameShaping(const engine::FontSpec& a, const engine::FontSpec& b) {
  return a.sizePt == b.sizePt && a.bold == b.bold && a.italic == b.italic && a.family == b.family;
}

}  // namespace

GlyphText glyphText(const engine::GlyphRun& run, std::string_view text, std::size_t i) {
  const std::uint32_t cluster = run.glyphs[i].cluster;
  for (std::size_t k = 0; k < i; ++k)
    if (run.glyphs[k].cluster == cluster && drawn(run, run.glyphs[k])) return {};
  std::size_t end = text.size();
  for (const auto& other : run.glyphs)
    if (other.cluster > cluster && other.cluster < end) end = other.cluster;
  if (cluster >= end) return {};
  return {cluster, end - cluster};
}

ShownLines::ShownLines() : slots_(std::size_t(1) << kBits) {}

std::size_t ShownLines::fontIndex(const engine::FontSpec& font) {
  if (lastFont_ < fonts_.size() && sameShaping(fonts_[lastFont_], font)) return lastFont_;
  for (std::size_t i = 0; i < fonts_.size(); ++i)
    if (sameShaping(fonts_[i], font)) return lastFont_ = i;
  fonts_.push_back(font);
  return lastFont_ = fonts_.size() - 1;
}

const ShownLine* ShownLines::find(std::string_view text, const engine::FontSpec& font) {
  const std::size_t f = fontIndex(font);
  const std::uint64_t hash = (std::hash<std::string_view>()(text) ^ f * 0x9E3779B97F4A7C15ull) | 1;
  Slot& slot = slots_[(hash * 0x9E3779B97F4A7C15ull) >> (64 - kBits)];
  if (slot.full && slot.hash == hash && slot.font == f && slot.text == text) {
    missed_ = nullptr;
    return &slot.line;
  }
  const bool before = slot.seen == hash;
  missed_ = &slot;
  missedHash_ = hash;
  if (!before) slot.seen = hash, missedHash_ = 0;  // the first time: remembered only
  return nullptr;
}

const ShownLine* ShownLines::add(std::string_view text, const engine::FontSpec& font, const engine::GlyphRun& run,
                                 GlyphWidths& widths, NumberText& numbers) {
  Slot* slot = missed_;
  missed_ = nullptr;
  if (!slot || run.glyphs.empty()) return nullptr;
  const std::uint32_t faceIndex = run.glyphs.front().face;
  for (const auto& g : run.glyphs)
    if (!drawn(run, g) || g.face != faceIndex || g.yOffset != 0) return nullptr;
  ShownLine& line = slot->line;
  slot->full = false;
  line.face = run.faces[faceIndex];
  line.firstFace = run.faces[0];
  line.width = run.width;
  line.shown.clear();
  line.glyphs.clear();
  double pen = 0, pdfPen = 0;
  for (std::size_t i = 0; i < run.glyphs.size(); ++i) {
    const engine::ShapedGlyph& g = run.glyphs[i];
    const double x = pen + g.xOffset;
    pen += g.advance;
    if (i == 0) line.firstX = x;
    showGlyph(line.shown, numbers, g.glyph, x, pdfPen, i == 0, widths.width(*line.face, g.glyph), font.sizePt);
    line.glyphs.push_back({g.glyph, 0, 0});
  }
  // The text of each glyph; in one pass when clusters only grow, as in left-to-right text.
  const bool growing = std::is_sorted(run.glyphs.begin(), run.glyphs.end(),
                                      [](const auto& a, const auto& b) { return a.cluster < b.cluster; });
  for (std::size_t i = 0, next = 0; i < run.glyphs.size(); ++i) {
    GlyphText t;
    if (!growing) {
      t = glyphText(run, text, i);
    } else if (i == next) {
      const std::uint32_t cluster = run.glyphs[i].cluster;
      while (next < run.glyphs.size() && run.glyphs[next].cluster == cluster) ++next;
      const std::size_t end = next < run.glyphs.size() ? run.glyphs[next].cluster : text.size();
      if (cluster < end) t = {cluster, end - cluster};
    }
    line.glyphs[i].textStart = static_cast<std::uint32_t>(t.start);
    line.glyphs[i].textLength = static_cast<std::uint32_t>(t.length);
  }
  slot->hash = missedHash_;
  slot->font = fontIndex(font);
  slot->text.assign(text);
  slot->full = true;
  return &line;
}

}  // namespace ostrel::exports::pdf
