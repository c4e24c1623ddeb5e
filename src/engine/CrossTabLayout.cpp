#include "engine/CrossTabLayout.h"

#include "engine/BandRenderer.h"
#include "engine/DisplayFormat.h"

#include <algorithm>
#include <memory>
#include <numeric>
#include <utility>

namespace ostrel::engine {

namespace {

constexpr double kGapX = 2, kGapY = 1;  // between a cell's frame and its text, as in memos
constexpr double kMinColumn = 12;       // an empty column still shows as a column

bool isAggregate(CrossCellKind kind) { return kind == CrossCellKind::Data || kind == CrossCellKind::Total; }

struct Sized {
  std::string text;
  const CrossCellLook* look;
  FontSpec font;
  FontMetrics metrics;
  double textWidth;
};

// Puts a cell's one line at the top, middle or bottom of its box, as tall as it is now.
void placeLine(PreparedText& t, VAlign v) {
  if (t.lines.empty()) return;
  TextLine& line = t.lines.front();
  const double ascent = line.baseline - line.top;
  const double spare = t.rect.h - 2 * kGapY - line.height;
  line.top = kGapY + (v == VAlign::Bottom ? spare : v == VAlign::Center ? spare / 2 : 0);
  line.baseline = line.top + ascent;
}

// A cell of the drawn grid: its box within its slice (top from the grid's top), its rows.
struct CrossSheetCell {
  PreparedText text;
  int slice, firstRow, endRow;
  VAlign vAlign;
};

// The data rows [from, to) of a slice, drawn below that slice's header rows.
struct CrossPart {
  int slice, from, to;
};

// The whole grid drawn once, from which any run of parts is drawn again.
struct CrossSheet {
  std::vector<double> rowTop;  // of each grid row, and the bottom of the last
  int headerRows = 0;
  double sliceGap = 0;  // between parts of different slices
  std::vector<CrossSheetCell> cells;

  double headerHeight() const { return rowTop[static_cast<std::size_t>(headerRows)]; }
  double span(int from, int to) const { return rowTop[static_cast<std::size_t>(to)] - rowTop[static_cast<std::size_t>(from)]; }

  // Draws `parts` below one another into `items`; returns their height. A merged cell cut off
  // by a part's rows shows its text in what is left of it.
  double draw(const std::vector<CrossPart>& parts, std::vector<PreparedItem>& items) const {
    double y = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const CrossPart& part = parts[i];
      if (i > 0) y += sliceGap;
      const double dataTop = y + headerHeight();
      for (const CrossSheetCell& cell : cells) {
        if (cell.slice != part.slice) continue;
        PreparedText t = cell.text;
        if (cell.endRow <= headerRows) {
          t.rect.y += y;
        } else {
          const int a = std::max(cell.firstRow, part.from), b = std::min(cell.endRow, part.to);
          if (a >= b) continue;
          t.rect.y = dataTop + span(part.from, a);
          t.rect.h = span(a, b);
          if (a != cell.firstRow || b != cell.endRow) placeLine(t, cell.vAlign);
        }
        items.emplace_back(std::move(t));
      }
      y = dataTop + span(part.from, part.to);
    }
    return y;
  }
};

// Cuts the drawn parts between data rows; the rest starts with its slice's headers again.
class CrossTabCuts : public SelfCutting {
 public:
  CrossTabCuts(std::shared_ptr<const CrossSheet> sheet, std::vector<CrossPart> parts)
      : sheet_(std::move(sheet)), parts_(std::move(parts)) {}

  BlockCut cut(double at) const override {
    BlockCut out;
    // The lowest row bottom above the cut, below at least one data row of its part.
    std::size_t part = parts_.size();
    int row = 0;
    double y = 0;
    for (std::size_t i = 0; i < parts_.size(); ++i) {
      const CrossPart& p = parts_[i];
      if (i > 0) y += sheet_->sliceGap;
      const double dataTop = y + sheet_->headerHeight();
      for (int r = p.from + 1; r <= p.to && dataTop + sheet_->span(p.from, r) <= at + 0.01; ++r) part = i, row = r;
      y = dataTop + sheet_->span(p.from, p.to);
      if (y > at) break;
    }
    std::vector<CrossPart> head, rest;
    if (part == parts_.size()) {
      rest = parts_;  // not even one row fits above the cut
    } else {
      head.assign(parts_.begin(), parts_.begin() + static_cast<std::ptrdiff_t>(part));
      head.push_back(CrossPart{parts_[part].slice, parts_[part].from, row});
      if (row < parts_[part].to) rest.push_back(CrossPart{parts_[part].slice, row, parts_[part].to});
      rest.insert(rest.end(), parts_.begin() + static_cast<std::ptrdiff_t>(part) + 1, parts_.end());
    }
    sheet_->draw(head, out.head);
    out.headHasContent = !head.empty();
    if (!rest.empty()) {
      out.restHeight = sheet_->draw(rest, out.rest);
      out.restCuts = std::make_shared<CrossTabCuts>(sheet_, std::move(rest));
    }
    return out;
  }

