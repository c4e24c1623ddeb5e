/*
 * Lays a report's prepared pages out as a grid of cells. First, on each page, runs of text pieces
 * marked continues are joined into one text, so a rich text lands in one cell. The left and right
 * edges of the cell items on every page in range are merged into columns that all sheets share,
 * and each page's top and bottom edges become its own rows, appended to the current sheet.
 * PageGrid then places one page into those rows: texts and pictures claim cells, visible boxes
 * fill or frame what is around them, and straight lines on a boundary become borders. The joined
 * texts and their pieces stay in the LayoutGrid, and cells point into them.
 */
#include "export/LayoutGrid.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace ostrel::exports {
namespace {

using namespace engine;

// Edges closer than this are one boundary: designers place objects by eye and by snapping.
constexpr double kTolerance = 1.0;

// An edge is dropped when it lies within kTolerance of the last edge kept, not the last one seen.
// Example: {30, 10, 10.5, 11.6} sorts to {10, 10.5, 11.6, 30}. 10.5 is 0.5 past 10 and is dropped;
// 11.6 is 1.6 past 10 and is kept, giving {10, 11.6, 30}.
std::vector<double> mergeEdges(std::vector<double> edges) {
  std::sort(edges.begin(), edges.end());
  std::vector<double> out;
  for (double e : edges)
    if (out.empty() || e - out.back() > kTolerance) out.push_back(e);
  return out;
}

// The index of the boundary at `v`.
int edgeIndex(const std::vector<double>& edges, double v) {
  // Searches from v - kTolerance, so a v just past a merged boundary still maps to it. With edges
  // {10, 11.6, 30}, v = 10.8 searches 9.8 and gives 0, and v = 29.5 gives 2. Past the last
  // boundary it gives the last index, and -1 when there are no boundaries.
  auto it = std::lower_bound(edges.begin(), edges.end(), v - kTolerance);
  if (it == edges.end()) return static_cast<int>(edges.size()) - 1;
  return static_cast<int>(it - edges.begin());
}

// A box is a cell item only when something of it would be seen: a fill other than none, or at
// least one framed side.
bool shows(const PreparedBox& b) { return (b.style().fill && !b.style().fill->isNone()) || b.style().frame.sides != 0; }

// What cells see of a page's items: the pieces of one rich text joined into one text (made
// here, kept by the grid), and the highlight boxes behind the pieces left out.
struct PageItems {
  std::vector<const PreparedText*> text;  // per item: the text its cell shows; null for joined pieces
  std::vector<bool> inside;               // per item: a box behind a joined piece or a rule between pieces
};

// One text of the pieces from items[first] on that continue it: one line per line of pieces,
// in the object's box (its frame and fill) when it comes just before them.
std::unique_ptr<PreparedText> joinPieces(const PreparedPage& page, std::size_t first, std::size_t end,
                                         std::vector<TextPiece>& pieces) {
  auto joined = std::make_unique<PreparedText>();
  const auto& head = std::get<PreparedText>(page.items[first]);
  joined->setStyle(head.styleRef());
  Style& look = joined->restyle();
  look.clipped = true;
  // The object's box comes just before its first piece, or before that piece's highlight.
  const PreparedBox* box = nullptr;
  // j runs from first down to first - 2, so this looks at no more than the three items before the
  // head and stops at the first one that is not a box. Among boxes reaching at least the head's
  // left, top and right (within 0.5), the one with the largest area wins.
  for (std::size_t j = first; j > 0 && j + 2 >= first; --j) {
    const auto* b = std::get_if<PreparedBox>(&page.items[j - 1]);
    if (!b) break;
    const Rect& r = b->rect;
    if (r.x <= head.rect.x + 0.5 && r.y <= head.rect.y + 0.5 && r.x + r.w >= head.rect.x + head.rect.w - 0.5 &&
        (!box || r.w * r.h > box->rect.w * box->rect.h))
      box = b;
  }
  if (box) {
    joined->rect = box->rect;
    look.fill = box->style().fill;
    look.frame = box->style().frame;
  } else {
    joined->rect = head.rect;
  }
  double right = joined->rect.x + joined->rect.w, bottom = joined->rect.y + joined->rect.h;
  const PreparedText* previous = nullptr;
  for (std::size_t k = first; k < end; ++k) {
    const auto* t = std::get_if<PreparedText>(&page.items[k]);
    // A piece without lines is skipped and does not become previous. Only the first line of each
    // piece is used.
    if (!t || t->lines.empty()) continue;
    right = std::max(right, t->rect.x + t->rect.w), bottom = std::max(bottom, t->rect.y + t->rect.h);
    const TextLine& line = t->lines.front();
    // A piece whose top is within 0.5 of the previous piece's top extends the current line. That
    // line exists because the previous piece pushed it.
    if (previous && std::abs(previous->rect.y - t->rect.y) < 0.5) {
      std::string& text = joined->lines.back().text;
      // Justified words and tabbed pieces stand apart: a blank between them.
      const bool blank = t->rect.x > previous->rect.x + previous->rect.w + 0.5 && !text.empty() && text.back() != ' ' &&
                         !line.text.starts_with(' ');
      if (blank) text += ' ';
      text += line.text;
      if (blank && !pieces.empty()) pieces.back().text += ' ';  // the blank in the look before it
      pieces.push_back(TextPiece{line.text, t->styleRef()});
    } else {
      // On a new line, the line break goes at the end of the previous piece, so the pieces in
      // order read as the joined text's cellText. x, top and baseline are made relative to the
      // joined rect.
      if (!pieces.empty()) pieces.back().text += '\n';
      pieces.push_back(TextPiece{line.text, t->styleRef()});
      TextLine l = line;
      l.x = t->rect.x - joined->rect.x;
      l.top = t->rect.y - joined->rect.y;
      l.baseline += l.top;
      joined->lines.push_back(std::move(l));
    }
    previous = t;
  }
  joined->rect.w = right - joined->rect.x, joined->rect.h = bottom - joined->rect.y;
  return joined;
}

// Returns one entry per item. From each text it looks ahead over boxes and lines: texts marked
// continues extend the run, and any other item ends it. A run with a continuing piece is joined.
// The joined text replaces the head, joined owns it, and piecesOf keys its pieces by its address.
// Items after the head up to the last piece are marked inside, and their text entries stay null.
// Boxes and lines after the last piece stay outside the run.
PageItems pageItems(const PreparedPage& page, std::vector<std::shared_ptr<const PreparedText>>& joined,
                    std::unordered_map<const PreparedText*, std::vector<TextPiece>>& piecesOf) {
  PageItems v;
  v.text.resize(page.items.size());
  v.inside.resize(page.items.size());
  for (std::size_t k = 0; k < page.items.size(); ++k) {
    const auto* t = std::get_if<PreparedText>(&page.items[k]);
    if (!t) continue;
    v.text[k] = t;
    // A text whose next text continues it, with only boxes and rules between them (highlights,
    // a table's cell borders).
    std::size_t end = k + 1, lastText = k;
    for (; end < page.items.size(); ++end) {
      const PreparedItem& item = page.items[end];
      if (const auto* next = std::get_if<PreparedText>(&item); next && next->continues) lastText = end;
      else if (!std::holds_alternative<PreparedBox>(item) && !std::holds_alternative<PreparedLine>(item)) break;
    }
    if (lastText == k) continue;
    end = lastText + 1;
    std::vector<TextPiece> pieces;
    joined.push_back(joinPieces(page, k, end, pieces));
    piecesOf.emplace(joined.back().get(), std::move(pieces));
    v.text[k] = joined.back().get();
    for (std::size_t j = k + 1; j < end; ++j) v.inside[j] = true;
    k = end - 1;
  }
  return v;
}

// Lines are not cell items here, so they never add a row or column boundary.
template <class F>
void forEachCellItem(const PreparedPage& page, const PageItems& view, F&& f) {
  for (std::size_t k = 0; k < page.items.size(); ++k) {
    const PreparedItem& item = page.items[k];
    if (const PreparedText* t = view.text[k]) f(t->rect);
    else if (const auto* b = std::get_if<PreparedBox>(&item); b && shows(*b) && !view.inside[k]) f(b->rect);
    else if (const auto* i = std::get_if<PreparedImage>(&item); i && i->data) f(i->rect);
  }
}

// Places one page into the shared columns and this page's rows. owner_ holds, for each grid cell,
// the index in out of the GridCell that covers it, or -1 when the cell is free. Rows here are
// page-relative, and rowOffset_ turns them into sheet rows. columns_ is a reference, so the vector
// must outlive the grid.
class PageGrid {
 public:
  PageGrid(const std::vector<double>& columns, std::vector<double> rows, int rowOffset)
      : columns_(columns), rows_(std::move(rows)), rowOffset_(rowOffset),
        width_(std::max<int>(1, static_cast<int>(columns_.size()) - 1)),
        owner_(static_cast<std::size_t>(width_) * std::max<std::size_t>(1, rows_.size()), -1) {}

