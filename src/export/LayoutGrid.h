// The report's layout as a grid of cells, for spreadsheets and table documents: column and row
// boundaries are the edges of the objects, and each object covers the cells between its edges.
#pragma once

#include "engine/PreparedPages.h"

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace ostrel::exports {

struct GridCell {
  int row = 0, column = 0;  // top-left corner; rows count from the top of the sheet
  int rowSpan = 1, columnSpan = 1;
  const engine::PreparedText* text = nullptr;    // the text shown, if any
  const engine::PreparedImage* image = nullptr;  // the picture shown, if any
  std::string extraText;                         // texts of objects that overlap this one, appended
  std::optional<engine::Color> fill;
  engine::Border frame;
};

// One sheet: the whole report, or one page.
struct GridSheet {
  int firstPage = 0;                // 0-based index of its first page in the report
  std::vector<double> rowHeights;   // in pixels at 96 dpi
  std::vector<int> pageStartRows;   // first row of each page after the first
  std::vector<GridCell> cells;      // ordered by row, then column
};

// A piece of a joined text in its own look (a rich text's styled run on one line, the line
// break or blank before it included).
struct TextPiece {
  std::string text;
  engine::StyleRef style;
};

struct LayoutGrid {
  double left = 0;                    // x of the first column's left edge on the page
  std::vector<double> columnWidths;   // in pixels, shared by every sheet
  std::vector<double> pageTops;       // per page of the range: y of its first row's top edge
  std::vector<GridSheet> sheets;
  // Texts made of a rich text's pieces (PreparedText::continues), which cells point to.
  std::vector<std::shared_ptr<const engine::PreparedText>> joinedTexts;
  // Per joined text: its pieces in order, reading together as its cellText.
  std::unordered_map<const engine::PreparedText*, std::vector<TextPiece>> pieces;
};

// Pages firstPage..lastPage (1-based, lastPage 0: to the end) on one sheet, or one sheet per page.
LayoutGrid buildLayoutGrid(const engine::PreparedReport& report, int firstPage = 1, int lastPage = 0,
                           bool sheetPerPage = false);

// The text a cell shows: lines one under the other, pieces of one line (justified words) joined
// by a space.
std::string cellText(const engine::PreparedText& text);
// The full text of a grid cell, overlapping texts included.
std::string cellText(const GridCell& cell);

// The pieces of a cell whose text joins pieces of more than one font, for formats that write
// styled runs in one cell; null for any other cell (one font, or other texts overlapping it).
const std::vector<TextPiece>* styledPieces(const LayoutGrid& grid, const GridCell& cell);

// The 0-based page indexes an export covers.
struct PageSpan {
  std::size_t first = 0, end = 0;
};
PageSpan pageSpan(const engine::PreparedReport& report, int firstPage, int lastPage);

}  // namespace ostrel::exports
