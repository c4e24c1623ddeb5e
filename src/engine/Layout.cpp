#include "engine/Layout.h"

#include "engine/BandTree.h"
#include "engine/Barcodes.h"
#include "engine/CheckBoxes.h"
#include "engine/DisplayFormat.h"
#include "engine/Evaluator.h"
#include "engine/Expression.h"
#include "engine/ImageSize.h"
#include "engine/PictureData.h"
#include "engine/RtfText.h"
#include "engine/TemplateValues.h"
#include "engine/TextTemplate.h"
#include "platform/Text.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace ostrel::engine {

namespace {

constexpr double kPxPerMm = 96.0 / 25.4;

FontSpec fontSpec(const Font& f) {
  FontSpec s;
  s.family = f.name;
  s.sizePt = f.size;
  s.bold = f.style & FontStyle::Bold;
  s.italic = f.style & FontStyle::Italic;
  s.underline = f.style & FontStyle::Underline;
  s.strikeout = f.style & FontStyle::StrikeOut;
  s.color = f.color;
  return s;
}

Stroke stroke(const FrameLine& l) { return Stroke{l.width, l.color, l.style}; }

Border border(const Frame& f) {
  Border b;
  b.sides = f.sides;
  b.left = stroke(f.left);
  b.right = stroke(f.right);
  b.top = stroke(f.top);
  b.bottom = stroke(f.bottom);
  return b;
}

std::optional<Color> fillColor(const Fill& f) {
  if (f.type == FillType::Brush && f.style == BrushStyle::Clear) return std::nullopt;
  if (f.type == FillType::Gradient) return f.startColor;  // drawn flat for now
  if (f.backColor.isNone()) return std::nullopt;
  return f.backColor;
}

// What one evaluation sees: the rows of the data sources as they stand, the page, the line.
class Context final : public EvalContext {
 public:
  Context(const BuildInput& in, std::map<std::string, MemTable*, std::less<>>& sources) : in_(in), sources_(sources) {}

  std::optional<Value> field(std::string_view dataSet, std::string_view name) override {
    // Names come from parsed expressions that live as long as the build: the column is looked
    // up once per place a field is named, not on every row.
    FieldSlot& slot = fields_[name.data()];
    if (slot.name != name || slot.set != dataSet) {
      slot.set = dataSet, slot.name = name;
      slot.table = source(dataSet);
      slot.column = slot.table ? slot.table->fieldIndex(name) : -1;
    }
    MemTable* t = slot.table;
    const int col = slot.column;
    if (!t || col < 0) return std::nullopt;
    if (t->recNo() < 0) return Value();
    CellValue v = t->value(t->recNo(), col);
    if (const auto* d = std::get_if<double>(&v)) return Value(*d);
    if (auto* s = std::get_if<std::string>(&v)) return Value(std::move(*s));
    if (const auto* t2 = std::get_if<DateTime>(&v)) return Value(*t2);
    return Value();
  }

  std::optional<Value> variable(std::string_view name) override {
    const std::string upper = toUpper(name);
    if (upper == "PAGE" || upper == "PAGE#") return Value(page);
    if (upper == "TOTALPAGES" || upper == "TOTALPAGES#") return Value(totalPages);
    if (upper == "LINE" || upper == "LINE#") return Value(line);
    if (upper == "DATE") return Value(DateTime{std::floor(in_.started.days)});
    if (upper == "TIME") return Value(DateTime{in_.started.days - std::floor(in_.started.days)});
    if (upper == "COPYNAME#") return Value(std::string());
    if (!in_.variables) return std::nullopt;
    const Variable* v = in_.variables->find(name);
    if (!v) return std::nullopt;
    if (v->isData) return Value(Variables::dataText(v->value));
    return variableExpression(*v);
  }

  Value aggregate(const Expr& node) override {
    auto it = accumulators.find(&node);
    if (it == accumulators.end()) return Value(0.0);
    const Accumulator& a = it->second;
    switch (node.aggregate) {
      case AggregateKind::Sum: return Value(a.sum);
      case AggregateKind::Count: return Value(static_cast<double>(a.count));
      case AggregateKind::Avg: return a.count ? Value(a.sum / static_cast<double>(a.count)) : Value(0.0);
      case AggregateKind::Min: return a.count ? a.min : Value();
      case AggregateKind::Max: return a.count ? a.max : Value();
    }
    return Value();
  }

  std::optional<Value> memoValue() override { return memoValue_; }
  DateTime now() override { return in_.started; }

  MemTable* source(std::string_view name) {
    for (auto& [key, table] : sources_)
      if (equalsIgnoreCase(key, name)) return table;
    return nullptr;
  }

  struct Accumulator {
    double sum = 0;
    long long count = 0;
    Value min, max;
    const Band* owner = nullptr;  // the band whose printing resets it
    std::string dataBand;         // the data band whose rows it counts
    const Band* counted = nullptr;  // that band, once found on the page
    int resets = 0;               // times it was reset
    int pageTotal = -1;           // its place among the totals of page and column footers

    void takeValues(const Accumulator& from) {
      sum = from.sum, count = from.count, min = from.min, max = from.max;
    }
  };

  int page = 1;
  int totalPages = 0;
  int line = 0;
  std::optional<Value> memoValue_;
  std::unordered_map<const Expr*, Accumulator> accumulators;

 private:
  std::optional<Value> variableExpression(const engine::Variable& v) {
    // Template variables are expressions; a variable naming itself must not recurse forever.
    if (depth_ > 16) throw EvalError(0, "Variable " + v.name + " refers to itself");
    auto it = compiled_.find(v.name);
    if (it == compiled_.end()) it = compiled_.emplace(v.name, parseExpression(v.value)).first;
    if (!it->second.ok()) throw EvalError(0, "Variable " + v.name + ": " + it->second.error.describe());
    ++depth_;
    try {
      Value result = evaluate(*it->second.expr, *this);
      --depth_;
      return result;
    } catch (...) {
      --depth_;
      throw;
    }
  }

  struct FieldSlot {
    std::string set, name;
    MemTable* table = nullptr;
    int column = -1;
  };

