#include "export/HtmlStyles.h"

#include "engine/FontNames.h"
#include "platform/Codec.h"
#include "platform/Text.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace ostrel::exports {

using namespace engine;

namespace {

void appendFontFamily(std::string& out, const std::string& family) {
  // Templates name Windows fonts; readers without them get the family that stands in for it
  // here: the metric-compatible one, or the substitute.
  out += '"';
  appendHtmlEscaped(out, family);
  out += '"';
  if (const std::string standIn = standInFamily(family); !standIn.empty() && !equalsIgnoreCase(standIn, family)) {
    out += ",\"";
    appendHtmlEscaped(out, standIn);
    out += '"';
  }
  if (family == "Times New Roman") out += ",serif";
  else if (family == "Courier New") out += ",monospace";
  else out += ",sans-serif";
}

const char* borderStyle(LineStyle s) {
  switch (s) {
    case LineStyle::Dash: case LineStyle::DashDot: case LineStyle::DashDotDot: return "dashed";
    case LineStyle::Dot: return "dotted";
    case LineStyle::Double: return "double";
    default: return "solid";
  }
}

const char* mimeType(ImageFormat f) {
  switch (f) {
    case ImageFormat::Png: return "image/png";
    case ImageFormat::Jpeg: return "image/jpeg";
    case ImageFormat::Gif: return "image/gif";
    case ImageFormat::Bmp: return "image/bmp";
    default: return nullptr;
  }
}

}  // namespace

void appendInt(std::string& out, long long v) {
  char buf[24];
  const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  out.append(buf, static_cast<std::size_t>(end - buf));
}

void appendPx(std::string& out, std::int32_t cents) {
  appendCents(out, cents);
  if (cents != 0) out += "px";
}

std::int32_t toCents(double px) {
  constexpr double kLimit = 2e7;  // far past any paper; keeps the hundredths inside 32 bits
  if (!(std::abs(px) < kLimit)) return px > 0 ? static_cast<std::int32_t>(kLimit * 100) : px < 0 ? -static_cast<std::int32_t>(kLimit * 100) : 0;
  return static_cast<std::int32_t>(std::lround(px * 100));
}

void appendCents(std::string& out, std::int32_t cents) {
  long long n = cents;
  if (n < 0) {
    out += '-';
    n = -n;
  }
  appendInt(out, n / 100);
  if (const int frac = static_cast<int>(n % 100)) {
    const char digits[3] = {'.', static_cast<char>('0' + frac / 10), static_cast<char>('0' + frac % 10)};
    out.append(digits, frac % 10 ? 3 : 2);
  }
}

void appendCssColor(std::string& out, const Color& c) {
  static constexpr char kHex[] = "0123456789abcdef";
  if (c.a == 255) {
    const char hex[7] = {'#', kHex[c.r >> 4], kHex[c.r & 15], kHex[c.g >> 4], kHex[c.g & 15], kHex[c.b >> 4], kHex[c.b & 15]};
    out.append(hex, 7);
    return;
  }
  out += "rgba(";
  appendInt(out, c.r);
  out += ',';
  appendInt(out, c.g);
  out += ',';
  appendInt(out, c.b);
  out += ',';
  // Alpha in thousandths, as "0.502".
  const int milli = static_cast<int>(std::lround(c.a * 1000.0 / 255));
  appendInt(out, milli / 1000);
  const char digits[4] = {'.', static_cast<char>('0' + milli / 100 % 10), static_cast<char>('0' + milli / 10 % 10),
                          static_cast<char>('0' + milli % 10)};
  out.append(digits, 4);
  out += ')';
}

std::size_t HtmlStyles::Hash::operator()(const HtmlBoxClass& c) const {
  std::uint64_t h = 1469598103934665603ull;
  for (const std::int64_t v : {std::int64_t{c.left}, std::int64_t{c.width}, std::int64_t{c.height}, std::int64_t{c.padTop},
                               std::int64_t{c.padLeft}, std::int64_t{c.lineHeight},
                               std::int64_t{c.font}, std::int64_t{c.frame}, std::int64_t{c.fill},
                               std::int64_t{c.visible}})
    h = (h ^ static_cast<std::uint64_t>(v)) * 1099511628211ull;
  return static_cast<std::size_t>(h);
}