  // The pass order decides who wins a cell. A background fills or frames only what texts and
  // pictures left, and a rule borders cells that exist by then or that it makes. owner_ stores
  // indexes into out, so the new cells are sorted by row, then column, only after every pass.
  void place(const PreparedPage& page, const PageItems& view, std::vector<GridCell>& out) {
    const std::size_t start = out.size();
    // Texts and pictures claim cells first; backgrounds fill what is left around them.
    for (std::size_t k = 0; k < page.items.size(); ++k) {
      if (const PreparedText* t = view.text[k]) claim(t->rect, t, nullptr, out);
      else if (const auto* i = std::get_if<PreparedImage>(&page.items[k]); i && i->data) claim(i->rect, nullptr, i, out);
    }
    for (std::size_t k = 0; k < page.items.size(); ++k)
      if (const auto* b = std::get_if<PreparedBox>(&page.items[k]); b && shows(*b) && !view.inside[k]) background(*b, out, start);
    for (std::size_t k = 0; k < page.items.size(); ++k)
      if (const auto* l = std::get_if<PreparedLine>(&page.items[k]); l && !view.inside[k]) rule(*l, out);
    std::sort(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(), [](const GridCell& a, const GridCell& b) {
      return a.row != b.row ? a.row < b.row : a.column < b.column;
    });
  }

