#include "engine/Layout.h"

#include "engine/BandTree.h"
#include "engine/DisplayFormat.h"
#include "engine/Evaluator.h"
#include "engine/Expression.h"
#include "engine/TextTemplate.h"
#include "platform/Text.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <unordered_map>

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
    MemTable* t = source(dataSet);
    if (!t) return std::nullopt;
    const int col = t->fieldIndex(name);
    if (col < 0) return std::nullopt;
    if (t->recNo() < 0) return Value();
    const CellValue v = t->value(t->recNo(), col);
    if (const auto* d = std::get_if<double>(&v)) return Value(*d);
    if (const auto* s = std::get_if<std::string>(&v)) return Value(*s);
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

  const BuildInput& in_;
  std::map<std::string, MemTable*, std::less<>>& sources_;
  std::map<std::string, ParseResult> compiled_;
  int depth_ = 0;
};

// A band laid out but not yet placed: items relative to the band's top-left corner.
struct RenderedBand {
  const Band* band = nullptr;
  double height = 0;
  std::vector<PreparedItem> items;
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

class Builder {
 public:
  Builder(const BuildInput& in, int totalPages)
      : in_(in), log_(*in.log), measurer_(*in.measurer), sourceMap_(makeSources(in)), ctx_(in, sourceMap_) {
    ctx_.totalPages = totalPages;
  }

  PreparedReport run() {
    out_.title = in_.report->name;
    for (const Page& page : in_.report->pages) {
      if (page.subreportOnly) continue;
      runPage(page);
    }
    return std::move(out_);
  }

 private:
  static std::map<std::string, MemTable*, std::less<>> makeSources(const BuildInput& in) {
    std::map<std::string, MemTable*, std::less<>> m;
    for (const auto& s : in.sources) m.emplace(s.name, s.table);
    return m;
  }

  // ---- pages ----

  void runPage(const Page& page) {
    page_ = &page;
    tree_ = readBandTree(page, log_);
    collectAggregates();
    beginPage(true);
    if (tree_.reportTitle && !page.titleBeforeHeader) printBand(*tree_.reportTitle);
    for (const DataNode& master : tree_.masters) printData(master);
    if (tree_.reportSummary) printBand(*tree_.reportSummary);
    endPage(true);
  }

  double mm(double v) const { return v * kPxPerMm; }

  void beginPage(bool first) {
    if (static_cast<int>(out_.pages.size()) >= in_.limits.maxPages)
      throw BuildError("The report has more than " + std::to_string(in_.limits.maxPages) + " pages");
    PreparedPage p;
    p.width = mm(page_->paperWidth);
    p.height = mm(page_->paperHeight);
    out_.pages.push_back(std::move(p));
    ctx_.page = static_cast<int>(out_.pages.size());
    left_ = mm(page_->leftMargin);
    y_ = mm(page_->topMargin);
    pageContentStart_ = y_;
    bottom_ = mm(page_->paperHeight - page_->bottomMargin);
    if (tree_.pageFooter) bottom_ -= tree_.pageFooter->height;
    for (const Band* overlay : tree_.overlays)
      if (!overlay->printOnTop) placeAt(render(*overlay), mm(page_->topMargin) + overlay->top);
    if (first && tree_.reportTitle && page_->titleBeforeHeader) {
      // The title opens the report above the page header.
      printBand(*tree_.reportTitle, false);
    }
    if (tree_.pageHeader && (!first || tree_.pageHeader->printOnFirstPage)) printBand(*tree_.pageHeader, false);
    if (tree_.columnHeader) printBand(*tree_.columnHeader, false);
    if (!first)
      for (const Band* band : reprint_) printBand(*band, false);
  }

  void endPage(bool last) {
    if (tree_.columnFooter) printBand(*tree_.columnFooter, false);
    if (tree_.pageFooter && (!last || tree_.pageFooter->printOnLastPage) &&
        (ctx_.page != 1 || tree_.pageFooter->printOnFirstPage)) {
      y_ = mm(page_->paperHeight - page_->bottomMargin) - tree_.pageFooter->height;
      placeAt(render(*tree_.pageFooter), y_);
      resetOwnedBy(*tree_.pageFooter);
    }
    for (const Band* overlay : tree_.overlays)
      if (overlay->printOnTop) placeAt(render(*overlay), mm(page_->topMargin) + overlay->top);
  }

  void newPage() {
    endPage(false);
    beginPage(false);
  }

  // ---- bands ----