bool HtmlStyles::FrameEntry::sameAs(const FrameEntry& o) const {
  for (int i = 0; i < 4; ++i)
    if (width[i] != o.width[i] || (width[i] && (color[i] != o.color[i] || style[i] != o.style[i]))) return false;
  return true;
}

std::int32_t HtmlStyles::font(const FontSpec& f) {
  if (lastFont_ >= 0 && fonts_[static_cast<std::size_t>(lastFont_)].spec == f) return lastFont_;
  std::size_t i = 0;
  while (i < fonts_.size() && !(fonts_[i].spec == f)) ++i;
  if (i == fonts_.size()) fonts_.push_back({f, {}});
  return lastFont_ = static_cast<std::int32_t>(i);
}

std::int32_t HtmlStyles::frame(const Border& b) {
  FrameEntry e;
  const Stroke* sides[4] = {&b.left, &b.right, &b.top, &b.bottom};
  bool any = false;
  for (unsigned i = 0; i < 4; ++i) {
    if (!(b.sides & (1u << i)) || !(sides[i]->width > 0)) continue;
    e.width[i] = std::max<std::int32_t>(toCents(sides[i]->width), 1);
    e.color[i] = sides[i]->color;
    e.style[i] = sides[i]->style;
    any = true;
  }
  if (!any) return -1;
  return frame(e);
}

std::int32_t HtmlStyles::frame(const FrameEntry& e) {
  if (lastFrame_ >= 0 && frames_[static_cast<std::size_t>(lastFrame_)].sameAs(e)) return lastFrame_;
  std::size_t i = 0;
  while (i < frames_.size() && !frames_[i].sameAs(e)) ++i;
  if (i == frames_.size()) {
    frames_.push_back(e);
    frames_.back().users.clear();
  }
  return lastFrame_ = static_cast<std::int32_t>(i);
}

std::int32_t HtmlStyles::fill(const std::optional<Color>& c) {
  if (!c) return -1;
  std::size_t i = 0;
  while (i < fills_.size() && fills_[i].color != *c) ++i;
  if (i == fills_.size()) fills_.push_back({*c, {}});
  return static_cast<std::int32_t>(i);
}

std::uint32_t HtmlStyles::box(const HtmlBoxClass& c) {
  const auto [it, added] = classIds_.try_emplace(c, static_cast<std::uint32_t>(classes_.size()));
  if (added) {
    classes_.push_back(c);
    if (c.font >= 0) fonts_[static_cast<std::size_t>(c.font)].users.push_back(it->second);
    if (c.frame >= 0) frames_[static_cast<std::size_t>(c.frame)].users.push_back(it->second);
    if (c.fill >= 0) fills_[static_cast<std::size_t>(c.fill)].users.push_back(it->second);
  }
  return it->second;
}

std::int32_t HtmlStyles::image(const ImageData& data) {
  if (!mimeType(data.format)) return -1;
  const auto [it, added] = imageIds_.try_emplace(&data, static_cast<std::int32_t>(images_.size()));
  if (added) images_.push_back(&data);
  return it->second;
}

std::int32_t HtmlStyles::imageClass(const ImageData& data) const {
  const auto it = imageIds_.find(&data);
  return it == imageIds_.end() ? -1 : it->second;
}

std::vector<std::uint32_t> HtmlStyles::merge(const HtmlStyles& part) {
  // Fonts, frames and fills are numbered by first use apart from the boxes, so taking in each
  // list in the part's order keeps the order a single pass would give.
  std::vector<std::int32_t> fonts, frames, fills;
  fonts.reserve(part.fonts_.size());
  for (const FontEntry& f : part.fonts_) fonts.push_back(font(f.spec));
  frames.reserve(part.frames_.size());
  for (const FrameEntry& f : part.frames_) frames.push_back(frame(f));
  fills.reserve(part.fills_.size());
  for (const FillEntry& f : part.fills_) fills.push_back(fill(f.color));
  for (const ImageData* i : part.images_) image(*i);
  std::vector<std::uint32_t> boxes;
  boxes.reserve(part.classes_.size());
  for (HtmlBoxClass c : part.classes_) {
    if (c.font >= 0) c.font = fonts[static_cast<std::size_t>(c.font)];
    if (c.frame >= 0) c.frame = frames[static_cast<std::size_t>(c.frame)];
    if (c.fill >= 0) c.fill = fills[static_cast<std::size_t>(c.fill)];
    boxes.push_back(box(c));
  }
  return boxes;
}