 private:
  std::shared_ptr<const CrossSheet> sheet_;
  std::vector<CrossPart> parts_;
};

}  // namespace

const CrossCellLook& crossCellLook(const CrossView& view, CrossCellKind kind) {
  switch (kind) {
    case CrossCellKind::Data: return view.cell;
    case CrossCellKind::Total: return view.total;
    default: return view.header;
  }
}

std::string crossCellText(const CrossCell& cell, const CrossView& view, const FormatSettings& locale) {
  if (cell.value.isNull()) return {};
  const DisplayFormatProps& df = crossCellLook(view, cell.kind).displayFormat;
  if (!isAggregate(cell.kind) || df.kind == DisplayKind::Text) return valueToText(cell.value, locale);
  NumberFormat nf;
  nf.decimalSeparator = df.decimalSeparator.empty() ? locale.decimalSeparator : df.decimalSeparator[0];
  if (!df.thousandSeparator.empty()) nf.thousandSeparator = df.thousandSeparator[0];
  try {
    return formatValue(cell.value, df.kind, df.formatStr, nf, locale);
  } catch (const FormatError&) {
    return valueToText(cell.value, locale);  // a bad format string shows the plain value
  }
}

CrossTabBlock layOutCrossTab(const CrossGrid& grid, const CrossView& view, const std::string& name, double maxWidth,
                             const FormatSettings& locale, TextMeasurer& measurer, StyleTable& styles) {
  CrossTabBlock block;
  if (grid.cells.empty()) return block;

  // Sizes: each column as wide as its widest single cell, each row as tall as its tallest font;
  // a spanning cell wider than its columns widens the last of them.
  std::vector<Sized> sized;
  sized.reserve(grid.cells.size());
  std::vector<double> widths(static_cast<std::size_t>(grid.columns), kMinColumn);
  std::vector<double> heights(static_cast<std::size_t>(grid.rows), 0);
  for (const CrossCell& cell : grid.cells) {
    const CrossCellLook& look = crossCellLook(view, cell.kind);
    Sized s{crossCellText(cell, view, locale), &look, fontSpec(look.font), {}, 0};
    s.metrics = measurer.metrics(s.font);
    s.textWidth = s.text.empty() ? 0 : measurer.width(s.text, s.font);
    if (cell.columnSpan == 1) {
      double& w = widths[static_cast<std::size_t>(cell.column)];
      w = std::max(w, s.textWidth + 2 * kGapX);
    }
    if (cell.rowSpan == 1) {
      double& h = heights[static_cast<std::size_t>(cell.row)];
      h = std::max(h, s.metrics.height() + 2 * kGapY);
    }
    sized.push_back(std::move(s));
  }
  for (std::size_t i = 0; i < grid.cells.size(); ++i) {
    const CrossCell& cell = grid.cells[i];
    if (cell.columnSpan == 1) continue;
    const auto first = widths.begin() + cell.column;
    const double have = std::accumulate(first, first + cell.columnSpan, 0.0);
    const double need = sized[i].textWidth + 2 * kGapX;
    if (need > have) *(first + cell.columnSpan - 1) += need - have;
  }
  for (double& h : heights)
    if (h == 0) h = kMinColumn;
  std::vector<double> rowTop(heights.size() + 1, 0);
  for (std::size_t r = 0; r < heights.size(); ++r) rowTop[r + 1] = rowTop[r] + heights[r];

  // Slices across: as many data columns as fit beside the row headers, at least one.
  const double headerWidth = std::accumulate(widths.begin(), widths.begin() + grid.headerColumns, 0.0);
  std::vector<std::pair<int, int>> slices;
  for (int c = grid.headerColumns; c < grid.columns;) {
    const double beside = slices.empty() || view.repeatHeaders ? headerWidth : 0;
    double used = beside;
    int end = c;
    while (end < grid.columns &&
           (end == c || maxWidth <= 0 || used + widths[static_cast<std::size_t>(end)] <= maxWidth + 0.01))
      used += widths[static_cast<std::size_t>(end++)];
    slices.emplace_back(c, end);
    c = end;
  }
  if (slices.empty()) slices.emplace_back(grid.columns, grid.columns);  // row headers only

  // Spreadsheets show typed aggregates with the cell memos' numeric format.
  const auto numericFormat = [](const CrossCellLook& look) -> std::shared_ptr<const ValueFormat> {
    if (look.displayFormat.kind != DisplayKind::Numeric || look.displayFormat.formatStr.empty()) return nullptr;
    return parseValueFormat("n" + look.displayFormat.formatStr);
  };
  const std::shared_ptr<const ValueFormat> cellFormat = numericFormat(view.cell), totalFormat = numericFormat(view.total);

  auto sheet = std::make_shared<CrossSheet>();
  sheet->rowTop = rowTop;
  sheet->headerRows = grid.headerRows;
  sheet->sliceGap = heights.front();
  std::vector<CrossPart> parts;
  for (std::size_t p = 0; p < slices.size(); ++p) {
    const auto [from, to] = slices[p];
    const bool headers = p == 0 || view.repeatHeaders;
    // Where each column of this slice starts across; -1 for columns not in it.
    std::vector<double> x(static_cast<std::size_t>(grid.columns) + 1, -1);
    double at = 0;
    if (headers)
      for (int c = 0; c < grid.headerColumns; ++c) x[static_cast<std::size_t>(c)] = at, at += widths[static_cast<std::size_t>(c)];
    for (int c = from; c < to; ++c) x[static_cast<std::size_t>(c)] = at, at += widths[static_cast<std::size_t>(c)];
    block.width = std::max(block.width, at);

    for (std::size_t i = 0; i < grid.cells.size(); ++i) {
      const CrossCell& cell = grid.cells[i];
      // The columns of the cell that this slice shows.
      int first = cell.column, last = cell.column + cell.columnSpan;
      if (cell.column >= grid.headerColumns) first = std::max(first, from), last = std::min(last, to);
      if (first >= last || x[static_cast<std::size_t>(first)] < 0) continue;
      double w = 0;
      for (int c = first; c < last; ++c) w += widths[static_cast<std::size_t>(c)];
      const Sized& s = sized[i];
      PreparedText t;
      t.rect = {x[static_cast<std::size_t>(first)], rowTop[static_cast<std::size_t>(cell.row)], w,
                rowTop[static_cast<std::size_t>(cell.row + cell.rowSpan)] - rowTop[static_cast<std::size_t>(cell.row)]};
      Style style;
      style.font = s.font;
      style.hAlign = s.look->hAlign;
      style.vAlign = s.look->vAlign;
      style.fill = fillColor(s.look->fill);
      style.frame = border(s.look->frame);
      style.name = name;
      if (cell.kind == CrossCellKind::Data) style.valueFormat = cellFormat;
      if (cell.kind == CrossCellKind::Total) style.valueFormat = totalFormat;
      t.setStyle(styles.intern(style));
      if (!s.text.empty()) {
        TextLine line;
        line.text = s.text;
        line.width = s.textWidth;
        line.height = s.metrics.height();
        const double room = w - 2 * kGapX - s.textWidth;
        line.x = kGapX + (s.look->hAlign == HAlign::Right ? room : s.look->hAlign == HAlign::Center ? room / 2 : 0);
        line.baseline = s.metrics.ascent;
        t.lines.push_back(std::move(line));
        placeLine(t, s.look->vAlign);
      }
      if (isAggregate(cell.kind) && cell.value.isNumber()) {
        t.valueKind = ValueKind::Number;
        t.value = cell.value.number();
      }
      sheet->cells.push_back(CrossSheetCell{std::move(t), static_cast<int>(p), cell.row, cell.row + cell.rowSpan,
                                            s.look->vAlign});
    }
    parts.push_back(CrossPart{static_cast<int>(p), grid.headerRows, grid.rows});
  }
  block.height = sheet->draw(parts, block.items);
  block.cuts = std::make_shared<CrossTabCuts>(std::move(sheet), std::move(parts));
  return block;
}

}  // namespace ostrel::engine