  const BuildInput& in_;
  std::map<std::string, MemTable*, std::less<>>& sources_;
  std::unordered_map<const char*, FieldSlot> fields_;  // by the address of the field's name
  std::map<std::string, ParseResult> compiled_;
  int depth_ = 0;
};

// A band laid out but not yet placed: items relative to the band's top-left corner.
struct RenderedBand {
  const Band* band = nullptr;
  double height = 0;
  std::vector<PreparedItem> items;
  // Texts of SuppressRepeated objects, remembered only once the band is placed.
  std::vector<std::pair<const Object*, std::string>> shown;
};

void offset(PreparedItem& item, double dx, double dy) {
  std::visit(
      [&](auto& i) {
        using T = std::decay_t<decltype(i)>;
        if constexpr (std::is_same_v<T, PreparedLine>) {
          i.x1 += dx, i.x2 += dx, i.y1 += dy, i.y2 += dy;
        } else if constexpr (std::is_same_v<T, PreparedImage>) {
          i.rect.x += dx, i.rect.y += dy, i.image.x += dx, i.image.y += dy;
        } else {
          i.rect.x += dx, i.rect.y += dy;
        }
      },
      item);
}

double itemBottom(const PreparedItem& item) {
  return std::visit(
      [](const auto& i) {
        using T = std::decay_t<decltype(i)>;
        if constexpr (std::is_same_v<T, PreparedLine>) return std::max(i.y1, i.y2);
        else return i.rect.y + i.rect.h;
      },
      item);
}

constexpr double kEps = 0.01;

std::string_view trimBlanks(std::string_view s) {
  const std::size_t first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// A band cut at `cut` pixels from its top: what stays on this page and what continues on the
// next. Texts are cut between their lines; a line that straddles the cut moves down whole.
struct SplitBand {
  RenderedBand head, rest;
  bool headHasContent = false;  // something more than backgrounds stays above the cut
};

SplitBand splitBand(const RenderedBand& r, double cut) {
  SplitBand s;
  s.head.band = s.rest.band = r.band;
  s.head.height = cut;
  s.head.shown = r.shown;
  double restHeight = r.height - cut;
  const auto toRest = [&](PreparedItem item, double top) {
    offset(item, 0, -std::min(cut, top));  // an item straddling the cut starts the next part
    restHeight = std::max(restHeight, itemBottom(item));
    s.rest.items.push_back(std::move(item));
  };
  for (const PreparedItem& item : r.items) {
    if (itemBottom(item) <= cut + kEps) {
      s.head.items.push_back(item);
      if (!std::holds_alternative<PreparedBox>(item)) s.headHasContent = true;
      continue;
    }
    if (const auto* t = std::get_if<PreparedText>(&item); t && t->rect.y < cut - kEps) {
      PreparedText above = *t, below = *t;
      above.lines.clear(), below.lines.clear();
      const double lift = cut - t->rect.y;
      for (const TextLine& line : t->lines) {
        if (line.top + line.height <= lift + kEps) {
          above.lines.push_back(line);
        } else {
          TextLine moved = line;
          moved.top -= lift, moved.baseline -= lift;
          below.lines.push_back(std::move(moved));
        }
      }
      above.rect.h = lift;
      below.rect.y = 0;
      below.rect.h = t->rect.h - lift;
      if (!below.lines.empty() && !t->lines.empty()) {
        // Continued lines start as far from the box's top as the first line did.
        double first = below.lines.front().top;
        for (const TextLine& l : below.lines) first = std::min(first, l.top);
        const double push = std::max(0.0, t->lines.front().top - first);
        for (TextLine& l : below.lines) l.top += push, l.baseline += push;
        below.rect.h += push;
      }
      if (!above.lines.empty()) s.headHasContent = true;
      s.head.items.push_back(std::move(above));
      restHeight = std::max(restHeight, below.rect.h);
      s.rest.items.push_back(std::move(below));
      continue;
    }
    if (const auto* b = std::get_if<PreparedBox>(&item); b && b->rect.y < cut - kEps) {
      PreparedBox above = *b, below = *b;
      above.rect.h = cut - b->rect.y;
      below.rect.y = 0;
      below.rect.h = b->rect.y + b->rect.h - cut;
      s.head.items.push_back(std::move(above));
      restHeight = std::max(restHeight, below.rect.h);
      s.rest.items.push_back(std::move(below));
      continue;
    }
    if (const auto* l = std::get_if<PreparedLine>(&item); l && l->x1 == l->x2 && std::min(l->y1, l->y2) < cut - kEps) {
      PreparedLine above = *l, below = *l;
      const bool down = l->y1 <= l->y2;
      (down ? above.y2 : above.y1) = cut;
      (down ? below.y1 : below.y2) = 0;
      (down ? below.y2 : below.y1) -= cut;
      s.head.items.push_back(std::move(above));
      s.rest.items.push_back(std::move(below));
      restHeight = std::max(restHeight, std::max(below.y1, below.y2));
      continue;
    }
    // Pictures, shapes and slanted lines do not cut: they continue whole.
    const double top = std::visit(
        [](const auto& i) {
          using T = std::decay_t<decltype(i)>;
          if constexpr (std::is_same_v<T, PreparedLine>) return std::min(i.y1, i.y2);
          else return i.rect.y;
        },
        item);
    toRest(item, top);
  }
  s.rest.height = std::max(0.0, restHeight);
  return s;
}

// Text with AllowHTMLTags: tags stripped, and the styles that cover all of it.
struct HtmlText {
  std::string text;
  unsigned addStyle = 0;  // FontStyle bits
  std::optional<Color> color;
  bool partial = false;  // a style covers only part of the text and is not drawn
};

std::optional<Color> htmlColor(std::string_view v) {
  static const std::pair<std::string_view, Color> names[] = {
      {"black", kBlack}, {"white", kWhite}, {"red", Color::rgb(255, 0, 0)}, {"green", Color::rgb(0, 128, 0)},
      {"blue", Color::rgb(0, 0, 255)}, {"gray", Color::rgb(128, 128, 128)}, {"maroon", Color::rgb(128, 0, 0)},
      {"navy", Color::rgb(0, 0, 128)}, {"yellow", Color::rgb(255, 255, 0)}, {"lime", Color::rgb(0, 255, 0)}};
  if (v.size() == 7 && v[0] == '#') {
    unsigned rgb = 0;
    for (char c : v.substr(1)) {
      const int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                    : std::isxdigit(static_cast<unsigned char>(c)) ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                                                                   : -1;
      if (d < 0) return std::nullopt;
      rgb = rgb << 4 | static_cast<unsigned>(d);
    }
    return Color::rgb(static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8), static_cast<std::uint8_t>(rgb));
  }
  for (const auto& [name, color] : names)
    if (equalsIgnoreCase(name, v)) return color;
  return std::nullopt;
}

HtmlText stripHtml(std::string_view s) {
  HtmlText out;
  struct Span {
    std::string tag;
    unsigned style = 0;
    std::optional<Color> color;
    std::size_t from = 0, to = std::string::npos;
  };
  std::vector<Span> spans;
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '<') {
      const std::size_t close = s.find('>', i);
      if (close == std::string_view::npos) {
        out.text += s.substr(i);
        break;
      }
      std::string_view tag = s.substr(i + 1, close - i - 1);
      i = close + 1;
      const bool closing = !tag.empty() && tag[0] == '/';
      if (closing) tag.remove_prefix(1);
      std::size_t n = 0;
      while (n < tag.size() && std::isalpha(static_cast<unsigned char>(tag[n]))) ++n;
      std::string name(tag.substr(0, n));
      for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (name == "br") {
        out.text += '\n';
        continue;
      }
      if (closing) {
        for (std::size_t k = spans.size(); k-- > 0;)
          if (spans[k].tag == name && spans[k].to == std::string::npos) {
            spans[k].to = out.text.size();
            break;
          }
        continue;
      }
      Span span;
      span.tag = name;
      span.from = out.text.size();
      if (name == "b" || name == "strong") span.style = FontStyle::Bold;
      else if (name == "i" || name == "em") span.style = FontStyle::Italic;
      else if (name == "u") span.style = FontStyle::Underline;
      else if (name == "s" || name == "strike") span.style = FontStyle::StrikeOut;
      else if (name == "font") {
        const std::size_t at = tag.find("color=");
        if (at != std::string_view::npos) {
          std::string_view v = tag.substr(at + 6);
          const char quote = !v.empty() && (v[0] == '"' || v[0] == '\'') ? v[0] : ' ';
          if (quote != ' ') v.remove_prefix(1);
          v = v.substr(0, v.find_first_of(quote == ' ' ? " " : std::string(1, quote)));
          span.color = htmlColor(v);
        }
        if (tag.find("size=") != std::string_view::npos || tag.find("face=") != std::string_view::npos) out.partial = true;
      } else {
        out.partial = true;  // sub, sup and the rest are not drawn
      }
      spans.push_back(std::move(span));
      continue;
    }
    if (c == '&') {
      const std::size_t semi = s.find(';', i);
      if (semi != std::string_view::npos && semi - i <= 8) {
        const std::string_view entity = s.substr(i + 1, semi - i - 1);
        static const std::pair<std::string_view, std::string_view> named[] = {
            {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\xC2\xA0"}};
        bool done = false;
        for (const auto& [key, text] : named)
          if (entity == key) out.text += text, done = true;
        if (!done && entity.size() > 1 && entity[0] == '#') {
          const bool hex = entity[1] == 'x' || entity[1] == 'X';
          const std::string digits(entity.substr(hex ? 2 : 1));
          char* end = nullptr;
          const unsigned long code = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
          if (!digits.empty() && end && *end == '\0') appendUtf8(out.text, static_cast<char32_t>(std::min(code, 0x110000UL))), done = true;
        }
        if (done) {
          i = semi + 1;
          continue;
        }
      }
    }
    out.text += c;
    ++i;
  }
  const std::size_t first = out.text.find_first_not_of(" \t\r\n");
  const std::size_t last = out.text.find_last_not_of(" \t\r\n");
  for (const Span& span : spans) {
    if (first == std::string::npos) break;
    const std::size_t to = std::min(span.to, out.text.size());
    const bool whole = span.from <= first && to > last;
    if (!whole) {
      if ((span.style || span.color) && span.from < to) out.partial = true;
      continue;
    }
    out.addStyle |= span.style;
    if (span.color) out.color = span.color;
  }
  return out;
}

// The lines of a text between its line breaks, as views into it.
std::vector<std::string_view> paragraphs(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find_first_of("\r\n", start);
    out.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
  }
  return out;
}

// Where an image goes inside its picture box.
Rect fitImage(const Rect& box, std::optional<PixelSize> size, const PictureView& view) {
  if (!size) return box;
  double w = size->width, h = size->height;  // one image pixel per pixel at 96 dpi
  if (view.stretched) {
    if (view.keepAspectRatio) {
      const double scale = std::min(box.w / w, box.h / h);
      w *= scale, h *= scale;
    } else {
      w = box.w, h = box.h;
    }
  }
  if (view.center) return {box.x + (box.w - w) / 2, box.y + (box.h - h) / 2, w, h};
  return {box.x, box.y, w, h};
}

// A memo measured but not yet placed: its lines and the height its text needs.
struct MemoLayout {
  PreparedText text;
  std::vector<bool> paragraphEnd;  // per line: the last line of its paragraph
  double lineHeight = 0, ascent = 0, textHeight = 0;
  double naturalHeight = 0;  // the box's height before MaxHeight stretching
  bool hidden = false;       // a highlight made it invisible
  bool sideways = false;     // rotated by 90 or 270 degrees
  std::optional<std::string> shown;  // for SuppressRepeated
};

class Builder {
 public:
  // A counting build only finds how many pages there are: it skips drawing bands whose
  // height cannot change.
  Builder(const BuildInput& in, int totalPages, bool counting = false)
      : counting_(counting), in_(in), log_(*in.log), measurer_(*in.measurer), sourceMap_(makeSources(in)),
        ctx_(in, sourceMap_) {
    ctx_.totalPages = totalPages;
  }

  PreparedReport run() {
    out_.title = in_.report->name;
    for (const Page& page : in_.report->pages) {
      if (page.subreportOnly) continue;
      runPage(page);
    }
    for (std::vector<Deferred>& list : deferred_) fillDeferred(list, 0);
    return std::move(out_);
  }

 private:
  static std::map<std::string, MemTable*, std::less<>> makeSources(const BuildInput& in) {
    std::map<std::string, MemTable*, std::less<>> m;
    for (const auto& s : in.sources) m.emplace(s.name, s.table);
    return m;
  }

  // ---- pages and columns ----

  void runPage(const Page& page) {
    page_ = &page;
    tree_ = readBandTree(page, log_);
    setupColumns();
    columnsClosed_ = false;
    alignObjects();
    collectAggregates();
    reprint_.clear();
    keep_.reset();
    keepDepth_ = 0;
    beginPage(true);
    if (tree_.reportTitle && !page.titleBeforeHeader) printBand(*tree_.reportTitle);
    for (const DataNode& master : tree_.masters) printData(master);
    if (tree_.reportSummary) {
      closeColumns();
      printBand(*tree_.reportSummary);
    }
    endPage(true);
    fillDeferred(deferred_[When::AtReportPageEnd], 0);
  }

  double mm(double v) const { return v * kPxPerMm; }