void HtmlStyles::appendSelectors(std::string& out, const std::vector<std::uint32_t>& users) {
  for (std::size_t i = 0; i < users.size(); ++i) {
    out += i ? ",.c" : ".c";
    appendInt(out, users[i]);
  }
}

void HtmlStyles::appendRules(std::string& out) const {
  for (std::size_t n = 0; n < classes_.size(); ++n) {
    const HtmlBoxClass& c = classes_[n];
    out += ".c";
    appendInt(out, static_cast<long long>(n));
    out += "{left:";
    appendPx(out, c.left);
    out += ";width:";
    appendPx(out, c.width);
    out += ";height:";
    appendPx(out, c.height);
    if (c.padTop || c.padLeft) {
      out += ";padding:";
      appendPx(out, c.padTop);
      out += " 0 0 ";
      appendPx(out, c.padLeft);
    }
    if (c.lineHeight >= 0) {
      out += ";line-height:";
      appendCents(out, c.lineHeight);
      out += "px";  // a bare number would be a factor of the font size
    }
    if (c.visible) out += ";overflow:visible";
    out += "}\n";
  }
  for (const FontEntry& f : fonts_) {
    if (f.users.empty()) continue;
    appendSelectors(out, f.users);
    out += "{font-family:";
    appendFontFamily(out, f.spec.family);
    out += ";font-size:";
    appendPx(out, toCents(f.spec.sizePt * 96 / 72));
    if (f.spec.bold) out += ";font-weight:bold";
    if (f.spec.italic) out += ";font-style:italic";
    if (f.spec.color != Color{}) {
      out += ";color:";
      appendCssColor(out, f.spec.color);
    }
    if (f.spec.underline || f.spec.strikeout) {
      out += ";text-decoration:";
      out += f.spec.underline && f.spec.strikeout ? "underline line-through" : f.spec.underline ? "underline" : "line-through";
    }
    out += "}\n";
  }
  static constexpr const char* kSide[4] = {"left", "right", "top", "bottom"};
  for (const FrameEntry& f : frames_) {
    if (f.users.empty()) continue;
    appendSelectors(out, f.users);
    const auto appendSide = [&](int i) {
      appendPx(out, f.width[i]);
      out += ' ';
      out += borderStyle(f.style[i]);
      out += ' ';
      appendCssColor(out, f.color[i]);
    };
    bool allSame = true;
    for (int i = 1; i < 4; ++i)
      allSame = allSame && f.width[i] == f.width[0] && f.color[i] == f.color[0] && f.style[i] == f.style[0];
    if (allSame) {
      out += "{border:";
      appendSide(0);
    } else {
      char sep = '{';
      for (int i = 0; i < 4; ++i) {
        if (!f.width[i]) continue;
        out += sep;
        sep = ';';
        out += "border-";
        out += kSide[i];
        out += ':';
        appendSide(i);
      }
    }
    out += "}\n";
  }
  for (const FillEntry& f : fills_) {
    if (f.users.empty()) continue;
    appendSelectors(out, f.users);
    out += "{background:";
    appendCssColor(out, f.color);
    out += "}\n";
  }
  for (std::size_t i = 0; i < images_.size(); ++i) {
    out += ".i";
    appendInt(out, static_cast<long long>(i));
    out += "{background-image:url(data:";
    out += mimeType(images_[i]->format);
    out += ";base64,";
    out += base64Encode(images_[i]->bytes);
    out += ")}\n";
  }
}

}  // namespace ostrel::exports
