#include "export/HtmlExporter.h"

#include "platform/Codec.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <unordered_map>

namespace ostrel::exports {

using namespace engine;

namespace {

// Pixel values with at most two decimals, so the document stays small.
// Pixel values with at most two decimals, so the document stays small.
void appendPx(std::string& out, double v) {
  char buf[32];
  // Hundredths as a whole number: the texts are the same as from to_chars below, which takes
  // far longer and writes millions of these for a long report.
  if (std::abs(v) < 1e12) {
    long long n = std::llround(v * 100);
    char* p = buf + sizeof buf;
    *--p = 'x', *--p = 'p';
    const bool negative = n < 0;
    if (negative) n = -n;
    if (const int cents = static_cast<int>(n % 100)) {
      if (cents % 10) *--p = static_cast<char>('0' + cents % 10);
      *--p = static_cast<char>('0' + cents / 10);
      *--p = '.';
    }
    n /= 100;
    do *--p = static_cast<char>('0' + n % 10);
    while (n /= 10);
    if (negative) *--p = '-';
    out.append(p, static_cast<std::size_t>(buf + sizeof buf - p));
    return;
  }
  const double rounded = std::round(v * 100) / 100;
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, rounded, std::chars_format::fixed,
                                 rounded == std::floor(rounded) ? 0 : 2);
  if (ec != std::errc()) {
    out += "0px";
    return;
  }
  std::string_view s(buf, static_cast<std::size_t>(end - buf));
  if (s.find('.') != std::string_view::npos) {
    while (s.back() == '0') s.remove_suffix(1);
    if (s.back() == '.') s.remove_suffix(1);
  }
  out += s;
  out += "px";
}

std::string px(double v) {
  std::string s;
  appendPx(s, v);
  return s;
}

std::string css(const Color& c) {
  static constexpr char kHex[] = "0123456789abcdef";
  if (c.a == 255)
    return {'#', kHex[c.r >> 4], kHex[c.r & 15], kHex[c.g >> 4], kHex[c.g & 15], kHex[c.b >> 4], kHex[c.b & 15]};
  char buf[48];
  std::snprintf(buf, sizeof buf, "rgba(%u,%u,%u,%.3f)", c.r, c.g, c.b, c.a / 255.0);
  return buf;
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

std::string fontFamily(const std::string& family) {
  // Templates name Windows fonts; readers without them get the metric-compatible ones.
  std::string list = "\"" + escapeHtml(family) + "\"";
  if (family == "Arial") list += ",\"Liberation Sans\",sans-serif";
  else if (family == "Times New Roman") list += ",\"Liberation Serif\",serif";
  else if (family == "Courier New") list += ",\"Liberation Mono\",monospace";
  else list += ",sans-serif";
  return list;
}

const char* borderStyle(LineStyle s) {
  switch (s) {
    case LineStyle::Dash: case LineStyle::DashDot: case LineStyle::DashDotDot: return "dashed";
    case LineStyle::Dot: return "dotted";
    case LineStyle::Double: return "double";
    default: return "solid";
  }
}

// Collects the styles a document needs, so that each font and image is written once.
class Styles {
 public:
  const std::string& fontClass(const FontSpec& f) {
    // Neighbouring texts mostly share a font; skip building the key for them.
    if (lastClass_ && f == lastFont_) return *lastClass_;
    lastFont_ = f;
    lastClass_ = &fontClassOf(f);
    return *lastClass_;
  }

  const std::string& fontClassOf(const FontSpec& f) {
    const std::string key = fontKey(f) + (f.underline ? "u" : "-") + (f.strikeout ? "s" : "-") + css(f.color);
    auto [it, added] = fonts_.emplace(key, "f" + std::to_string(fonts_.size()));
    if (added) {
      rules_ += "." + it->second + "{font-family:" + fontFamily(f.family) + ";font-size:" + px(f.sizePt * 96 / 72) +
                ";font-weight:" + (f.bold ? "bold" : "normal") + ";font-style:" + (f.italic ? "italic" : "normal") +
                ";color:" + css(f.color);
      if (f.underline || f.strikeout)
        rules_ += std::string(";text-decoration:") + (f.underline ? "underline " : "") + (f.strikeout ? "line-through" : "");
      rules_ += "}\n";
    }
    return it->second;
  }

  std::string imageClass(const ImageData& image) {
    auto [it, added] = images_.emplace(&image, "i" + std::to_string(images_.size()));
    if (added) {
      const char* mime = mimeType(image.format);
      rules_ += "." + it->second + "{background-image:url(data:" + (mime ? mime : "application/octet-stream") +
                ";base64," + base64Encode(image.bytes) + ")}\n";
    }
    return it->second;
  }

  const std::string& rules() const { return rules_; }

 private:
  std::map<std::string, std::string> fonts_;  // node-based: class names stay in place
  FontSpec lastFont_;
  const std::string* lastClass_ = nullptr;
  std::unordered_map<const ImageData*, std::string> images_;
  std::string rules_;
};

std::string boxStyle(const Rect& r) {
  return "left:" + px(r.x) + ";top:" + px(r.y) + ";width:" + px(r.w) + ";height:" + px(r.h);
}

std::string frameStyle(const Border& f) {
  std::string s;
  const auto side = [&](unsigned bit, const char* name, const Stroke& st) {
    if ((f.sides & bit) && st.width > 0)
      s += std::string(";border-") + name + ":" + px(st.width) + " " + borderStyle(st.style) + " " + css(st.color);
  };
  side(1, "left", f.left);
  side(2, "right", f.right);
  side(4, "top", f.top);
  side(8, "bottom", f.bottom);
  return s;
}

class PageWriter {
 public:
  PageWriter(std::string& body, Styles& styles) : out_(body), styles_(styles) {}

  void operator()(const PreparedBox& item) {
    out_ += "<div class=\"b\" style=\"" + boxStyle(item.rect) + (item.style().fill ? ";background:" + css(*item.style().fill) : "") +
            frameStyle(item.style().frame) + "\"></div>\n";
  }

  // The commonest item: written piece by piece into the page, without temporary texts.
  void operator()(const PreparedText& item) {
    out_ += "<div class=\"b\" style=\"left:";
    appendPx(out_, item.rect.x);
    out_ += ";top:";
    appendPx(out_, item.rect.y);
    out_ += ";width:";
    appendPx(out_, item.rect.w);
    out_ += ";height:";
    appendPx(out_, item.rect.h);
    if (item.style().fill) out_ += ";background:" + css(*item.style().fill);
    if (item.style().frame.sides) out_ += frameStyle(item.style().frame);
    if (item.style().rotation != 0) out_ += ";transform:rotate(" + std::to_string(-item.style().rotation) + "deg)";
    // Rotated text was laid out in the turned box, so the unturned box must not cut it.
    if (!item.style().clipped || item.style().rotation != 0) out_ += ";overflow:visible";
    out_ += "\">";
    const std::string& font = styles_.fontClass(item.style().font);
    for (const auto& line : item.lines) {
      if (line.text.empty()) continue;
      out_ += "<span class=\"l ";
      out_ += font;
      out_ += "\" style=\"left:";
      appendPx(out_, line.x);
      out_ += ";top:";
      appendPx(out_, line.top);
      out_ += ";line-height:";
      appendPx(out_, line.height);
      out_ += "\">";
      appendHtmlEscaped(out_, line.text);
      out_ += "</span>";
    }
    out_ += "</div>\n";
  }

  void operator()(const PreparedLine& item) {
    const double left = std::min(item.x1, item.x2) - item.stroke.width, top = std::min(item.y1, item.y2) - item.stroke.width;
    const double w = std::abs(item.x2 - item.x1) + 2 * item.stroke.width, h = std::abs(item.y2 - item.y1) + 2 * item.stroke.width;
    out_ += "<svg class=\"g\" style=\"" + boxStyle({left, top, w, h}) + "\"><line x1=\"" + num(item.x1 - left) +
            "\" y1=\"" + num(item.y1 - top) + "\" x2=\"" + num(item.x2 - left) + "\" y2=\"" + num(item.y2 - top) +
            "\" stroke=\"" + css(item.stroke.color) + "\" stroke-width=\"" + num(item.stroke.width) + "\"" +
            dash(item.stroke) + "/></svg>\n";
  }

  void operator()(const PreparedShape& item) {
    const Rect& r = item.rect;
    const std::string fill = item.fill ? css(*item.fill) : "none";
    const std::string paint = " fill=\"" + fill + "\" stroke=\"" + css(item.stroke.color) + "\" stroke-width=\"" +
                              num(item.stroke.width) + "\"" + dash(item.stroke);
    const double w = r.w, h = r.h;
    std::string shape;
    switch (item.kind) {
      case ShapeKind::Rectangle: shape = "<rect width=\"" + num(w) + "\" height=\"" + num(h) + "\"" + paint + "/>"; break;
      case ShapeKind::RoundRectangle:
        shape = "<rect width=\"" + num(w) + "\" height=\"" + num(h) + "\" rx=\"" + num(item.curve > 0 ? item.curve : 8) +
                "\"" + paint + "/>";
        break;
      case ShapeKind::Ellipse:
        shape = "<ellipse cx=\"" + num(w / 2) + "\" cy=\"" + num(h / 2) + "\" rx=\"" + num(w / 2) + "\" ry=\"" +
                num(h / 2) + "\"" + paint + "/>";
        break;
      case ShapeKind::Triangle:
        shape = "<polygon points=\"" + num(w / 2) + ",0 " + num(w) + "," + num(h) + " 0," + num(h) + "\"" + paint + "/>";
        break;
      case ShapeKind::Diamond:
        shape = "<polygon points=\"" + num(w / 2) + ",0 " + num(w) + "," + num(h / 2) + " " + num(w / 2) + "," +
                num(h) + " 0," + num(h / 2) + "\"" + paint + "/>";
        break;
      case ShapeKind::Diagonal1:
        shape = "<line x1=\"0\" y1=\"" + num(h) + "\" x2=\"" + num(w) + "\" y2=\"0\"" + paint + "/>";
        break;
      case ShapeKind::Diagonal2:
        shape = "<line x1=\"0\" y1=\"0\" x2=\"" + num(w) + "\" y2=\"" + num(h) + "\"" + paint + "/>";
        break;
    }
    out_ += "<svg class=\"g\" style=\"" + boxStyle(r) + "\">" + shape + "</svg>\n";
  }

  void operator()(const PreparedImage& item) {
    out_ += "<div class=\"b\" style=\"" + boxStyle(item.rect) + frameStyle(item.style().frame) + "\">";
    if (item.data && mimeType(item.data->format)) {
      const Rect inner{item.image.x - item.rect.x, item.image.y - item.rect.y, item.image.w, item.image.h};
      out_ += "<div class=\"p " + styles_.imageClass(*item.data) + "\" style=\"" + boxStyle(inner) + "\"></div>";
    }
    out_ += "</div>\n";
  }

 private:
  static std::string num(double v) {
    std::string s = px(v);
    return s.substr(0, s.size() - 2);
  }
  static std::string dash(const Stroke& s) {
    switch (s.style) {
      case LineStyle::Dash: return " stroke-dasharray=\"4 2\"";
      case LineStyle::Dot: return " stroke-dasharray=\"1 1\"";
      case LineStyle::DashDot: return " stroke-dasharray=\"4 2 1 2\"";
      case LineStyle::DashDotDot: return " stroke-dasharray=\"4 2 1 2 1 2\"";
      default: return {};
    }
  }

  std::string& out_;
  Styles& styles_;
};

}  // namespace

void exportHtml(const PreparedReport& report, std::ostream& out, const HtmlOptions& options) {
  const int total = static_cast<int>(report.pages.size());
  const int first = std::clamp(options.firstPage, 1, std::max(total, 1));
  const int last = options.lastPage <= 0 ? total : std::min(options.lastPage, total);

  Styles styles;
  std::string body;
  if (options.pageNavigation && total > 0) {
    body += "<nav class=\"nav\">";
    for (int p = first; p <= last; ++p)
      body += "<a href=\"#page" + std::to_string(p) + "\">" + std::to_string(p) + "</a> ";
    body += "</nav>\n";
  }
  for (int p = first; p <= last; ++p) {
    const PreparedPage& page = report.pages[static_cast<std::size_t>(p - 1)];
    body += "<div class=\"page\" id=\"page" + std::to_string(p) + "\" style=\"width:" + px(page.width) +
            ";height:" + px(page.height) + "\">\n";
    PageWriter writer(body, styles);
    for (const auto& item : page.items) std::visit(writer, item);
    body += "</div>\n";
  }

  const std::string& title = options.title.empty() ? report.title : options.title;
  out << "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n<title>" << escapeHtml(title) << "</title>\n<style>\n"
      << "body{margin:0;background:#e6e6e6}\n"
      << ".page{position:relative;margin:8px auto;background:#fff;overflow:hidden;box-shadow:0 0 4px #999}\n"
      << ".b,.g{position:absolute;box-sizing:border-box;overflow:hidden}\n.g{overflow:visible}\n"
      << ".l{position:absolute;white-space:pre}\n.p{position:absolute;background-size:100% 100%}\n"
      << ".nav{text-align:center;padding:4px;font-family:sans-serif}\n"
      << "@media print{body{background:none}.page{margin:0;box-shadow:none;page-break-after:always}.nav{display:none}}\n"
      << styles.rules() << "</style></head>\n<body>\n"
      << body << "</body></html>\n";
}

}  // namespace ostrel::exports