  void setupColumns() {
    columns_ = std::max(1, page_->columns);
    columnX_.assign(static_cast<std::size_t>(columns_), 0);
    const double width = page_->columnWidth > 0
                             ? mm(page_->columnWidth)
                             : mm(page_->paperWidth - page_->leftMargin - page_->rightMargin) / columns_;
    for (std::size_t c = 0; c < columnX_.size(); ++c)
      columnX_[c] = c < page_->columnPositions.size() && page_->columnPositions.size() >= columnX_.size()
                        ? mm(page_->columnPositions[c])
                        : static_cast<double>(c) * width;
  }

  void beginPage(bool first) {
    if (static_cast<int>(out_.pages.size()) >= in_.limits.maxPages)
      throw BuildError("The report has more than " + std::to_string(in_.limits.maxPages) + " pages");
    PreparedPage p;
    p.width = mm(page_->paperWidth);
    p.height = mm(page_->paperHeight);
    // Pages of one report hold about as many items as the one before: growing the list from
    // empty would move every item several times.
    if (!counting_) p.items.reserve(out_.pages.empty() ? 64 : out_.pages.back().items.size());
    out_.pages.push_back(std::move(p));
    ctx_.page = static_cast<int>(out_.pages.size());
    column_ = 0;
    left_ = mm(page_->leftMargin);
    y_ = contentTop_ = mm(page_->topMargin);
    bottom_ = mm(page_->paperHeight - page_->bottomMargin);
    if (tree_.pageFooter) bottom_ -= tree_.pageFooter->height;
    if (tree_.columnFooter && !columnsClosed_) bottom_ -= tree_.columnFooter->height;
    columnsBottom_ = 0;
    for (const Band* overlay : tree_.overlays)
      if (!overlay->printOnTop) placeAt(render(*overlay), mm(page_->topMargin) + overlay->top);
    const double pageTop = y_;
    const bool title = first && tree_.reportTitle && page_->titleBeforeHeader;
    if (title) printBand(*tree_.reportTitle, false);
    if (tree_.pageHeader && (!first || tree_.pageHeader->printOnFirstPage) && !lastPageWithoutHeader())
      printBand(*tree_.pageHeader, false);
    columnTop_ = y_;
    startColumn();
    if (title) contentTop_ = pageTop;  // the title is content: a band that does not fit below it may move on
  }

  // A page header that skips the last page: the counting pass tells which page that is. The
  // counting pass itself prints it everywhere, which can only leave the last page roomier.
  bool lastPageWithoutHeader() const {
    return !tree_.pageHeader->printOnLastPage && !counting_ && ctx_.page == ctx_.totalPages;
  }

  // Column header and reprinted headers at the top of the current column.
  void startColumn() {
    left_ = mm(page_->leftMargin) + columnX_[static_cast<std::size_t>(column_)];
    y_ = columnTop_;
    lastShown_.clear();  // a suppressed value shows again at the top of a column
    if (tree_.columnHeader && !columnsClosed_) printBand(*tree_.columnHeader, false);
    const std::size_t n = std::min(reprintLimit_, reprint_.size());
    for (std::size_t i = 0; i < n; ++i) printBand(*reprint_[i], false);
    contentTop_ = y_;
  }

  void endColumn() {
    if (columnsClosed_) return;
    if (tree_.columnFooter) printBand(*tree_.columnFooter, false);
    columnsBottom_ = std::max(columnsBottom_, y_);
    fillDeferred(deferred_[When::AtColumnEnd], 0);
  }

  // After the data, the summary prints across the whole page below the longest column, as
  // drawn; later pages of the summary have no columns.
  void closeColumns() {
    if (columns_ < 2) return;
    endColumn();
    columnsClosed_ = true;
    y_ = columnsBottom_;
    if (tree_.columnFooter) bottom_ += tree_.columnFooter->height;
    columns_ = 1;
    column_ = 0;
    left_ = mm(page_->leftMargin);
  }

  void endPage(bool last) {
    endColumn();
    if (tree_.pageFooter && (!last || tree_.pageFooter->printOnLastPage) &&
        (ctx_.page != 1 || tree_.pageFooter->printOnFirstPage)) {
      y_ = mm(page_->paperHeight - page_->bottomMargin) - tree_.pageFooter->height;
      placeAt(render(*tree_.pageFooter), y_);
      resetOwnedBy(*tree_.pageFooter);
    }
    for (const Band* overlay : tree_.overlays)
      if (overlay->printOnTop) placeAt(render(*overlay), mm(page_->topMargin) + overlay->top);
    fillDeferred(deferred_[When::AtPageEnd], 0);
  }

  void newPage() {
    endPage(false);
    beginPage(false);
  }

  // The flow is full: continue in the next column, or on a new page. What an open
  // keep-together block printed so far on this page moves along, unless it already starts at
  // the top, where moving would not help.
  void breakFlow() {
    acrossX_ = 0;  // a row in band columns that does not fit starts a line where it goes
    PreparedPage& page = out_.pages.back();
    const bool move = keep_ && keep_->page == out_.pages.size() - 1 && keep_->column == column_ &&
                      keep_->y > contentTop_ + kEps && keep_->item <= page.items.size();
    std::vector<PreparedItem> moved;
    double movedX = left_, movedY = 0, movedHeight = 0;
    if (move) {
      moved.assign(std::make_move_iterator(page.items.begin() + static_cast<std::ptrdiff_t>(keep_->item)),
                   std::make_move_iterator(page.items.end()));
      page.items.erase(page.items.begin() + static_cast<std::ptrdiff_t>(keep_->item), page.items.end());
      movedY = keep_->y;
      movedHeight = y_ - keep_->y;
      y_ = keep_->y;
      reprintLimit_ = keep_->reprints;  // headers opened inside the block travel with it
    }
    // The footers that close this column or page show their totals without the moving rows;
    // the totals they reset start again from those rows.
    std::vector<Context::Accumulator> current;
    if (move)
      for (std::size_t i = 0; i < pageTotals_.size(); ++i) {
        current.push_back(*pageTotals_[i]);
        pageTotals_[i]->takeValues(keep_->totalsBefore[i]);
      }
    if (column_ + 1 < columns_) {
      endColumn();
      ++column_;
      startColumn();
    } else {
      newPage();
    }
    reprintLimit_ = std::numeric_limits<std::size_t>::max();
    if (!move) return;
    for (std::size_t i = 0; i < pageTotals_.size(); ++i) {
      Context::Accumulator& a = *pageTotals_[i];
      a.takeValues(a.resets != current[i].resets ? keep_->totalsAdded[i] : current[i]);
    }
    PreparedPage& target = out_.pages.back();
    openKeep(target.items.size(), keep_->reprints);
    for (PreparedItem& item : moved) {
      offset(item, left_ - movedX, y_ - movedY);
      target.items.push_back(std::move(item));
    }
    y_ += movedHeight;
  }

  void startKeep() {
    if (keepDepth_++ == 0) openKeep(out_.pages.back().items.size(), reprint_.size());
  }

  void openKeep(std::size_t item, std::size_t reprints) {
    keep_ = Keep{out_.pages.size() - 1, item, y_, reprints, column_, {}, {}};
    for (const Context::Accumulator* a : pageTotals_) {
      keep_->totalsBefore.push_back(*a);
      keep_->totalsAdded.emplace_back();
    }
  }

  void endKeep() {
    if (keepDepth_ > 0 && --keepDepth_ == 0) keep_.reset();
  }

  // ---- bands ----

  bool atPageTop() const { return y_ <= contentTop_ + kEps; }
  bool fits(double height) const { return y_ + height <= bottom_ + kEps; }

  // Prints a band (and its child) at the cursor, moving to the next column or page first when
  // it does not fit, or splitting it there when it may split. `beforePlace` runs once the
  // band's place is settled (a data row counts into totals on the page it prints on).
  void printBand(const Band& band, bool mayBreak = true, const std::function<void()>& beforePlace = {}) {
    if (!band.visible) {
      if (beforePlace) beforePlace();
      return printChild(band, true);
    }
    if (band.startNewPage && mayBreak && !atPageTop()) newPage();
    const bool keepChild = mayBreak && band.keepChild && tree_.childOf(band);
    if (keepChild) startKeep();
    RenderedBand r = render(band);
    bool again = false;
    while (mayBreak && !band.allowSplit && !fits(r.height) && !atPageTop()) {
      breakFlow();
      again = true;
    }
    if (beforePlace) {
      beforePlace();
      again = again || aggregateBands_.contains(&band);
    }
    if (again) r = render(band);  // page numbers and totals as they stand now
    if (mayBreak && band.allowSplit && !fits(r.height)) placeSplit(std::move(r));
    else placeAt(std::move(r), y_);
    resetOwnedBy(band);
    printChild(band, false);
    if (keepChild) endKeep();
  }

  void placeSplit(RenderedBand r) {
    const Band& band = *r.band;
    std::vector<double> cuts;  // where the parts placed so far were cut off
    while (!fits(r.height)) {
      const bool top = atPageTop();
      const double cut = std::max(0.0, bottom_ - y_);
      SplitBand s = splitBand(r, cut);
      if (!s.headHasContent && !top) {
        breakFlow();
      } else {
        if (top && s.rest.height >= r.height - kEps) break;  // nothing would get shorter: let it run over
        placeAt(std::move(s.head), y_);
        breakFlow();
        cuts.push_back(cut);
        r = std::move(s.rest);
      }
      // The part on the new page shows that page's number and the totals as they stand now:
      // lay the band out again and cut off what the earlier pages took.
      if (showsPageOrTotals(band)) {
        r = render(band);
        for (double c : cuts) r = splitBand(r, c).rest;
      }
    }
    placeAt(std::move(r), y_);
  }