 private:
  struct Span {
    int r0, r1, c0, c1;  // end-exclusive
  };

  // Turns a rect into end-exclusive ranges, each at least one cell and inside the grid. Example
  // with columns {0, 100, 200}: x 100, w 100 gives c0 = 1 and c1 = 2, one column. A rect past the
  // last boundary is clamped back to the last cell.
  Span span(const Rect& r) const {
    Span s{edgeIndex(rows_, r.y), edgeIndex(rows_, r.y + r.h), edgeIndex(columns_, r.x), edgeIndex(columns_, r.x + r.w)};
    s.r1 = std::max(s.r1, s.r0 + 1);
    s.c1 = std::max(s.c1, s.c0 + 1);
    s.r1 = std::min<int>(s.r1, std::max<int>(1, static_cast<int>(rows_.size()) - 1));
    s.c1 = std::min(s.c1, width_);
    s.r0 = std::min(s.r0, s.r1 - 1);
    s.c0 = std::min(s.c0, s.c1 - 1);
    return s;
  }

  int& owner(int r, int c) { return owner_[static_cast<std::size_t>(r) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(c)]; }

  void claim(const Rect& rect, const PreparedText* text, const PreparedImage* image, std::vector<GridCell>& out) {
    Span s = span(rect);
    // Only the top-left cell decides overlap. When it is taken, the item adds its text (after a
    // line break if the owner already shows text), or its picture if the owner has none, and gets
    // no cell of its own.
    if (const int taken = owner(s.r0, s.c0); taken >= 0) {
      // Overlapping objects share the cell rather than lose their text.
      GridCell& other = out[static_cast<std::size_t>(taken)];
      if (text) {
        const std::string more = cellText(*text);
        if (!more.empty()) {
          if (!other.extraText.empty() || (other.text && !other.text->lines.empty())) other.extraText += '\n';
          other.extraText += more;
        }
      } else if (!other.image) {
        other.image = image;
      }
      return;
    }
    // The cell grows right along row r0 while cells are free, then down while the whole width is
    // free. An item therefore gets only the free rectangle from its top-left corner. Example: a
    // span over columns 0..3 with column 2 taken in r0 gives a columnSpan of 2.
    int c1 = s.c0 + 1;
    while (c1 < s.c1 && owner(s.r0, c1) < 0) ++c1;
    int r1 = s.r0 + 1;
    for (; r1 < s.r1; ++r1) {
      bool free = true;
      for (int c = s.c0; c < c1 && free; ++c) free = owner(r1, c) < 0;
      if (!free) break;
    }
    GridCell cell;
    cell.row = rowOffset_ + s.r0;
    cell.column = s.c0;
    cell.rowSpan = r1 - s.r0;
    cell.columnSpan = c1 - s.c0;
    cell.text = text;
    cell.image = image;
    // A text's cell takes the text's fill when it is not none, plus the text's frame. A picture's
    // cell takes only the picture's frame.
    if (text) {
      if (text->style().fill && !text->style().fill->isNone()) cell.fill = text->style().fill;
      cell.frame = text->style().frame;
    } else {
      cell.frame = image->style().frame;
    }
    const int index = static_cast<int>(out.size());
    for (int r = s.r0; r < r1; ++r)
      for (int c = s.c0; c < c1; ++c) owner(r, c) = index;
    out.push_back(std::move(cell));
  }

