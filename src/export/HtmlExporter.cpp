#include "export/HtmlExporter.h"

#include "export/HtmlStyles.h"
#include "export/PagePipeline.h"
#include "platform/Codec.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ostrel::exports {

using namespace engine;

namespace {

// The width a browser draws a border with at one device pixel per CSS pixel: a thin one takes a
// whole pixel. Padding must fit inside what is left, or the box would grow.
double drawnWidth(const Border& f, unsigned bit, const Stroke& s) {
  if (!(f.sides & bit) || !(s.width > 0)) return 0;
  return s.width < 1 ? 1 : std::floor(s.width);
}

bool near(double a, double b) { return std::abs(a - b) < 0.01; }

// The lines that show something: empty ones before the first and after the last need no place.
std::pair<std::size_t, std::size_t> shownLines(const PreparedText& t) {
  std::size_t first = 0, last = t.lines.size();
  while (first < last && t.lines[first].text.empty()) ++first;
  while (last > first && t.lines[last - 1].text.empty()) --last;
  return {first, last};
}

// A text's class. Its lines become one run of text, set by the box's padding and line height,
// when they follow each other directly and start at one left edge inside the box;
// otherwise each line is placed on its own (lineHeight -1). Lines keep the left edge the layout
// gave them whatever their alignment: the browser measures texts a little differently, and
// aligning them itself would move them. Aligned numbers of one column have few widths, so
// they still share a few classes.
HtmlBoxClass textClass(const PreparedText& t, HtmlStyles& styles) {
  HtmlBoxClass c;
  c.left = toCents(t.rect.x), c.width = toCents(t.rect.w), c.height = toCents(t.rect.h);
  c.frame = styles.frame(t.style().frame);
  c.fill = styles.fill(t.style().fill);
  // Rotated text was laid out in the turned box, so the unturned box must not cut it.
  c.visible = !t.style().clipped || t.style().rotation != 0;
  const auto [first, last] = shownLines(t);
  if (first == last) return c;
  c.font = styles.font(t.style().font);

  const TextLine& top = t.lines[first];
  const double innerW = t.rect.w - drawnWidth(t.style().frame, 1, t.style().frame.left) - drawnWidth(t.style().frame, 2, t.style().frame.right);
  const double innerH = t.rect.h - drawnWidth(t.style().frame, 4, t.style().frame.top) - drawnWidth(t.style().frame, 8, t.style().frame.bottom);
  if (top.top < 0 || top.top > innerH || top.height < 0) return c;
  const TextLine* shown = nullptr;
  for (std::size_t i = first; i < last; ++i) {
    const TextLine& l = t.lines[i];
    // Lines with space between them (line spacing) are placed one by one: in a taller line box
    // the browser rounds the glyphs' place differently, a pixel off where they were.
    if (!near(l.height, top.height) || !near(l.top, top.top + static_cast<double>(i - first) * top.height)) return c;
    if (l.text.empty()) continue;
    if (std::memchr(l.text.data(), '\n', l.text.size()) || std::memchr(l.text.data(), '\r', l.text.size())) return c;
    if (!shown) shown = &l;
    if (!near(l.x, shown->x)) return c;
  }
  if (shown->x < 0 || shown->x > innerW) return c;
  c.padTop = toCents(top.top);
  c.padLeft = toCents(shown->x);
  c.lineHeight = toCents(top.height);
  return c;
}

HtmlBoxClass boxClass(const Rect& r, const Border& frame, const std::optional<Color>& fill, HtmlStyles& styles) {
  HtmlBoxClass c;
  c.left = toCents(r.x), c.width = toCents(r.w), c.height = toCents(r.h);
  c.frame = styles.frame(frame);
  c.fill = styles.fill(fill);
  return c;
}

void appendPixels(std::string& out, double v) { appendPx(out, toCents(v)); }

void appendNum(std::string& out, double v) { appendCents(out, toCents(v)); }

void appendBox(std::string& out, const Rect& r) {
  out += "left:";
  appendPixels(out, r.x);
  out += ";top:";
  appendPixels(out, r.y);
  out += ";width:";
  appendPixels(out, r.w);
  out += ";height:";
  appendPixels(out, r.h);
}

const char* dash(const Stroke& s) {
  switch (s.style) {
    case LineStyle::Dash: return " stroke-dasharray=\"4 2\"";
    case LineStyle::Dot: return " stroke-dasharray=\"1 1\"";
    case LineStyle::DashDot: return " stroke-dasharray=\"4 2 1 2\"";
    case LineStyle::DashDotDot: return " stroke-dasharray=\"4 2 1 2 1 2\"";
    default: return "";
  }
}

// The classes of one page's boxes, texts and pictures, numbered among that page's alone.
struct PageClasses {
  HtmlStyles styles;
  std::vector<std::uint32_t> classes;  // one per item
};

PageClasses collectClasses(const PreparedPage& page) {
  PageClasses c;
  c.classes.reserve(page.items.size());
  for (const auto& item : page.items) {
    if (const auto* t = std::get_if<PreparedText>(&item)) {
      c.classes.push_back(c.styles.box(textClass(*t, c.styles)));
    } else if (const auto* b = std::get_if<PreparedBox>(&item)) {
      c.classes.push_back(c.styles.box(boxClass(b->rect, b->style().frame, b->style().fill, c.styles)));
    } else if (const auto* i = std::get_if<PreparedImage>(&item)) {
      c.classes.push_back(c.styles.box(boxClass(i->rect, i->style().frame, std::nullopt, c.styles)));
      if (i->data) c.styles.image(*i->data);
    }
  }
  return c;
}

class PageWriter {
 public:
  // Reads `styles` only, so writers on several threads may share them.
  explicit PageWriter(const HtmlStyles& styles) : styles_(styles) {}