  bool showsPageOrTotals(const Band& band) {
    auto it = pageDependent_.find(&band);
    if (it != pageDependent_.end()) return it->second;
    bool depends = aggregateBands_.contains(&band);
    for (const Object& object : band.objects)
      if (const MemoView* memo = object.memo()) depends = depends || toUpper(memo->text()).find("PAGE") != std::string::npos;
    return pageDependent_.emplace(&band, depends).first->second;
  }

  void printChild(const Band& band, bool parentInvisible) {
    const Band* child = tree_.childOf(band);
    if (!child || (parentInvisible && !band.printChildIfInvisible)) return;
    printBand(*child);
  }

  void placeAt(RenderedBand r, double top) {
    PreparedPage& page = out_.pages.back();
    const double x = left_ + acrossX_ + (r.band ? r.band->left : 0);
    for (auto& item : r.items) {
      offset(item, x, top);
      if (!deferredObjects_.empty())
        if (auto* text = std::get_if<PreparedText>(&item); text && text->pending) deferText(*text, page.items.size());
      page.items.push_back(std::move(item));
    }
    items_ += r.items.size();
    if (items_ > in_.limits.maxItems)
      throw BuildError("The report has more than " + std::to_string(in_.limits.maxItems) + " printed objects");
    if (top >= y_ - kEps) y_ = top + r.height;
    for (auto& [object, text] : r.shown) lastShown_[object] = std::move(text);
  }

  // ---- data ----

  MemTable* tableOf(const Band& band) {
    MemTable* table = band.dataSetName.empty() ? nullptr : ctx_.source(band.dataSetName);
    if (!band.dataSetName.empty() && !table)
      log_.addOnce("Data band " + band.name + ": no data source named " + band.dataSetName);
    return table;
  }

  long long rowCount(const Band& band, MemTable* table) const {
    if (table) return table->active() ? table->recordCount() : 0;
    return band.dataSetName.empty() ? band.rowCount : 0;
  }

  bool rowPasses(const Band& band, MemTable* table, long long row) {
    if (table) table->moveTo(row);
    return band.filter.empty() || truth(band.filter, band.name + ".Filter");
  }

  // Whether `row` prints: it passes the filter and, unless the band prints without details,
  // some detail band has a row for it. Leaves the table on `row`.
  bool printable(const DataNode& node, MemTable* table, long long row) {
    const Band& band = *node.data;
    if (!rowPasses(band, table, row)) return false;
    return node.details.empty() || band.printIfDetailEmpty || anyDetailRow(node);
  }

  // Whether no row after `row` prints; the table is back on `row` afterwards.
  bool isLastRow(const DataNode& node, MemTable* table, long long row) {
    const long long rows = rowCount(*node.data, table);
    bool last = true;
    for (long long next = row + 1; next < rows && last; ++next) last = !printable(node, table, next);
    if (table) table->moveTo(row);
    return last;
  }

  // Whether a detail band of `node` has a row to print for the current master row.
  bool anyDetailRow(const DataNode& node) {
    for (const DataNode& detail : node.details) {
      MemTable* table = tableOf(*detail.data);
      const long long rows = rowCount(*detail.data, table);
      const std::int64_t saved = table ? table->recNo() : -1;
      bool found = false;
      for (long long row = 0; row < rows && !found; ++row) found = rowPasses(*detail.data, table, row);
      if (table && saved >= 0) table->moveTo(saved);
      if (found) return true;
    }
    return false;
  }

  // Rows of a data band with band columns go side by side, left to right, then on a new line.
  // A row starts a new line when anything else printed since the row before.
  struct BandColumns {
    explicit BandColumns(const Band& band)
        : count(band.columns),
          step((band.columnWidth > 0 ? band.columnWidth : band.width / band.columns) + band.columnGap) {}

    void before(Builder& b) {
      const bool sameLine = index > 0 && b.out_.pages.size() == page && b.column_ == column &&
                            b.out_.pages.back().items.size() == items;
      if (!sameLine) index = 0;
      if (index > 0) b.y_ = top;
      b.acrossX_ = index * step;
      pageBefore = b.out_.pages.size();
      columnBefore = b.column_;
      yBefore = b.y_;
    }

    void after(Builder& b) {
      b.acrossX_ = 0;
      const bool moved = b.out_.pages.size() != pageBefore || b.column_ != columnBefore;
      if (moved) index = 0;  // the row went to the start of a line in the next column or page
      if (index == 0) {
        top = moved ? b.contentTop_ : yBefore;
        bottom = b.y_;
      }
      bottom = std::max(bottom, b.y_);
      b.y_ = bottom;
      index = (index + 1) % count;
      page = b.out_.pages.size();
      column = b.column_;
      items = b.out_.pages.back().items.size();
    }

    int count;
    double step;
    int index = 0;
    double top = 0, bottom = 0;  // of the current line
    std::size_t page = 0, items = 0;
    int column = 0;
    std::size_t pageBefore = 0;
    int columnBefore = 0;
    double yBefore = 0;
  };

  // What a printed header holds together: 1 until the first row (KeepWithData), 2 until its
  // footer (KeepTogether).
  enum Hold : int { None = 0, UntilFirstRow = 1, UntilFooter = 2 };

  void printData(const DataNode& node) {
    const Band& band = *node.data;
    MemTable* table = tableOf(band);
    const long long rows = rowCount(band, table);
    const int previousLine = ctx_.line;
    ctx_.line = 0;

    const std::size_t levels = node.groupHeaders.size();
    std::vector<Value> keys(levels);
    std::vector<Hold> holds(levels, Hold::None);
    // Where the texts waiting for the end of this data band and of each open group begin.
    const std::size_t dataDeferred = deferred_[When::AtDataEnd].size();
    std::vector<std::size_t> groupDeferred(levels, 0);
    Hold headerHold = Hold::None;
    bool started = false;
    long long lastRow = -1;
    // KeepFooter holds the last row together with the footers that follow it.
    const bool keepFooter = band.keepFooter && node.footer;
    bool footerKept = false;
    std::optional<BandColumns> across;
    if (band.columns > 1) across.emplace(band);
    for (long long row = 0; row < rows; ++row) {
      if (!printable(node, table, row)) continue;
      if (++rowsPrinted_ > in_.limits.maxRows)
        throw BuildError("The report has more than " + std::to_string(in_.limits.maxRows) + " data rows");
      // Which group levels change with this row.
      std::size_t changed = levels;
      std::vector<Value> now(levels);
      for (std::size_t g = 0; g < levels; ++g) {
        now[g] = value(node.groupHeaders[g]->condition, node.groupHeaders[g]->name + ".Condition");
        if (changed == levels && (!started || !(now[g] == keys[g]))) changed = g;
      }
      if (started && changed < levels) {
        if (table) table->moveTo(lastRow);
        closeGroups(node, changed, holds, groupDeferred);
        if (table) table->moveTo(row);
      }
      if (keepFooter && !footerKept && isLastRow(node, table, row)) {
        startKeep();
        footerKept = true;
      }
      if (!started) {
        if (node.header) {
          if (node.header->keepWithData || band.keepHeader) {
            startKeep();
            headerHold = Hold::UntilFirstRow;
          }
          printBand(*node.header);
          if (node.header->reprintOnNewPage) reprint_.push_back(node.header);
        }
        started = true;
      }
      // `changed` is 0 on the first row, so every group opens then.
      for (std::size_t g = changed; g < levels; ++g) {
        const Band& header = *node.groupHeaders[g];
        holds[g] = header.keepTogether ? Hold::UntilFooter : header.keepWithData ? Hold::UntilFirstRow : Hold::None;
        if (holds[g] != Hold::None) startKeep();
        groupDeferred[g] = deferred_[When::AtGroupEnd].size();
        printBand(header);
        if (header.reprintOnNewPage) reprint_.push_back(&header);
      }
      keys = std::move(now);
      ++ctx_.line;
      if (across) across->before(*this);
      printBand(band, true, [&] { accumulate(band, band.visible); });
      if (across) across->after(*this);
      for (const DataNode& detail : node.details) printData(detail);
      if (band.footerAfterEach && node.footer) printBand(*node.footer);
      if (headerHold == Hold::UntilFirstRow) {
        endKeep();
        headerHold = Hold::None;
      }
      for (Hold& h : holds)
        if (h == Hold::UntilFirstRow) {
          endKeep();
          h = Hold::None;
        }
      lastRow = row;
    }
    if (started) {
      if (table) table->moveTo(lastRow);
      closeGroups(node, 0, holds, groupDeferred);
      if (node.footer && !band.footerAfterEach) printBand(*node.footer);
      std::erase(reprint_, node.header);
    }
    if (footerKept) endKeep();
    fillDeferred(deferred_[When::AtDataEnd], dataDeferred);
    ctx_.line = previousLine;
  }

  // Prints the footers of group levels `from` and deeper, innermost first.
  void closeGroups(const DataNode& node, std::size_t from, std::vector<Hold>& holds,
                   const std::vector<std::size_t>& groupDeferred) {
    for (std::size_t g = node.groupHeaders.size(); g-- > from;) {
      if (node.groupFooters[g]) printBand(*node.groupFooters[g]);
      fillDeferred(deferred_[When::AtGroupEnd], groupDeferred[g]);
      std::erase(reprint_, node.groupHeaders[g]);
      if (holds[g] != Hold::None) {
        endKeep();
        holds[g] = Hold::None;
      }
    }
  }

  // ---- expressions ----

  const ParseResult& compiled(const std::string& text) {
    auto it = expressions_.find(text);
    if (it == expressions_.end()) it = expressions_.emplace(text, parseExpression(text)).first;
    return it->second;
  }

