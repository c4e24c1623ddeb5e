#include "engine/PreparedPages.h"

#include <bit>
#include <functional>
#include <unordered_map>

namespace ostrel::engine {

namespace {

std::size_t mix(std::size_t seed, std::size_t v) { return seed ^ (v + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2)); }

std::size_t hashOf(double d) { return std::hash<double>{}(d); }
std::size_t hashOf(const Color& c) {
  return std::size_t{c.r} | std::size_t{c.g} << 8 | std::size_t{c.b} << 16 | std::size_t{c.a} << 24;
}
std::size_t hashOf(const Stroke& s) {
  return mix(mix(hashOf(s.width), hashOf(s.color)), static_cast<std::size_t>(s.style));
}

std::size_t hashOf(const Style& s) {
  std::size_t h = std::hash<std::string>{}(s.font.family);
  h = mix(h, hashOf(s.font.sizePt));
  h = mix(h, std::size_t{s.font.bold} | std::size_t{s.font.italic} << 1 | std::size_t{s.font.underline} << 2 |
                 std::size_t{s.font.strikeout} << 3 | std::size_t{s.clipped} << 4 | static_cast<std::size_t>(s.hAlign) << 5 |
                 static_cast<std::size_t>(s.vAlign) << 8);
  h = mix(h, hashOf(s.font.color));
  h = mix(h, hashOf(s.rotation));
  h = mix(h, s.fill ? hashOf(*s.fill) + 1 : 0);
  h = mix(h, s.frame.sides);
  if (s.frame.sides)
    for (const Stroke* k : {&s.frame.left, &s.frame.right, &s.frame.top, &s.frame.bottom}) h = mix(h, hashOf(*k));
  h = mix(h, std::hash<std::string>{}(s.name));
  if (s.valueFormat) h = mix(h, std::hash<std::string>{}(s.valueFormat->text));
  return h;
}

}  // namespace

namespace {

// Heap bytes of a string beyond the object itself (short texts live inside it).
std::size_t heapBytes(const std::string& s) {
  return s.capacity() > std::string().capacity() ? s.capacity() + 1 : 0;
}

}  // namespace

std::size_t approximateBytes(const PreparedItem& item) {
  std::size_t bytes = sizeof(PreparedItem);
  if (const auto* text = std::get_if<PreparedText>(&item)) {
    bytes += text->lines.capacity() * sizeof(TextLine) + heapBytes(text->url);
    for (const TextLine& line : text->lines) bytes += heapBytes(line.text);
  }
  return bytes;
}

bool operator==(const Style& a, const Style& b) {
  const bool sameFormat = a.valueFormat == b.valueFormat ||
                          (a.valueFormat && b.valueFormat && a.valueFormat->text == b.valueFormat->text);
  return sameFormat && a.font == b.font && a.hAlign == b.hAlign && a.vAlign == b.vAlign && a.clipped == b.clipped &&
         a.rotation == b.rotation && a.fill == b.fill && a.frame == b.frame && a.name == b.name;
}

struct StyleTable::Index {
  std::unordered_multimap<std::size_t, StyleRef> byHash;
};

StyleTable::StyleTable() : index_(std::make_unique<Index>()) {}
StyleTable::~StyleTable() = default;
StyleTable::StyleTable(StyleTable&&) noexcept = default;
StyleTable& StyleTable::operator=(StyleTable&&) noexcept = default;

StyleRef StyleTable::intern(const Style& style) {
  const std::size_t h = hashOf(style);
  auto [from, to] = index_->byHash.equal_range(h);
  for (; from != to; ++from)
    if (*from->second == style) return from->second;
  return index_->byHash.emplace(h, std::make_shared<const Style>(style))->second;
}

std::size_t StyleTable::size() const { return index_->byHash.size(); }

void StyleTable::forEach(const std::function<void(const Style&)>& visit) const {
  for (const auto& [hash, style] : index_->byHash) visit(*style);
}

const Style& Styled::defaultStyle() {
  static const Style plain;
  return plain;
}

Style& Styled::restyle() {
  // Always a fresh copy: the current style may be shared, or immutable.
  auto own = std::make_shared<Style>(style());
  Style& s = *own;
  style_ = std::move(own);
  return s;
}

}  // namespace ostrel::engine