  // Page `number` as a block of its own; `classes` holds the class of each of its items.
  // Neighbouring boxes and texts at one height (a table's row) share a block that holds their
  // top; each then needs only its class.
  std::string page(const PreparedPage& page, int number, const std::uint32_t* classes) {
    classes_ = classes;
    next_ = 0;
    out_.clear();
    // Pages of one report are alike: the last one's size saves growing the text step by step.
    out_.reserve(lastSize_ + lastSize_ / 8);
    out_ += "<div class=\"page\" id=\"page";
    appendInt(out_, number);
    out_ += "\" style=\"width:";
    appendPixels(out_, page.width);
    out_ += ";height:";
    appendPixels(out_, page.height);
    out_ += "\">\n";
    const auto& items = page.items;
    for (std::size_t i = 0; i < items.size();) {
      const std::size_t end = rowEnd(items, i);
      if (end - i >= 2) {
        out_ += "<div class=\"r\" style=\"top:";
        appendPixels(out_, top(items[i]));
        out_ += "\">";
        for (; i < end; ++i) write(items[i], false);
        out_ += "</div>\n";
      } else {
        write(items[i++], true);
        out_ += '\n';
      }
    }
    out_ += "</div>\n";
    lastSize_ = out_.size();
    return std::move(out_);
  }

 private:
  static bool inRow(const PreparedItem& item) {
    return std::holds_alternative<PreparedText>(item) || std::holds_alternative<PreparedBox>(item);
  }
  static double top(const PreparedItem& item) {
    if (const auto* t = std::get_if<PreparedText>(&item)) return t->rect.y;
    return std::get<PreparedBox>(item).rect.y;
  }
  static std::size_t rowEnd(const std::vector<PreparedItem>& items, std::size_t i) {
    if (!inRow(items[i])) return i + 1;
    const std::int32_t y = toCents(top(items[i]));
    std::size_t end = i + 1;
    while (end < items.size() && inRow(items[end]) && toCents(top(items[end])) == y) ++end;
    return end;
  }

  void write(const PreparedItem& item, bool withTop) {
    std::visit([&](const auto& x) { (*this)(x, withTop); }, item);
  }

  // The start tag up to its class number, say "<p class=\"c".
  void openBox(const char* start, double y, bool withTop, double rotation = 0) {
    out_ += start;
    appendInt(out_, classes_[next_++]);
    if (withTop || rotation != 0) {
      out_ += "\" style=\"";
      if (withTop) {
        out_ += "top:";
        appendPixels(out_, y);
      }
      if (rotation != 0) {
        out_ += withTop ? ";transform:rotate(" : "transform:rotate(";
        appendNum(out_, -rotation);
        out_ += "deg)";
      }
    }
    out_ += "\">";
  }