  // A filled or framed box: texts inside it take its fill, free cells become plain cells.
  void background(const PreparedBox& box, std::vector<GridCell>& out, std::size_t start) {
    const Span s = span(box.rect);
    const bool filled = box.style().fill && !box.style().fill->isNone();
    for (int r = s.r0; r < s.r1; ++r)
      for (int c = s.c0; c < s.c1; ++c) {
        // Every cell gets all four strokes, but only the sides on the box's outline: 1 left on the
        // first column, 2 right on the last, 4 top on the first row, 8 bottom on the last. In a
        // framed 2x2 box, the top-left cell gets 1|4.
        Border edge;
        edge.left = box.style().frame.left, edge.right = box.style().frame.right, edge.top = box.style().frame.top, edge.bottom = box.style().frame.bottom;
        if (c == s.c0) edge.sides |= box.style().frame.sides & 1u;
        if (c == s.c1 - 1) edge.sides |= box.style().frame.sides & 2u;
        if (r == s.r0) edge.sides |= box.style().frame.sides & 4u;
        if (r == s.r1 - 1) edge.sides |= box.style().frame.sides & 8u;
        int& o = owner(r, c);
        // An owned cell keeps its own frame and takes the fill only if it has none, so the first
        // filled box in item order wins.
        if (o >= 0) {
          GridCell& cell = out[static_cast<std::size_t>(o)];
          if (filled && !cell.fill && static_cast<std::size_t>(o) >= start) cell.fill = box.style().fill;
          continue;
        }
        // A free inner cell of an unfilled box stays free. Any other free cell becomes an owned
        // 1x1 cell, which a later box sees as taken.
        if (!filled && edge.sides == 0) continue;
        GridCell cell;
        cell.row = rowOffset_ + r;
        cell.column = c;
        if (filled) cell.fill = box.style().fill;
        cell.frame = edge;
        o = static_cast<int>(out.size());
        out.push_back(std::move(cell));
      }
  }