  Value value(const std::string& text, const std::string& where) {
    const ParseResult& p = compiled(text);
    if (!p.ok()) {
      log_.addOnce(where + ": " + p.error.describe());
      return Value();
    }
    try {
      return evaluate(*p.expr, ctx_);
    } catch (const EvalError& e) {
      log_.addOnce(where + ": " + e.what());
      return Value();
    }
  }

  bool truth(const std::string& text, const std::string& where) {
    const Value v = value(text, where);
    if (v.isBoolean()) return v.boolean();
    if (v.isNumber()) return v.number() != 0;
    return false;
  }

  // ---- aggregates ----

  void collectAggregates() {
    ctx_.accumulators.clear();
    aggregateBands_.clear();
    for (const Band& band : page_->bands)
      for (const Object& object : objectsOf(band))
        if (const MemoView* memo = object.memo()) {
          std::vector<const Expr*> nodes;
          for (const TextPart& part : memoParts(object, *memo))
            if (part.expr) engine::collectAggregates(*part.expr, nodes);
          if (!nodes.empty()) aggregateBands_.insert(&band);
          for (const Expr* node : nodes) {
            auto& a = ctx_.accumulators[node];
            a.owner = &band;
            a.dataBand = node->band.empty() ? dataBandAbove(band) : node->band;
            for (const Band& b : page_->bands)
              if (isDataBand(b.kind) && equalsIgnoreCase(b.name, a.dataBand)) a.counted = &b;
          }
        }
    pageTotals_.clear();
    for (auto& [node, a] : ctx_.accumulators)
      if (a.owner->kind == BandKind::PageFooter || a.owner->kind == BandKind::ColumnFooter) {
        a.pageTotal = static_cast<int>(pageTotals_.size());
        pageTotals_.push_back(&a);
      }
  }

  // The data band a footer belongs to, for aggregates that name none.
  std::string dataBandAbove(const Band& footer) {
    std::string name;
    for (const Band& b : page_->bands) {
      if (&b == &footer) break;
      if (isDataBand(b.kind)) name = b.name;
    }
    return name;
  }

  void accumulate(const Band& dataBand, bool visible) {
    for (auto& [node, a] : ctx_.accumulators) {
      if (a.counted != &dataBand) continue;
      if (!visible && !(node->flags & 1)) continue;
      Context::Accumulator* added =
          keep_ && a.pageTotal >= 0 ? &keep_->totalsAdded[static_cast<std::size_t>(a.pageTotal)] : nullptr;
      if (node->aggregate == AggregateKind::Count) {
        ++a.count;
        if (added) ++added->count;
        continue;
      }
      if (node->operands.empty()) continue;
      Value v;
      try {
        v = evaluate(*node->operands[0], ctx_);
      } catch (const EvalError& e) {
        log_.addOnce(std::string("Aggregate in ") + a.owner->name + ": " + e.what());
        continue;
      }
      if (v.isNull()) continue;
      add(a, v);
      if (added) add(*added, v);
    }
  }

  static void add(Context::Accumulator& a, const Value& v) {
    const double n = v.isNumber() ? v.number() : v.isDateTime() ? v.dateTime().days : 0;
    a.sum += n;
    if (a.count == 0 || lessThan(v, a.min)) a.min = v;
    if (a.count == 0 || lessThan(a.max, v)) a.max = v;
    ++a.count;
  }

  static bool lessThan(const Value& a, const Value& b) {
    if (a.isText() && b.isText()) return a.text() < b.text();
    const auto num = [](const Value& v) {
      return v.isNumber() ? v.number() : v.isDateTime() ? v.dateTime().days : 0.0;
    };
    return num(a) < num(b);
  }

  void resetOwnedBy(const Band& band) {
    for (auto& [node, a] : ctx_.accumulators)
      if (a.owner == &band && !(node->flags & 2)) {
        a.sum = 0;
        a.count = 0;
        a.min = a.max = Value();
        ++a.resets;
      }
  }

  // ---- objects ----

  // A memo's text split into literal parts and parsed expressions, once per build.
  const std::vector<TextPart>& memoParts(const Object& object, const MemoView& memo) {
    auto it = memoTemplates_.find(&object);
    if (it != memoTemplates_.end()) return it->second;
    const Delimiters delimiters{memo.openDelimiter, memo.closeDelimiter};
    std::vector<TextPart> parts;
    if (!memo.dataSetName.empty() && !memo.dataField.empty()) {
      parts = splitText(delimiters.open + memo.dataSetName + ".\"" + memo.dataField + "\"" + delimiters.close, delimiters);
    } else if (memo.allowExpressions) {
      parts = splitText(memo.text(), delimiters);
    } else {
      TextPart literal;
      literal.text = memo.text();
      parts.push_back(std::move(literal));
    }
    return memoTemplates_.emplace(&object, std::move(parts)).first->second;
  }

  // ---- texts filled in later (Processing.ProcessAt) ----

  // A text waits for the end of the report, of a page, column, data band or group; then its
  // expressions are evaluated once more (totals as they stand then) and its lines replace the
  // ones it was placed with. The box keeps its size: the layout around it is settled.
  enum When : std::size_t { AtReportEnd, AtReportPageEnd, AtPageEnd, AtColumnEnd, AtDataEnd, AtGroupEnd, kWhenCount };

  struct Deferred {
    std::uint32_t id;  // the placed text's `pending`
    const Object* object;
    std::size_t page, item;  // where it was placed; a moving kept block may take it further
  };

  // Texts being laid out carry their object's number; placing turns that into their own.
  std::uint32_t deferredObject(const Object& object) {
    auto [it, fresh] = deferredIds_.try_emplace(&object, static_cast<std::uint32_t>(deferredObjects_.size() + 1));
    if (fresh) {
      deferredObjects_.push_back(&object);
      if (object.memo()->processAt == ProcessAt::Custom)
        log_.addOnce(object.name + ": Processing.ProcessAt paCustom needs a script; it is filled in at the end of the report");
    }
    return it->second;
  }

  static When whenOf(ProcessAt at) {
    switch (at) {
      case ProcessAt::ReportPageFinished: return When::AtReportPageEnd;
      case ProcessAt::PageFinished: return When::AtPageEnd;
      case ProcessAt::ColumnFinished: return When::AtColumnEnd;
      case ProcessAt::DataFinished: return When::AtDataEnd;
      case ProcessAt::GroupFinished: return When::AtGroupEnd;
      default: return When::AtReportEnd;
    }
  }

  void deferText(PreparedText& text, std::size_t item) {
    const Object* object = deferredObjects_[text.pending - 1];
    text.pending = ++placedDeferred_;
    deferred_[whenOf(object->memo()->processAt)].push_back({text.pending, object, out_.pages.size() - 1, item});
  }

  // Fills in the texts of `list` from `from` on, and forgets them.
  void fillDeferred(std::vector<Deferred>& list, std::size_t from) {
    if (from >= list.size()) return;
    const int page = ctx_.page;
    for (std::size_t i = from; i < list.size(); ++i) {
      const Deferred& d = list[i];
      PreparedText* text = nullptr;
      for (std::size_t p = d.page; p < out_.pages.size() && !text; ++p) {
        std::vector<PreparedItem>& items = out_.pages[p].items;
        const auto matches = [&](PreparedItem& item) {
          auto* t = std::get_if<PreparedText>(&item);
          return t && t->pending == d.id ? t : nullptr;
        };
        if (p == d.page && d.item < items.size()) text = matches(items[d.item]);
        for (std::size_t k = 0; k < items.size() && !text; ++k) text = matches(items[k]);
        if (text) ctx_.page = static_cast<int>(p) + 1;
      }
      if (!text) continue;
      MemoLayout m = measureMemo(*d.object, *d.object->memo());
      std::vector<PreparedItem> filled;
      placeMemo(*d.object, m, text->rect, filled);
      if (!filled.empty() && std::holds_alternative<PreparedText>(filled.front())) {
        const Rect rect = text->rect;
        *text = std::get<PreparedText>(std::move(filled.front()));
        text->rect = rect;
      } else {
        text->lines.clear();  // a highlight hides it now
      }
      text->pending = 0;
    }
    ctx_.page = page;
    list.resize(from);
  }

  // ---- object alignment ----

  // Objects with an Align other than None get their place across the band once per page:
  // left- and right-aligned ones stack from the band's sides in file order, centred ones sit in
  // the middle, and width- and client-aligned ones fill what the stacks leave between them.
  void alignObjects() {
    // Kept for the whole build: caches of parsed texts know objects by their address.
    auto [it, fresh] = alignedByPage_.try_emplace(page_);
    aligned_ = &it->second;
    if (!fresh) return;
    aligned_->assign(page_->bands.size(), std::nullopt);
    for (std::size_t i = 0; i < page_->bands.size(); ++i) {
      const Band& band = page_->bands[i];
      if (std::none_of(band.objects.begin(), band.objects.end(),
                       [](const Object& o) { return o.align != ObjectAlign::None; }))
        continue;
      std::vector<Object> objects = band.objects;
      double leftEdge = 0, rightEdge = band.width;
      for (Object& o : objects) {
        if (o.align == ObjectAlign::Left) {
          o.left = leftEdge;
          leftEdge += o.width;
        } else if (o.align == ObjectAlign::Right) {
          rightEdge -= o.width;
          o.left = rightEdge;
        }
      }
      for (Object& o : objects) {
        if (o.align == ObjectAlign::Center) o.left = (band.width - o.width) / 2;
        if (o.align == ObjectAlign::Width || o.align == ObjectAlign::Client) {
          o.left = leftEdge;
          o.width = std::max(0.0, rightEdge - leftEdge);
        }
        if (o.align == ObjectAlign::Bottom) o.top = band.height - o.height;
        if (o.align == ObjectAlign::Client) o.top = 0, o.height = band.height;
      }
      (*aligned_)[i] = std::move(objects);
    }
  }