  // Prints a band (and its child) at the cursor, starting a new page first when it does not fit.
  void printBand(const Band& band, bool mayBreak = true) {
    if (!band.visible) return printChild(band, true);
    if (band.startNewPage && mayBreak && y_ > mm(page_->topMargin) + 0.5) newPage();
    RenderedBand r = render(band);
    if (mayBreak && y_ + r.height > bottom_ + 0.01 && !atPageTop()) {
      newPage();
      r = render(band);  // page numbers and totals of the new page
    }
    placeAt(std::move(r), y_);
    resetOwnedBy(band);
    printChild(band, false);
  }

  void printChild(const Band& band, bool parentInvisible) {
    const Band* child = tree_.childOf(band);
    if (!child || (parentInvisible && !band.printChildIfInvisible)) return;
    printBand(*child);
  }

  bool atPageTop() const { return pageContentStart_ >= y_ - 0.01; }

  void placeAt(RenderedBand r, double top) {
    PreparedPage& page = out_.pages.back();
    const double x = left_ + (r.band ? r.band->left : 0);
    for (auto& item : r.items) {
      offset(item, x, top);
      page.items.push_back(std::move(item));
    }
    items_ += r.items.size();
    if (items_ > in_.limits.maxItems)
      throw BuildError("The report has more than " + std::to_string(in_.limits.maxItems) + " printed objects");
    if (top >= y_ - 0.01) y_ = top + r.height;
    if (r.band && (r.band->kind == BandKind::PageHeader || r.band->kind == BandKind::ReportTitle ||
                   r.band->kind == BandKind::ColumnHeader))
      pageContentStart_ = y_;
  }

  // ---- data ----

  void printData(const DataNode& node) {
    const Band& band = *node.data;
    MemTable* table = band.dataSetName.empty() ? nullptr : ctx_.source(band.dataSetName);
    if (!band.dataSetName.empty() && !table)
      log_.addOnce("Data band " + band.name + ": no data source named " + band.dataSetName);
    const long long rows = table ? (table->active() ? table->recordCount() : 0) : band.rowCount;
    const int previousLine = ctx_.line;
    ctx_.line = 0;

    auto printableRow = [&](long long row) {
      if (table) table->moveTo(row);
      return band.filter.empty() || truth(band.filter, band.name + ".Filter");
    };

    std::vector<Value> keys(node.groupHeaders.size());
    bool started = false;
    long long lastRow = -1;
    for (long long row = 0; row < rows; ++row) {
      if (!printableRow(row)) continue;
      if (++rowsPrinted_ > in_.limits.maxRows)
        throw BuildError("The report has more than " + std::to_string(in_.limits.maxRows) + " data rows");
      // Which group levels change with this row.
      std::size_t changed = node.groupHeaders.size();
      std::vector<Value> now(node.groupHeaders.size());
      for (std::size_t g = 0; g < node.groupHeaders.size(); ++g) {
        now[g] = value(node.groupHeaders[g]->condition, node.groupHeaders[g]->name + ".Condition");
        if (changed == node.groupHeaders.size() && (!started || !(now[g] == keys[g]))) changed = g;
      }
      if (started && changed < node.groupHeaders.size()) {
        if (table) table->moveTo(lastRow);
        closeGroups(node, changed);
        if (table) table->moveTo(row);
      }
      if (!started) {
        if (node.header) {
          printBand(*node.header);
          if (node.header->reprintOnNewPage) reprint_.push_back(node.header);
        }
        started = true;
      }
      // `changed` is 0 on the first row, so every group opens then.
      for (std::size_t g = changed; g < node.groupHeaders.size(); ++g) {
        printBand(*node.groupHeaders[g]);
        if (node.groupHeaders[g]->reprintOnNewPage) reprint_.push_back(node.groupHeaders[g]);
      }
      keys = std::move(now);
      ++ctx_.line;
      accumulate(band);
      printBand(band);
      for (const DataNode& detail : node.details) printData(detail);
      lastRow = row;
    }
    if (started) {
      if (table) table->moveTo(lastRow);
      closeGroups(node, 0);
      if (node.footer) printBand(*node.footer);
      std::erase(reprint_, node.header);
    }
    ctx_.line = previousLine;
  }