  // A straight line on a cell boundary becomes that boundary's border; other lines have no
  // place in a grid.
  void rule(const PreparedLine& line, std::vector<GridCell>& out) {
    // Exactly one of horizontal and vertical must hold, so slanted lines are dropped, and so are
    // zero-length lines, which count as both.
    const bool horizontal = std::abs(line.y1 - line.y2) < 0.5, vertical = std::abs(line.x1 - line.x2) < 0.5;
    if (horizontal == vertical) return;
    const std::vector<double>& across = horizontal ? rows_ : columns_;
    const std::vector<double>& along = horizontal ? columns_ : rows_;
    const double at = horizontal ? line.y1 : line.x1;
    const int edge = edgeIndex(across, at);
    // edgeIndex alone would map a line lying between two boundaries to the next one, so the
    // distance to that boundary is checked.
    if (edge < 0 || std::abs(across[static_cast<std::size_t>(edge)] - at) > kTolerance) return;
    const double from = horizontal ? std::min(line.x1, line.x2) : std::min(line.y1, line.y2);
    const double to = horizontal ? std::max(line.x1, line.x2) : std::max(line.y1, line.y2);
    // The line borders lanes first..last-1, capped to the grid. With columns {0, 100, 200, 300}, a
    // horizontal line from x 100 to 300 borders lanes 1 and 2.
    const int first = edgeIndex(along, from), last = edgeIndex(along, to);
    const int lanes = horizontal ? width_ : static_cast<int>(rows_.size()) - 1;
    const int cells = horizontal ? static_cast<int>(rows_.size()) - 1 : width_;
    // The cell before the boundary takes it as its bottom (right) border; at the first
    // boundary, the cell after it takes it as its top (left) border.
    const bool before = edge > 0;
    const int index = before ? edge - 1 : edge;
    if (index >= cells) return;
    for (int lane = first; lane < std::min(last, lanes); ++lane) {
      const int r = horizontal ? index : lane, c = horizontal ? lane : index;
      int& o = owner(r, c);
      // A free cell on the line becomes an empty 1x1 cell that only carries the border.
      if (o < 0) {
        GridCell cell;
        cell.row = rowOffset_ + r;
        cell.column = c;
        o = static_cast<int>(out.size());
        out.push_back(std::move(cell));
      }
      GridCell& cell = out[static_cast<std::size_t>(o)];
      const int end = horizontal ? cell.row - rowOffset_ + cell.rowSpan : cell.column + cell.columnSpan;
      const int start = horizontal ? cell.row - rowOffset_ : cell.column;
      if (before ? end != edge : start != edge) continue;  // the boundary runs through this cell
      // The side bits match background's: 8 bottom, 4 top, 2 right, 1 left. The stroke of that
      // side is set with them.
      const unsigned side = horizontal ? (before ? 8u : 4u) : (before ? 2u : 1u);
      cell.frame.sides |= side;
      (side == 8u ? cell.frame.bottom : side == 4u ? cell.frame.top : side == 2u ? cell.frame.right : cell.frame.left) = line.stroke;
    }
  }

  const std::vector<double>& columns_;
  std::vector<double> rows_;
  int rowOffset_;
  int width_;
  std::vector<int> owner_;
};

}  // namespace

// firstPage below 1 counts as 1, and lastPage 0 or less means the last page. A range past the end
// or reversed gives first == end. With 10 pages: (3, 5) gives {2, 5}, (12, 0) gives {10, 10}, and
// (5, 2) gives {4, 4}.
PageSpan pageSpan(const PreparedReport& report, int firstPage, int lastPage) {
  const std::size_t n = report.pages.size();
  PageSpan s;
  s.first = std::min<std::size_t>(n, static_cast<std::size_t>(std::max(1, firstPage) - 1));
  s.end = lastPage <= 0 ? n : std::min<std::size_t>(n, static_cast<std::size_t>(lastPage));
  s.end = std::max(s.end, s.first);
  return s;
}