  // The band's objects, in their aligned places.
  const std::vector<Object>& objectsOf(const Band& band) const {
    const auto i = static_cast<std::size_t>(&band - page_->bands.data());
    if (aligned_ && i < aligned_->size() && (*aligned_)[i]) return *(*aligned_)[i];
    return band.objects;
  }

  // Lays out a band's objects: stretching objects grow (or shrink) with their text, objects
  // below move down by as much as the objects above them moved (ShiftMode), a stretched band
  // follows its objects, and MaxHeight objects then reach down to the band's bottom.
  RenderedBand render(const Band& band) {
    RenderedBand r;
    r.band = &band;
    if (counting_ && !band.stretched && !band.allowSplit) {
      r.height = band.height;
      return r;
    }
    const std::vector<Object>& objects = objectsOf(band);
    r.items.reserve(objects.size() + 1);
    struct Placed {
      const Object* object;
      double top, height;
      std::optional<MemoLayout> memo;
    };
    std::vector<Placed> placed;
    double designBottom = 0, bottom = 0;
    for (const Object& designed : objects) {
      if (!designed.visible || !designed.printable) continue;
      const Object& object = asMemo(designed);
      Placed p{&object, object.top, object.height, std::nullopt};
      if (const MemoView* memo = object.memo()) {
        p.memo = measureMemo(object, *memo);
        p.height = p.memo->naturalHeight;
        if (p.memo->shown) r.shown.emplace_back(&object, *p.memo->shown);
      }
      if (object.shiftMode != ShiftMode::DontShift) {
        double shift = 0;
        for (const Placed& above : placed) {
          const double designEnd = above.object->top + above.object->height;
          const double moved = above.top + above.height - designEnd;
          if (moved <= 0 || designEnd > object.top + kEps) continue;
          const bool overlaps = above.object->left < object.left + object.width &&
                                object.left < above.object->left + above.object->width;
          if (object.shiftMode == ShiftMode::Always || overlaps) shift = std::max(shift, moved);
        }
        p.top += shift;
      }
      designBottom = std::max(designBottom, object.top + object.height);
      bottom = std::max(bottom, p.top + p.height);
      placed.push_back(std::move(p));
    }
    // A stretched band keeps the space the designer left below its objects.
    r.height = band.stretched && !placed.empty() ? std::max(0.0, band.height + bottom - designBottom) : band.height;
    if (const auto fill = fillColor(band.fill); fill || band.frame.sides)
      r.items.push_back(PreparedBox{{0, 0, band.width, r.height}, fill, border(band.frame)});
    for (Placed& p : placed) {
      // Objects aligned to the band's bottom, or filling it, follow its final height.
      if (p.object->align == ObjectAlign::Bottom) p.top = r.height - p.height;
      else if (p.object->align == ObjectAlign::Client) p.top = 0, p.height = r.height;
      const Rect rect{p.object->left, p.top, p.object->width, p.height};
      if (p.memo) {
        if (p.object->memo()->stretchMode == StretchMode::MaxHeight) p.height = std::max(p.height, r.height - p.top);
        placeMemo(*p.object, *p.memo, {p.memo->text.rect.x, rect.y, p.memo->text.rect.w, p.height}, r.items);
      } else {
        renderObject(*p.object, rect, r.items);
      }
    }
    return r;
  }

  void renderObject(const Object& object, const Rect& rect, std::vector<PreparedItem>& items) {
    switch (object.kind) {
      case ObjectKind::Line: {
        const LineView* l = object.line();
        PreparedLine line;
        line.x1 = rect.x, line.y1 = rect.y, line.x2 = rect.x + rect.w, line.y2 = rect.y + rect.h;
        line.stroke = stroke(object.frame.line);
        if (l) line.arrowStart = l->arrowStart, line.arrowEnd = l->arrowEnd;
        items.push_back(line);
        return;
      }
      case ObjectKind::Shape: {
        PreparedShape shape;
        shape.rect = rect;
        if (const ShapeView* s = object.shape()) shape.kind = s->shape, shape.curve = s->curve;
        shape.fill = fillColor(object.fill);
        shape.stroke = stroke(object.frame.line);
        items.push_back(shape);
        return;
      }
      case ObjectKind::Picture:
        renderPicture(object, rect, items);
        return;
      case ObjectKind::CheckBox:
        items.push_back(PreparedBox{rect, fillColor(object.fill), border(object.frame)});
        if (object.checkBox()) drawCheckMark(rect, *object.checkBox(), checkBoxState(object), items);
        return;
      case ObjectKind::BarCode:
        items.push_back(PreparedBox{rect, fillColor(object.fill), border(object.frame)});
        if (object.barCode()) renderBarCode(object, rect, items);
        return;
      default:
        log_.addOnce("Object " + object.name + " (" + object.className + ") is drawn as its frame only");
        items.push_back(PreparedBox{rect, fillColor(object.fill), border(object.frame)});
        return;
    }
  }

  // ---- check boxes and barcodes ----

  // What an object's DataField, else its Expression, else its own text gives.
  std::optional<Value> objectValue(const Object& object, const std::string& dataSet, const std::string& field,
                                   const std::string& expression) {
    if (!field.empty()) {
      std::optional<Value> v = ctx_.field(dataSet, field);
      if (!v) log_.addOnce(object.name + ": no field " + dataSet + "." + field);
      return v;
    }
    if (!trimBlanks(expression).empty()) return value(expression, object.name + ".Expression");
    return std::nullopt;
  }

  bool checkBoxState(const Object& object) {
    const CheckBoxView& view = *object.checkBox();
    const std::optional<Value> v = objectValue(object, view.dataSetName, view.dataField, view.expression);
    if (!v) return view.dataField.empty() && trimBlanks(view.expression).empty() && view.checked;
    if (const std::optional<bool> checked = checkedByValue(*v)) return *checked;
    log_.addOnce(object.name + ": the value is neither true nor false; the box is left unchecked");
    return false;
  }

  void renderBarCode(const Object& object, const Rect& rect, std::vector<PreparedItem>& items) {
    const BarCodeView& view = *object.barCode();
    std::string text;
    if (const std::optional<Value> v = objectValue(object, view.dataSetName, view.dataField, view.expression)) {
      text = valueToText(*v, userLocale());
    } else if (view.text.find('[') != std::string::npos) {
      auto it = linkTemplates_.find(&object);
      if (it == linkTemplates_.end()) it = linkTemplates_.emplace(&object, splitText(view.text)).first;
      RenderFormats formats;
      formats.settings = userLocale();
      text = engine::render(it->second, ctx_, formats, [&](const TextPart&, const std::string& message) {
               log_.addOnce(object.name + ": " + message);
             }).text;
    } else {
      text = view.text;
    }
    const BarcodeResult code = encodeBarcode(view.barType, text, view.calcCheckSum);
    if (!code.symbol) {
      log_.addOnce("Barcode " + object.name + ": cannot encode \"" + text + "\" as " + view.barType + ": " + code.error);
      return;
    }
    BarcodeLook look;
    look.rect = rect;
    look.rotation = view.rotation;
    look.showText = view.showText;
    look.font = fontSpec(object.font);
    look.name = object.name;
    drawBarcode(*code.symbol, look, measurer_, items);
  }

  // ---- rich text ----

  // A rich-text object drawn as a memo of its plain text, with its font, frame and stretching.
  const Object& asMemo(const Object& object) {
    const RichView* rich = object.rich();
    if (!rich) return object;
    std::unique_ptr<Object>& memo = richMemos_[&object];
    if (!memo) {
      memo = std::make_unique<Object>(object);
      MemoView view;
      view.lines = rich->lines;
      view.dataSetName = rich->dataSetName;
      view.dataField = rich->dataField;
      view.stretchMode = rich->stretchMode;
      memo->kind = ObjectKind::Memo;
      memo->view = std::move(view);
    }
    if (!rich->dataField.empty()) {
      // A field holds a whole document (or plain text) for each row: its text, taken literally.
      MemoView& view = std::get<MemoView>(memo->view);
      view.dataSetName.clear(), view.dataField.clear();
      view.allowExpressions = false;
      const std::optional<Value> v = objectValue(object, rich->dataSetName, rich->dataField, {});
      const std::string text = v ? valueToText(*v, userLocale()) : std::string();
      view.lines = splitLines(text.starts_with("{\\rtf") ? rtfToPlainText(text) : text);
      memoTemplates_.erase(memo.get());
    }
    return *memo;
  }

  // ---- pictures ----

  struct LoadedImage {
    std::shared_ptr<const ImageData> data;
    std::optional<PixelSize> size;
  };

  static LoadedImage loaded(const EmbeddedImage& image) {
    LoadedImage l;
    if (image.format == ImageFormat::None || image.format == ImageFormat::Unknown) return l;
    l.data = std::make_shared<const ImageData>(ImageData{image.format, image.bytes});
    l.size = imagePixelSize(image.format, image.bytes);
    return l;
  }

  void renderPicture(const Object& object, const Rect& rect, std::vector<PreparedItem>& items) {
    const PictureView& view = *object.picture();
    LoadedImage image;
    if (view.image.format != ImageFormat::None) {
      auto it = embedded_.find(&object);
      if (it == embedded_.end()) it = embedded_.emplace(&object, loaded(view.image)).first;
      image = it->second;
      if (!image.data) log_.addOnce("Picture " + object.name + ": the embedded image is in a format that is not drawn");
    } else if (!view.fileLink.empty()) {
      image = linkedImage(object, view);
    } else if (!view.dataField.empty()) {
      image = dataImage(object, view);
    }
    if (image.data && (image.data->format == ImageFormat::Emf || image.data->format == ImageFormat::Wmf))
      log_.addOnce("Picture " + object.name + ": EMF and WMF images are not drawn");
    PreparedImage out;
    out.rect = rect;
    out.frame = border(object.frame);
    out.data = image.data;
    out.image = fitImage(rect, image.size, view);
    items.push_back(std::move(out));
  }