  // Prints the footers of group levels `from` and deeper, innermost first.
  void closeGroups(const DataNode& node, std::size_t from) {
    for (std::size_t g = node.groupHeaders.size(); g-- > from;) {
      std::erase(reprint_, node.groupHeaders[g]);
      if (node.groupFooters[g]) printBand(*node.groupFooters[g]);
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
    for (const Band& band : page_->bands)
      for (const Object& object : band.objects)
        if (const MemoView* memo = object.memo()) {
          std::vector<const Expr*> nodes;
          for (const TextPart& part : memoParts(object, *memo))
            if (part.expr) engine::collectAggregates(*part.expr, nodes);
          for (const Expr* node : nodes) {
            auto& a = ctx_.accumulators[node];
            a.owner = &band;
            a.dataBand = node->band.empty() ? dataBandAbove(band) : node->band;
          }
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

  void accumulate(const Band& dataBand) {
    for (auto& [node, a] : ctx_.accumulators) {
      if (!equalsIgnoreCase(a.dataBand, dataBand.name)) continue;
      if (node->aggregate == AggregateKind::Count) {
        ++a.count;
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
      const double n = v.isNumber() ? v.number() : v.isDateTime() ? v.dateTime().days : 0;
      a.sum += n;
      if (a.count == 0 || lessThan(v, a.min)) a.min = v;
      if (a.count == 0 || lessThan(a.max, v)) a.max = v;
      ++a.count;
    }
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

  RenderedBand render(const Band& band) {
    RenderedBand r;
    r.band = &band;
    r.height = band.height;
    if (const auto fill = fillColor(band.fill); fill || band.frame.sides)
      r.items.push_back(PreparedBox{{0, 0, band.width, band.height}, fill, border(band.frame)});
    // Objects grow with their text; those below move down by the growth above them.
    struct Placed {
      const Object* object;
      double top, bottom, grow;
    };
    std::vector<Placed> placed;
    for (const Object& object : band.objects) {
      if (!object.visible || !object.printable) continue;
      double shift = 0;
      if (object.shiftMode != ShiftMode::DontShift)
        for (const Placed& p : placed)
          if (p.grow > 0 && p.bottom - p.grow <= object.top + 0.01) {
            const bool overlaps = p.object->left < object.left + object.width && object.left < p.object->left + p.object->width;
            if (object.shiftMode == ShiftMode::Always || overlaps) shift = std::max(shift, p.grow);
          }
      const double top = object.top + shift;
      const double height = renderObject(object, top, band, r.items);
      placed.push_back({&object, top, top + height, height - object.height});
      if (band.stretched) r.height = std::max(r.height, top + height);
    }
    return r;
  }

  // Renders one object at `top` within its band; returns its height after stretching.
  double renderObject(const Object& object, double top, const Band& band, std::vector<PreparedItem>& items) {
    const Rect rect{object.left, top, object.width, object.height};
    switch (object.kind) {
      case ObjectKind::Memo:
      case ObjectKind::SysMemo:
        return renderMemo(object, *object.memo(), rect, band, items);
      case ObjectKind::Line: {
        const LineView* l = object.line();
        PreparedLine line;
        line.x1 = rect.x, line.y1 = rect.y, line.x2 = rect.x + rect.w, line.y2 = rect.y + rect.h;
        line.stroke = stroke(object.frame.line);
        if (l) line.arrowStart = l->arrowStart, line.arrowEnd = l->arrowEnd;
        items.push_back(line);
        return object.height;
      }
      case ObjectKind::Shape: {
        PreparedShape shape;
        shape.rect = rect;
        if (const ShapeView* s = object.shape()) shape.kind = s->shape, shape.curve = s->curve;
        shape.fill = fillColor(object.fill);
        shape.stroke = stroke(object.frame.line);
        items.push_back(shape);
        return object.height;
      }
      case ObjectKind::Picture:
        renderPicture(object, rect, items);
        return object.height;
      default:
        log_.addOnce("Object " + object.name + " (" + object.className + ") is drawn as its frame only");
        items.push_back(PreparedBox{rect, fillColor(object.fill), border(object.frame)});
        return object.height;
    }
  }

  void renderPicture(const Object& object, const Rect& rect, std::vector<PreparedItem>& items) {
    const PictureView& view = *object.picture();
    PreparedImage image;
    image.rect = rect;
    image.frame = border(object.frame);
    auto it = images_.find(&object);
    if (it == images_.end()) {
      std::shared_ptr<const ImageData> data;
      if (view.image.format != ImageFormat::None && view.image.format != ImageFormat::Unknown)
        data = std::make_shared<const ImageData>(ImageData{view.image.format, view.image.bytes});
      else if (!view.fileLink.empty() || !view.dataField.empty())
        log_.addOnce("Picture " + object.name + ": linked and data images are not drawn yet");
      it = images_.emplace(&object, data).first;
    }
    image.data = it->second;
    image.image = rect;
    items.push_back(std::move(image));
  }

  double renderMemo(const Object& object, const MemoView& memo, Rect rect, const Band& band,
                    std::vector<PreparedItem>& items) {
    RenderFormats formats;
    formats.settings = userLocale();
    formats.number.decimalSeparator = memo.displayFormat.decimalSeparator.empty()
                                          ? formats.settings.decimalSeparator
                                          : memo.displayFormat.decimalSeparator[0];
    if (!memo.displayFormat.thousandSeparator.empty())
      formats.number.thousandSeparator = memo.displayFormat.thousandSeparator[0];
    formats.displayKind = memo.displayFormat.kind;
    formats.displayFormat = memo.displayFormat.formatStr;
    const RenderResult rendered =
        engine::render(memoParts(object, memo), ctx_, formats, [&](const TextPart&, const std::string& message) {
          log_.addOnce(object.name + ": " + message);
        });

    PreparedText text;
    text.name = object.name;
    text.rect = rect;
    text.font = fontSpec(object.font);
    text.fill = fillColor(object.fill);
    text.frame = border(object.frame);
    text.hAlign = memo.hAlign;
    text.vAlign = memo.vAlign;
    text.rotation = memo.rotation;
    text.url = object.url;
    std::string value = rendered.text;
    if (memo.hideZeros && rendered.lastValue.isNumber() && rendered.lastValue.number() == 0) value.clear();

    const double innerWidth = std::max(1.0, rect.w - 2 * memo.gapX);
    const std::vector<std::string> lines = breakLines(value, text.font, innerWidth, memo.wordWrap, measurer_);
    const FontMetrics fm = measurer_.metrics(text.font);
    const double lineHeight = fm.height();
    const double textHeight =
        static_cast<double>(lines.size()) * lineHeight + static_cast<double>(lines.size() - 1) * memo.lineSpacing;
    if (memo.stretchMode == StretchMode::ActualHeight) rect.h = textHeight + 2 * memo.gapY;
    else if (memo.stretchMode == StretchMode::MaxHeight) rect.h = std::max(rect.h, band.height - rect.y);
    text.rect.h = rect.h;

    double y = memo.gapY;
    if (memo.vAlign == VAlign::Center) y = (rect.h - textHeight) / 2;
    else if (memo.vAlign == VAlign::Bottom) y = rect.h - memo.gapY - textHeight;
    for (const std::string& line : lines) {
      TextLine l;
      l.text = line;
      l.width = measurer_.width(line, text.font);
      l.x = memo.gapX;
      if (memo.hAlign == HAlign::Right) l.x = rect.w - memo.gapX - l.width;
      else if (memo.hAlign == HAlign::Center) l.x = (rect.w - l.width) / 2;
      l.top = y;
      l.baseline = y + fm.ascent;
      l.height = lineHeight;
      text.lines.push_back(std::move(l));
      y += lineHeight + memo.lineSpacing;
    }
    items.push_back(std::move(text));
    return rect.h;
  }

  const BuildInput& in_;
  ReportLog& log_;
  TextMeasurer& measurer_;
  std::map<std::string, MemTable*, std::less<>> sourceMap_;
  Context ctx_;
  PreparedReport out_;
  const Page* page_ = nullptr;
  BandTree tree_;
  double left_ = 0, y_ = 0, bottom_ = 0, pageContentStart_ = 0;
  std::vector<const Band*> reprint_;
  long long rowsPrinted_ = 0;
  std::size_t items_ = 0;
  std::map<std::string, ParseResult> expressions_;
  std::unordered_map<const Object*, std::vector<TextPart>> memoTemplates_;
  std::unordered_map<const Object*, std::shared_ptr<const ImageData>> images_;
};

// Whether the report shows its page count, which needs a first pass to count the pages.
bool countsPages(const Template& report) {
  if (report.doublePass) return true;
  for (const Page& page : report.pages)
    for (const Band& band : page.bands)
      for (const Object& object : band.objects)
        if (const MemoView* memo = object.memo())
          if (toUpper(memo->text()).find("TOTALPAGES") != std::string::npos) return true;
  return false;
}

}  // namespace

PreparedReport buildReport(const BuildInput& input) {
  if (!input.report || !input.measurer || !input.log) throw BuildError("Nothing to build: no template loaded");
  if (input.report->hasScript) input.log->addOnce("The template has a script; scripts are not run");
  int totalPages = 0;
  if (countsPages(*input.report)) totalPages = static_cast<int>(Builder(input, 0).run().pages.size());
  return Builder(input, totalPages).run();
}

}  // namespace ostrel::engine