  void operator()(const PreparedBox& item, bool withTop) {
    openBox("<p class=\"c", item.rect.y, withTop);
    out_ += "</p>";
  }

  void operator()(const PreparedText& item, bool withTop) {
    const std::uint32_t cls = classes_[next_];
    openBox("<p class=\"c", item.rect.y, withTop, item.style().rotation);
    const auto [first, last] = shownLines(item);
    if (styles_.boxClass(cls).lineHeight >= 0) {
      for (std::size_t i = first; i < last; ++i) {
        if (i > first) out_ += '\n';
        appendHtmlEscaped(out_, item.lines[i].text);
      }
    } else {
      for (std::size_t i = first; i < last; ++i) {
        const TextLine& line = item.lines[i];
        if (line.text.empty()) continue;
        out_ += "<span style=\"left:";
        appendPixels(out_, line.x);
        out_ += ";top:";
        appendPixels(out_, line.top);
        out_ += ";line-height:";
        appendCents(out_, std::max(toCents(line.height), 0));
        out_ += "px\">";
        appendHtmlEscaped(out_, line.text);
        out_ += "</span>";
      }
    }
    out_ += "</p>";
  }

  void operator()(const PreparedImage& item, bool withTop) {
    openBox("<div class=\"b c", item.rect.y, withTop);
    const std::int32_t image = item.data ? styles_.imageClass(*item.data) : -1;
    if (image >= 0) {
      out_ += "<div class=\"p i";
      appendInt(out_, image);
      out_ += "\" style=\"";
      appendBox(out_, {item.image.x - item.rect.x, item.image.y - item.rect.y, item.image.w, item.image.h});
      out_ += "\"></div>";
    }
    out_ += "</div>";
  }

  void operator()(const PreparedLine& item, bool) {
    const double w = item.stroke.width;
    const double left = std::min(item.x1, item.x2) - w, top = std::min(item.y1, item.y2) - w;
    out_ += "<svg class=\"g\" style=\"";
    appendBox(out_, {left, top, std::abs(item.x2 - item.x1) + 2 * w, std::abs(item.y2 - item.y1) + 2 * w});
    out_ += "\"><line";
    point(" x1=\"", item.x1 - left, "\" y1=\"", item.y1 - top);
    point("\" x2=\"", item.x2 - left, "\" y2=\"", item.y2 - top);
    out_ += '"';
    paint(std::nullopt, item.stroke);
    out_ += "/></svg>";
  }

  void operator()(const PreparedShape& item, bool) {
    const double w = item.rect.w, h = item.rect.h;
    out_ += "<svg class=\"g\" style=\"";
    appendBox(out_, item.rect);
    out_ += "\">";
    switch (item.kind) {
      case ShapeKind::Rectangle:
      case ShapeKind::RoundRectangle:
        point("<rect width=\"", w, "\" height=\"", h);
        if (item.kind == ShapeKind::RoundRectangle) {
          out_ += "\" rx=\"";
          appendNum(out_, item.curve > 0 ? item.curve : 8);
        }
        break;
      case ShapeKind::Ellipse:
        point("<ellipse cx=\"", w / 2, "\" cy=\"", h / 2);
        point("\" rx=\"", w / 2, "\" ry=\"", h / 2);
        break;
      case ShapeKind::Triangle:
        point("<polygon points=\"", w / 2, ",", 0);
        point(" ", w, ",", h);
        point(" ", 0, ",", h);
        break;
      case ShapeKind::Diamond:
        point("<polygon points=\"", w / 2, ",", 0);
        point(" ", w, ",", h / 2);
        point(" ", w / 2, ",", h);
        point(" ", 0, ",", h / 2);
        break;
      case ShapeKind::Diagonal1: point("<line x1=\"0\" y1=\"", h, "\" x2=\"", w); out_ += "\" y2=\"0"; break;
      case ShapeKind::Diagonal2: point("<line x1=\"0\" y1=\"0\" x2=\"", w, "\" y2=\"", h); break;
    }
    out_ += '"';
    paint(item.fill ? item.fill : std::optional<Color>(Color::none()), item.stroke);
    out_ += "/></svg>";
  }