// Texts are joined for every page first, so the column pass and the row pass see the same cell
// items. Columns come from all pages together, so every sheet shares one set of widths. With no
// cell items at all, there is one column 64 pixels wide.
LayoutGrid buildLayoutGrid(const PreparedReport& report, int firstPage, int lastPage, bool sheetPerPage) {
  LayoutGrid grid;
  const PageSpan pages = pageSpan(report, firstPage, lastPage);
  std::vector<PageItems> views;
  for (std::size_t p = pages.first; p < pages.end; ++p) views.push_back(pageItems(report.pages[p], grid.joinedTexts, grid.pieces));
  const auto view = [&](std::size_t p) -> const PageItems& { return views[p - pages.first]; };
  std::vector<double> xs;
  for (std::size_t p = pages.first; p < pages.end; ++p)
    forEachCellItem(report.pages[p], view(p), [&](const Rect& r) {
      xs.push_back(r.x);
      xs.push_back(r.x + r.w);
    });
  const std::vector<double> columns = mergeEdges(std::move(xs));
  grid.left = columns.empty() ? 0 : columns.front();
  for (std::size_t c = 1; c < columns.size(); ++c) grid.columnWidths.push_back(columns[c] - columns[c - 1]);
  if (grid.columnWidths.empty()) grid.columnWidths.push_back(64);

  for (std::size_t p = pages.first; p < pages.end; ++p) {
    // Each page's rows are appended below the sheet's earlier pages. offset is the sheet row of
    // the page's first row, and it is recorded in pageStartRows for every page after the sheet's
    // first.
    if (sheetPerPage || grid.sheets.empty()) {
      grid.sheets.emplace_back();
      grid.sheets.back().firstPage = static_cast<int>(p);
    }
    GridSheet& sheet = grid.sheets.back();
    std::vector<double> ys;
    forEachCellItem(report.pages[p], view(p), [&](const Rect& r) {
      ys.push_back(r.y);
      ys.push_back(r.y + r.h);
    });
    std::vector<double> rows = mergeEdges(std::move(ys));
    // pageTops gets an entry for every page, empty ones included, so its index follows the page
    // range.
    grid.pageTops.push_back(rows.empty() ? 0 : rows.front());
    const int offset = static_cast<int>(sheet.rowHeights.size());
    if (p != static_cast<std::size_t>(sheet.firstPage)) sheet.pageStartRows.push_back(offset);
    for (std::size_t r = 1; r < rows.size(); ++r) sheet.rowHeights.push_back(rows[r] - rows[r - 1]);
    // A page with fewer than two row edges has no cell items, so it adds no rows and no cells.
    if (rows.size() < 2) continue;
    PageGrid(columns, std::move(rows), offset).place(report.pages[p], view(p), sheet.cells);
  }
  return grid;
}

// A line whose top is within 0.5 of the previous line's top is joined with a space; any other line
// gets a line break. Lines 'a', 'b' and 'c' at tops 0, 0 and 14 give 'a b' on one line and 'c' on
// the next.
std::string cellText(const PreparedText& text) {
  std::string out;
  const TextLine* previous = nullptr;
  for (const TextLine& line : text.lines) {
    if (previous) out += std::abs(previous->top - line.top) < 0.5 ? ' ' : '\n';
    out += line.text;
    previous = &line;
  }
  return out;
}

std::string cellText(const GridCell& cell) {
  // claim puts a line break at the start of extraText when the cell already shows text, so plain
  // concatenation keeps the texts on separate lines.
  std::string out = cell.text ? cellText(*cell.text) : std::string();
  out += cell.extraText;
  return out;
}

const std::vector<TextPiece>* styledPieces(const LayoutGrid& grid, const GridCell& cell) {
  // Pieces exist only for joined texts, found by address. They are returned only if every piece
  // has a style, some font differs from the first piece's, and the pieces together read exactly as
  // the text's cellText.
  if (!cell.text || !cell.extraText.empty()) return nullptr;
  const auto found = grid.pieces.find(cell.text);
  if (found == grid.pieces.end()) return nullptr;
  const std::vector<TextPiece>& pieces = found->second;
  bool mixed = false;
  std::string text;
  for (const TextPiece& piece : pieces) {
    if (!piece.style) return nullptr;
    mixed = mixed || !(piece.style->font == pieces.front().style->font);
    text += piece.text;
  }
  return mixed && text == cellText(*cell.text) ? &pieces : nullptr;
}

}  // namespace ostrel::exports