  // The file name a FileLink gives: text with expressions in delimiters, an expression, or a
  // plain name.
  std::string linkName(const Object& object, const PictureView& view) {
    const std::string link(trimBlanks(view.fileLink));
    if (link.find('[') != std::string::npos) {
      auto it = linkTemplates_.find(&object);
      if (it == linkTemplates_.end()) it = linkTemplates_.emplace(&object, splitText(link)).first;
      RenderFormats formats;
      formats.settings = userLocale();
      return engine::render(it->second, ctx_, formats, [&](const TextPart&, const std::string& message) {
               log_.addOnce("Picture " + object.name + ": " + message);
             }).text;
    }
    if (link.starts_with('<') || link.starts_with('\'')) {
      const Value v = value(link, "Picture " + object.name + ".FileLink");
      return valueToText(v, userLocale());
    }
    return link;
  }

  LoadedImage linkedImage(const Object& object, const PictureView& view) {
    return fileImage(object, linkName(object, view));
  }

  // The image a data field holds: the image file's bytes as they are, in base64 (also as a
  // "data:" URL) or in hexadecimal, or else the name of a file in the image folders.
  LoadedImage dataImage(const Object& object, const PictureView& view) {
    const std::optional<Value> v = ctx_.field(view.dataSetName, view.dataField);
    if (!v) {
      log_.addOnce("Picture " + object.name + ": no field " + view.dataSetName + "." + view.dataField);
      return {};
    }
    if (!v->isText() || v->text().empty()) return {};
    const std::string& text = v->text();
    EmbeddedImage found = imageAtStart(text);
    if (found.format == ImageFormat::None) {
      if (std::optional<std::string> bytes = decodeBase64(text)) found = findImage(*bytes);
      else if (std::optional<std::string> hex = decodeHex(text)) found = findImage(*hex);
    }
    if (found.format != ImageFormat::None && found.format != ImageFormat::Unknown) return loaded(found);
    if (text.size() > 1024 || text.find_first_of("\r\n") != std::string::npos) {
      log_.addOnce("Picture " + object.name + ": the field " + view.dataField + " holds no image that can be drawn");
      return {};
    }
    return fileImage(object, std::string(trimBlanks(text)));
  }

  // An image whose file starts right at the start of `bytes`.
  static EmbeddedImage imageAtStart(std::string_view bytes) {
    static constexpr std::string_view signatures[] = {"BM", "\xFF\xD8\xFF", "\x89PNG", "GIF8", "\xD7\xCD\xC6\x9A"};
    bool starts = bytes.size() > 44 && bytes.substr(40, 4) == " EMF";
    for (std::string_view signature : signatures) starts = starts || bytes.starts_with(signature);
    return starts ? findImage(bytes) : EmbeddedImage{};
  }

  // Base64 text (blanks and line breaks allowed, "data:…;base64," prefix skipped); nullopt for
  // any other character.
  static std::optional<std::string> decodeBase64(std::string_view text) {
    if (text.starts_with("data:")) {
      const std::size_t comma = text.find(',');
      if (comma == std::string_view::npos || text.substr(0, comma).find(";base64") == std::string_view::npos)
        return std::nullopt;
      text.remove_prefix(comma + 1);
    }
    std::string clean;
    clean.reserve(text.size());
    for (char c : text) {
      if (c == ' ' || c == '\r' || c == '\n' || c == '\t') continue;
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/' && c != '=') return std::nullopt;
      clean += c;
    }
    if (clean.size() < 8 || clean.size() % 4 != 0) return std::nullopt;
    gsize length = 0;
    guchar* data = g_base64_decode(clean.c_str(), &length);
    std::string bytes(reinterpret_cast<const char*>(data), length);
    g_free(data);
    return bytes;
  }

  // Reads a named image file, but only a plain name or a relative path inside one of the image
  // folders: a template or its data must not make the server read any other file.
  LoadedImage fileImage(const Object& object, std::string name) {
    if (name.empty()) return {};
    std::replace(name.begin(), name.end(), '\\', '/');  // designers write Windows paths
    const std::string what = "Picture " + object.name + ": file link '" + name + "' ";
    namespace fs = std::filesystem;
    const fs::path relative(name);
    if (name.find("://") != std::string::npos) {
      log_.addOnce(what + "is a URL; only files in the image folders are read");
      return {};
    }
    if (relative.is_absolute() || relative.has_root_name() || relative.has_root_directory() ||
        (name.size() > 1 && name[1] == ':')) {
      log_.addOnce(what + "is an absolute path; only files in the image folders are read");
      return {};
    }
    for (const fs::path& part : relative)
      if (part == "..") {
        log_.addOnce(what + "leaves the image folders");
        return {};
      }
    for (const fs::path& folder : in_.imageFolders) {
      std::error_code ec;
      const fs::path base = fs::weakly_canonical(folder, ec);
      if (ec) continue;
      const fs::path file = fs::weakly_canonical(base / relative, ec);
      if (ec) continue;
      // Links inside the folder may still point elsewhere: compare the resolved paths.
      if (std::mismatch(base.begin(), base.end(), file.begin(), file.end()).first != base.end()) {
        log_.addOnce(what + "leaves the image folders");
        return {};
      }
      if (!fs::is_regular_file(file, ec)) continue;
      auto cached = files_.find(file.string());
      if (cached != files_.end()) return cached->second;
      LoadedImage image;
      std::ifstream in(file, std::ios::binary);
      std::string bytes;
      if (in && fs::file_size(file, ec) <= kMaxImageFile && !ec)
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      image = loaded(findImage(bytes));
      if (!image.data) log_.addOnce(what + "is not an image that can be drawn");
      return files_.emplace(file.string(), image).first->second;
    }
    log_.addOnce(what + "was not found in the image folders");
    return {};
  }

  // ---- text ----

  // Evaluates, styles and breaks a memo's text; its lines are placed by placeMemo.
  MemoLayout measureMemo(const Object& object, const MemoView& memo) {
    RenderFormats formats;
    formats.settings = userLocale();
    formats.number.decimalSeparator = memo.displayFormat.decimalSeparator.empty()
                                          ? formats.settings.decimalSeparator
                                          : memo.displayFormat.decimalSeparator[0];
    if (!memo.displayFormat.thousandSeparator.empty())
      formats.number.thousandSeparator = memo.displayFormat.thousandSeparator[0];
    formats.displayKind = memo.displayFormat.kind;
    formats.displayFormat = memo.displayFormat.formatStr;
    formats.hideZeros = memo.hideZeros;  // each zero in the text shows as nothing
    const RenderResult rendered =
        engine::render(memoParts(object, memo), ctx_, formats, [&](const TextPart&, const std::string& message) {
          log_.addOnce(object.name + ": " + message);
        });

    MemoLayout m;
    PreparedText& text = m.text;
    text.name = object.name;
    text.rect = {object.left, 0, object.width, object.height};
    text.font = fontSpec(object.font);
    text.fill = fillColor(object.fill);
    text.frame = border(object.frame);
    text.hAlign = memo.hAlign;
    text.vAlign = memo.vAlign;
    text.rotation = memo.rotation;
    text.url = object.url;
    text.clipped = memo.clipped;
    if (memo.processAt != ProcessAt::Default && !counting_) text.pending = deferredObject(object);

    std::string value = rendered.text;
    const bool hiddenZero = memo.hideZeros && rendered.lastValue.isNumber() && rendered.lastValue.number() == 0;
    if ((rendered.lastValue.isNumber() || rendered.lastValue.isDateTime()) && !hiddenZero && singleExpression(object, memo))
      setTypedValue(text, rendered.lastValue, object, memo);
    if (memo.allowHtmlTags) {
      HtmlText html = stripHtml(value);
      value = std::move(html.text);
      if (html.addStyle & FontStyle::Bold) text.font.bold = true;
      if (html.addStyle & FontStyle::Italic) text.font.italic = true;
      if (html.addStyle & FontStyle::Underline) text.font.underline = true;
      if (html.addStyle & FontStyle::StrikeOut) text.font.strikeout = true;
      if (html.color) text.font.color = *html.color;
      if (html.partial) log_.addOnce(object.name + ": HTML styles on part of a text are not drawn; the text is shown plain");
    }
    // The first highlight whose condition holds styles the memo.
    if (!memo.highlights.empty()) {
      ctx_.memoValue_ = rendered.lastValue;
      for (const Highlight& h : memo.highlights) {
        if (!truth(h.condition, object.name + ".Highlight")) continue;
        if (h.applyFont) text.font = fontSpec(h.font);
        if (h.applyFill) text.fill = fillColor(h.fill);
        if (h.applyFrame) text.frame = border(h.frame);
        m.hidden = !h.visible;
        break;
      }
      ctx_.memoValue_.reset();
    }
    if (memo.suppressRepeated) {
      auto last = lastShown_.find(&object);
      m.shown = value;
      if (last != lastShown_.end() && last->second == value) value.clear();
    }

    const int turn = ((static_cast<int>(std::lround(memo.rotation)) % 360) + 360) % 360;
    m.sideways = turn == 90 || turn == 270;
    if (memo.autoWidth && !m.sideways) {
      double widest = 0;
      for (std::string_view p : paragraphs(value)) widest = std::max(widest, measurer_.width(p, text.font));
      const double w = widest + 2 * memo.gapX;
      if (memo.hAlign == HAlign::Right) text.rect.x += text.rect.w - w;
      else if (memo.hAlign == HAlign::Center) text.rect.x += (text.rect.w - w) / 2;
      text.rect.w = w;
    }
    // Text turned sideways runs along the box's height.
    const double boxWidth = m.sideways ? object.height : text.rect.w;
    const double innerWidth = std::max(1.0, boxWidth - 2 * memo.gapX);
    for (std::string_view p : paragraphs(value)) {
      for (std::string& line : breakLines(p, text.font, innerWidth, memo.wordWrap && !memo.autoWidth, measurer_)) {
        TextLine l;
        l.text = std::move(line);
        text.lines.push_back(std::move(l));
        m.paragraphEnd.push_back(false);
      }
      m.paragraphEnd.back() = true;
    }
    const FontMetrics fm = measurer_.metrics(text.font);
    m.lineHeight = fm.height();
    m.ascent = fm.ascent;
    const auto n = static_cast<double>(text.lines.size());
    m.textHeight = n * m.lineHeight + (n - 1) * memo.lineSpacing;
    m.naturalHeight = memo.stretchMode == StretchMode::ActualHeight && !m.sideways ? m.textHeight + 2 * memo.gapY
                                                                                   : object.height;
    return m;
  }