  void point(const char* before, double a, const char* between, double b) {
    out_ += before;
    appendNum(out_, a);
    out_ += between;
    appendNum(out_, b);
  }

  // SVG paint attributes; fill none for a transparent fill, none written for a line.
  void paint(const std::optional<Color>& fill, const Stroke& stroke) {
    if (fill) {
      out_ += " fill=\"";
      if (fill->isNone()) out_ += "none";
      else appendCssColor(out_, *fill);
      out_ += '"';
    }
    out_ += " stroke=\"";
    appendCssColor(out_, stroke.color);
    out_ += "\" stroke-width=\"";
    appendNum(out_, stroke.width);
    out_ += '"';
    out_ += dash(stroke);
  }

  const HtmlStyles& styles_;
  std::string out_;
  std::size_t lastSize_ = 0;
  const std::uint32_t* classes_ = nullptr;
  std::size_t next_ = 0;
};

}  // namespace

void exportHtml(const PreparedReport& report, std::ostream& out, const HtmlOptions& options) {
  const int total = static_cast<int>(report.pages.size());
  const int first = std::clamp(options.firstPage, 1, std::max(total, 1));
  const int last = options.lastPage <= 0 ? total : std::min(options.lastPage, total);

  const std::size_t count = last >= first ? static_cast<std::size_t>(last - first + 1) : 0;
  const auto pageAt = [&](std::size_t i) -> const PreparedPage& {
    return report.pages[static_cast<std::size_t>(first - 1) + i];
  };

  // Every box and text gets its class before anything is written, so that the style block,
  // which comes first, holds them all. Pages are collected apart and taken in in order, which
  // numbers the classes as one pass over the pages would.
  HtmlStyles styles;
  std::vector<std::uint32_t> classes;        // of every item of the pages, page after page
  std::vector<std::size_t> pageStart(count);  // where each page's items start in `classes`
  encodeInOrder<PageClasses>(
      count, options.workers, [&] { return [&](std::size_t i) { return collectClasses(pageAt(i)); }; },
      [&](std::size_t i, PageClasses&& page) {
        const std::vector<std::uint32_t> merged = styles.merge(page.styles);
        pageStart[i] = classes.size();
        for (const std::uint32_t c : page.classes) classes.push_back(merged[c]);
      });

  std::string o;
  const std::string& title = options.title.empty() ? report.title : options.title;
  o += "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n<title>";
  appendHtmlEscaped(o, title);
  o += "</title>\n<style>\n"
       "body{margin:0;background:#e6e6e6;color:#000}\n"
       ".page{position:relative;margin:8px auto;background:#fff;overflow:hidden;box-shadow:0 0 4px #999}\n"
       // Boxes and texts are <p>, pictures .b, lines and shapes .g; each placed by its class.
       "p,.b,.g{position:absolute;top:0;margin:0;box-sizing:border-box;overflow:hidden;white-space:pre}\n"
       ".g{overflow:visible}\n.r{position:absolute;left:0}\np>span{position:absolute}\n"
       ".p{position:absolute;background-size:100% 100%}\n"
       ".nav{text-align:center;padding:4px;font-family:sans-serif}\n"
       "@media print{body{background:none}.page{margin:0;box-shadow:none;page-break-after:always}.nav{display:none}}\n";
  styles.appendRules(o);
  o += "</style></head>\n<body>\n";
  if (options.pageNavigation && total > 0) {
    o += "<nav class=\"nav\">";
    for (int p = first; p <= last; ++p) {
      o += "<a href=\"#page";
      appendInt(o, p);
      o += "\">";
      appendInt(o, p);
      o += "</a> ";
    }
    o += "</nav>\n";
  }
  const auto put = [&out](const std::string& text) { out.write(text.data(), static_cast<std::streamsize>(text.size())); };
  put(o);
  encodeInOrder<std::string>(
      count, options.workers,
      [&] {
        return [&, writer = PageWriter(styles)](std::size_t i) mutable {
          return writer.page(pageAt(i), first + static_cast<int>(i), classes.data() + pageStart[i]);
        };
      },
      [&](std::size_t, std::string&& page) { put(page); });
  put("</body></html>\n");
}

}  // namespace ostrel::exports