  // Spreadsheets keep a lone number or date as a typed cell with its display format.
  void setTypedValue(PreparedText& text, const Value& v, const Object& object, const MemoView& memo) {
    text.valueKind = v.isNumber() ? ValueKind::Number : ValueKind::DateTime;
    text.value = v.isNumber() ? v.number() : v.dateTime().days;
    for (const TextPart& part : memoParts(object, memo))
      if (part.isExpression && !part.format.empty()) {
        text.valueFormat = parseValueFormat(part.format);
        return;
      }
    if (memo.displayFormat.kind == DisplayKind::Numeric) text.valueFormat = parseValueFormat("n" + memo.displayFormat.formatStr);
    else if (memo.displayFormat.kind == DisplayKind::DateTime) text.valueFormat = parseValueFormat("d" + memo.displayFormat.formatStr);
  }

  bool singleExpression(const Object& object, const MemoView& memo) {
    int expressions = 0;
    for (const TextPart& part : memoParts(object, memo)) {
      if (part.isExpression) ++expressions;
      else if (part.text.find_first_not_of(" \t\r\n") != std::string::npos) return false;
    }
    return expressions == 1;
  }

  // Places a measured memo's lines in its final box.
  void placeMemo(const Object& object, MemoLayout& m, const Rect& rect, std::vector<PreparedItem>& items) {
    const MemoView& memo = *object.memo();
    PreparedText& text = m.text;
    text.rect = rect;
    // A sideways text is laid out in a box of swapped sides around the same centre, which the
    // exporters turn about that centre.
    const double boxW = m.sideways ? rect.h : rect.w, boxH = m.sideways ? rect.w : rect.h;
    const double dx = (rect.w - boxW) / 2, dy = (rect.h - boxH) / 2;
    double y = memo.gapY;
    if (memo.vAlign == VAlign::Center) y = (boxH - m.textHeight) / 2;
    else if (memo.vAlign == VAlign::Bottom) y = boxH - memo.gapY - m.textHeight;
    std::vector<TextLine> lines;
    for (std::size_t i = 0; i < text.lines.size(); ++i) {
      TextLine l = std::move(text.lines[i]);
      l.width = measurer_.width(l.text, text.font);
      l.top = dy + y;
      l.baseline = dy + y + m.ascent;
      l.height = m.lineHeight;
      l.x = dx + memo.gapX;
      if (memo.hAlign == HAlign::Right) l.x = dx + boxW - memo.gapX - l.width;
      else if (memo.hAlign == HAlign::Center) l.x = dx + (boxW - l.width) / 2;
      if (memo.hAlign == HAlign::Block && !m.paragraphEnd[i] && justify(l, boxW - 2 * memo.gapX, text.font, lines)) {
        y += m.lineHeight + memo.lineSpacing;
        continue;
      }
      lines.push_back(std::move(l));
      y += m.lineHeight + memo.lineSpacing;
    }
    text.lines = std::move(lines);
    if (!m.hidden) items.push_back(std::move(text));
    if (memo.underlines && !m.hidden) {
      // A ruled line under every line of text, down the whole box, as on lined paper.
      for (double ly = memo.gapY + m.lineHeight; ly <= rect.h + kEps; ly += m.lineHeight + memo.lineSpacing) {
        PreparedLine rule;
        rule.x1 = rect.x, rule.x2 = rect.x + rect.w;
        rule.y1 = rule.y2 = rect.y + ly;
        rule.stroke = stroke(object.frame.line);
        items.push_back(rule);
      }
    }
  }

  // A justified line as one piece per word, the space between them spread evenly; false when
  // the line has a single word (it stays left-aligned).
  bool justify(const TextLine& line, double width, const FontSpec& font, std::vector<TextLine>& out) {
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start < line.text.size()) {
      const std::size_t end = line.text.find(' ', start);
      if (end != start) words.emplace_back(line.text.substr(start, end == std::string::npos ? end : end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    if (words.size() < 2) return false;
    double total = 0;
    std::vector<double> widths;
    for (const std::string& w : words) total += widths.emplace_back(measurer_.width(w, font));
    const double gap = std::max(0.0, (width - total) / static_cast<double>(words.size() - 1));
    double x = line.x;
    for (std::size_t i = 0; i < words.size(); ++i) {
      TextLine piece = line;
      piece.text = words[i];
      piece.x = x;
      piece.width = widths[i];
      out.push_back(std::move(piece));
      x += widths[i] + gap;
    }
    return true;
  }

  static constexpr std::uintmax_t kMaxImageFile = 64u << 20;  // in bytes

  const bool counting_;
  const BuildInput& in_;
  ReportLog& log_;
  TextMeasurer& measurer_;
  std::map<std::string, MemTable*, std::less<>> sourceMap_;
  Context ctx_;
  PreparedReport out_;
  const Page* page_ = nullptr;
  BandTree tree_;
  // The flow: the cursor and the bottom of the space for content, in pixels from the paper's
  // top-left corner; contentTop_ is where content starts in the current column.
  double left_ = 0, y_ = 0, bottom_ = 0, contentTop_ = 0;
  int columns_ = 1, column_ = 0;
  std::vector<double> columnX_;  // in pixels from the left margin
  double columnTop_ = 0;         // where columns start on the current page
  double columnsBottom_ = 0;     // the lowest point a finished column of this page reached
  bool columnsClosed_ = false;   // the columns are over: the summary prints full width
  double acrossX_ = 0;           // shift of a data band's row printed in one of its band columns
  std::vector<const Band*> reprint_;
  std::size_t reprintLimit_ = std::numeric_limits<std::size_t>::max();
  // The start of a block that must not break across pages (KeepTogether, KeepWithData, KeepChild).
  struct Keep {
    std::size_t page, item;  // where its items begin
    double y;
    std::size_t reprints;  // headers in reprint_ when it began
    int column;
    // Page and column footer totals when it began, and what its rows added to them since: a
    // block that moves on takes its rows out of the totals of the page it leaves.
    std::vector<Context::Accumulator> totalsBefore, totalsAdded;
  };
  std::optional<Keep> keep_;
  int keepDepth_ = 0;
  long long rowsPrinted_ = 0;
  std::size_t items_ = 0;
  std::map<std::string, ParseResult> expressions_;
  std::unordered_set<const Band*> aggregateBands_;  // bands showing totals
  std::vector<Context::Accumulator*> pageTotals_;    // totals shown in page and column footers
  std::unordered_map<const Band*, bool> pageDependent_;  // bands showing Page#, TotalPages# or totals
  std::unordered_map<const Object*, std::uint32_t> deferredIds_;  // texts with a Processing.ProcessAt
  std::vector<const Object*> deferredObjects_;
  std::uint32_t placedDeferred_ = 0;
  std::vector<Deferred> deferred_[When::kWhenCount];  // placed texts waiting, by what they wait for
  // Per band of a page: its objects placed by their Align, when any has one.
  std::map<const Page*, std::vector<std::optional<std::vector<Object>>>> alignedByPage_;
  std::vector<std::optional<std::vector<Object>>>* aligned_ = nullptr;  // the current page's
  std::unordered_map<const Object*, std::vector<TextPart>> memoTemplates_;
  std::unordered_map<const Object*, std::vector<TextPart>> linkTemplates_;
  std::unordered_map<const Object*, std::string> lastShown_;  // SuppressRepeated
  std::unordered_map<const Object*, LoadedImage> embedded_;
  std::unordered_map<const Object*, std::unique_ptr<Object>> richMemos_;
  std::map<std::string, LoadedImage> files_;  // by resolved path
};

// Whether the report shows its page count, which needs a first pass to count the pages.
bool countsPages(const Template& report) {
  if (report.doublePass) return true;
  for (const Page& page : report.pages)
    for (const Band& band : page.bands) {
      if (band.kind == BandKind::PageHeader && !band.printOnLastPage) return true;
      for (const Object& object : band.objects)
        if (const MemoView* memo = object.memo())
          if (toUpper(memo->text()).find("TOTALPAGES") != std::string::npos) return true;
    }
  return false;
}

}  // namespace

PreparedReport buildReport(const BuildInput& input) {
  if (!input.report || !input.measurer || !input.log) throw BuildError("Nothing to build: no template loaded");
  if (input.report->hasScript) input.log->addOnce("The template has a script; scripts are not run");
  int totalPages = 0;
  if (countsPages(*input.report)) totalPages = static_cast<int>(Builder(input, 0, true).run().pages.size());
  return Builder(input, totalPages).run();
}

}  // namespace ostrel::engine
