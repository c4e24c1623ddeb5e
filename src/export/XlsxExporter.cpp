/*
 * Writes the prepared pages to an Excel workbook in a temporary file and then copies that file to
 * the stream. exportXlsx builds the layout grid and hands each of its sheets to one Writer. For
 * each sheet, the Writer sets column widths, row heights and page breaks first and then writes the
 * cells. The Writer keeps one format cache for the whole workbook, keyed by a string of every
 * property that reaches a format. The workbook must be closed before the copy, because the file is
 * complete only after workbook_close.
 */
#include "export/XlsxExporter.h"

#include "export/CellFormats.h"
#include "export/Images.h"
#include "export/LayoutGrid.h"
#include "export/TempFile.h"
#include "platform/Text.h"

#include <xlsxwriter.h>

#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>

namespace ostrel::exports {
namespace {

using namespace engine;

// The most rows an Excel worksheet holds; sheet() throws before adding a sheet whose grid is
// taller than this.
constexpr std::size_t kMaxRows = 1048576;

// Packs the colour as 0xRRGGBB, for example r 0x12, g 0x34, b 0x56 gives 0x123456; alpha is
// dropped.
lxw_color_t rgb(const Color& c) { return (lxw_color_t{c.r} << 16) | (lxw_color_t{c.g} << 8) | c.b; }

std::uint8_t borderStyle(const Stroke& s) {
  switch (s.style) {
    case LineStyle::Dash: return LXW_BORDER_DASHED;
    case LineStyle::Dot: return LXW_BORDER_DOTTED;
    case LineStyle::DashDot: return LXW_BORDER_DASH_DOT;
    case LineStyle::DashDotDot: return LXW_BORDER_DASH_DOT_DOT;
    case LineStyle::Double: return LXW_BORDER_DOUBLE;
    case LineStyle::Solid: break;
  }
  // Only solid strokes reach this line, and their weight comes from the width: 1 px gives thin, 2
  // px medium (2 ≤ 2.5) and 3 px thick.
  return s.width <= 1.5 ? LXW_BORDER_THIN : s.width <= 2.5 ? LXW_BORDER_MEDIUM : LXW_BORDER_THICK;
}

// Sheet names: at most 31 characters, none of []:*?/\ .
std::string sheetName(std::string name) {
  // Forbidden characters become blanks instead of being removed, so the name keeps its length
  // before the cut.
  for (char& c : name)
    if (std::string_view("[]:*?/\\").find(c) != std::string_view::npos) c = ' ';
  name = std::string(utf16Prefix(name, 31));
  // An empty name also falls back here, since find_first_not_of returns npos and front() is never
  // reached.
  if (name.find_first_not_of(' ') == std::string::npos || name.front() == '\'') name = "Report";
  return name;
}

// Adds sheets to one workbook it does not own and shares its format cache across all of them, so
// equal cells on different sheets reuse one lxw_format.
class Writer {
 public:
  explicit Writer(lxw_workbook* book) : book_(book) {}

  // The row check comes before workbook_add_worksheet, so a sheet that is too tall never leaves a
  // half-written sheet behind.
  void sheet(const LayoutGrid& grid, const GridSheet& sheet, const std::string& name) {
    if (sheet.rowHeights.size() > kMaxRows)
      throw std::runtime_error("The report has more rows than a sheet holds; export one sheet per page");
    lxw_worksheet* ws = workbook_add_worksheet(book_, name.c_str());
    if (!ws) throw std::runtime_error("Cannot add the sheet " + name);
    worksheet_gridlines(ws, LXW_HIDE_ALL_GRIDLINES);
    worksheet_set_paper(ws, 9);  // A4
    // Widths and heights are rounded to whole pixels and kept at least 1, so a zero-width grid
    // column still exists.
    for (std::size_t c = 0; c < grid.columnWidths.size(); ++c)
      worksheet_set_column_pixels(ws, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c),
                                  static_cast<std::uint32_t>(std::lround(std::max(1.0, grid.columnWidths[c]))), nullptr);
    for (std::size_t r = 0; r < sheet.rowHeights.size(); ++r)
      worksheet_set_row_pixels(ws, static_cast<lxw_row_t>(r), static_cast<std::uint32_t>(std::lround(std::max(1.0, sheet.rowHeights[r]))),
                               nullptr);
    // The list passed to the library ends with a 0 entry. It is capped at 1023 breaks plus that
    // terminator, and breaks_ holds it beyond this call.
    if (!sheet.pageStartRows.empty()) {
      breaks_.assign(sheet.pageStartRows.begin(), sheet.pageStartRows.end());
      if (breaks_.size() > 1023) breaks_.resize(1023);  // the most a sheet holds
      breaks_.push_back(0);
      worksheet_set_h_pagebreaks(ws, breaks_.data());
    }
    // Cells are written only after the sizes are set, because picture() positions images from
    // those same widths and heights.
    for (const GridCell& cell : sheet.cells) write(ws, grid, sheet, cell);
  }

 private:
  void write(lxw_worksheet* ws, const LayoutGrid& grid, const GridSheet& sheet, const GridCell& cell) {
    const auto r = static_cast<lxw_row_t>(cell.row);
    const auto c = static_cast<lxw_col_t>(cell.column);
    // A cell is typed as a number or date only when it holds one text and no extra text; otherwise
    // it stays a plain string.
    const CellFormat typed = cell.text && cell.extraText.empty() ? cellFormat(*cell.text) : CellFormat{};
    const std::string text = cellText(cell);
    lxw_format* format = formatFor(cell, typed, text.find('\n') != std::string::npos);
    // A merged range is filled with an empty string in its format first, and the value is then
    // written into its top-left cell.
    if (cell.rowSpan > 1 || cell.columnSpan > 1)
      worksheet_merge_range(ws, r, c, static_cast<lxw_row_t>(cell.row + cell.rowSpan - 1),
                            static_cast<lxw_col_t>(cell.column + cell.columnSpan - 1), "", format);
    // A typed value other than Text can only come from cell.text, so the dereference here always
    // has a text.
    if (typed.type != CellType::Text) worksheet_write_number(ws, r, c, cell.text->value, format);
    else if (const auto* pieces = styledPieces(grid, cell)) richString(ws, r, c, *pieces, format);
    else if (!text.empty()) worksheet_write_string(ws, r, c, text.c_str(), format);
    else if (cell.rowSpan == 1 && cell.columnSpan == 1) worksheet_write_blank(ws, r, c, format);
    if (cell.image) picture(ws, grid, sheet, cell);
  }

  // A rich text's pieces as runs of one cell, each in its own font.
  void richString(lxw_worksheet* ws, lxw_row_t r, lxw_col_t c, const std::vector<TextPiece>& pieces, lxw_format* format) {
    // Empty pieces are skipped because the format takes no empty runs. With fewer than two runs
    // left, or when the library rejects the rich string, the pieces are joined into one plain
    // string instead.
    std::vector<lxw_rich_string_tuple> runs;
    runs.reserve(pieces.size());
    for (const TextPiece& piece : pieces) {
      if (piece.text.empty()) continue;  // the format takes no empty runs
      // The library's tuple takes a non-const char pointer. The strings belong to `pieces`, which
      // outlives the write.
      runs.push_back(lxw_rich_string_tuple{fontFormat(piece.style->font), const_cast<char*>(piece.text.c_str())});
    }
    std::vector<lxw_rich_string_tuple*> list;
    for (lxw_rich_string_tuple& run : runs) list.push_back(&run);
    // The run list must end with a null pointer so the library knows where it stops.
    list.push_back(nullptr);
    if (runs.size() < 2 || worksheet_write_rich_string(ws, r, c, list.data(), format) != LXW_NO_ERROR) {
      std::string text;
      for (const TextPiece& piece : pieces) text += piece.text;
      worksheet_write_string(ws, r, c, text.c_str(), format);
    }
  }

  // The "font|" prefix keeps these keys apart from formatFor's keys, which share the same map.
  lxw_format* fontFormat(const FontSpec& font) {
    std::string key = "font|" + font.family + '|' + std::to_string(font.sizePt) + '|' + std::to_string(font.bold) +
                      std::to_string(font.italic) + std::to_string(font.underline) + std::to_string(font.strikeout) +
                      '|' + std::to_string(rgb(font.color));
    auto [it, inserted] = formats_.try_emplace(key, nullptr);
    if (!inserted) return it->second;
    lxw_format* f = workbook_add_format(book_);
    format_set_font_name(f, font.family.c_str());
    format_set_font_size(f, font.sizePt);
    if (font.bold) format_set_bold(f);
    if (font.italic) format_set_italic(f);
    if (font.underline) format_set_underline(f, LXW_UNDERLINE_SINGLE);
    if (font.strikeout) format_set_font_strikeout(f);
    // Black is left unset because it is the default font colour, which also keeps the format
    // smaller.
    if (font.color != kBlack) format_set_font_color(f, rgb(font.color));
    return it->second = f;
  }

  // Only PNG, JPEG, BMP and GIF data is inserted. Other formats and images with no size are
  // skipped without error.
  void picture(lxw_worksheet* ws, const LayoutGrid& grid, const GridSheet& sheet, const GridCell& cell) {
    const PreparedImage& image = *cell.image;
    const ImageData& data = *image.data;
    if (data.format != ImageFormat::Png && data.format != ImageFormat::Jpeg && data.format != ImageFormat::Bmp &&
        data.format != ImageFormat::Gif)
      return;
    const ImageSize size = imageSize(data);
    if (size.width <= 0 || size.height <= 0) return;
    lxw_image_options o{};
    // The image is anchored to its cell, so the offsets are measured from the cell's top-left
    // corner. That corner is the grid's left edge plus the widths of the columns before it, and
    // the page top plus the heights of the rows before it on that page.
    double columnLeft = grid.left;
    for (int i = 0; i < cell.column; ++i) columnLeft += grid.columnWidths[static_cast<std::size_t>(i)];
    // pageTops is indexed from the first sheet's first page, so the page number is made relative
    // to that page.
    const std::size_t page = static_cast<std::size_t>(sheet.firstPage) + pageOf(sheet, cell.row);
    double rowTop = grid.pageTops[page - static_cast<std::size_t>(grid.sheets.front().firstPage)];
    for (int i = pageStart(sheet, cell.row); i < cell.row; ++i) rowTop += sheet.rowHeights[static_cast<std::size_t>(i)];
    // Negative offsets are clamped to 0, so an image starting left of or above its cell is drawn
    // from the cell's corner.
    o.x_offset = static_cast<std::int32_t>(std::lround(std::max(0.0, image.image.x - columnLeft)));
    o.y_offset = static_cast<std::int32_t>(std::lround(std::max(0.0, image.image.y - rowTop)));
    // The scale is the drawn size over the picture's own size; a 200 px wide picture drawn 100 px
    // wide gives 0.5.
    o.x_scale = image.image.w / size.width;
    o.y_scale = image.image.h / size.height;
    o.object_position = LXW_OBJECT_MOVE_AND_SIZE;
    worksheet_insert_image_buffer_opt(ws, static_cast<lxw_row_t>(cell.row), static_cast<lxw_col_t>(cell.column),
                                      reinterpret_cast<const unsigned char*>(data.bytes.data()), data.bytes.size(), &o);
  }

  // Counts the page starts at or before the row. With pageStartRows {40, 80}, row 50 gives page 1
  // and pageStart gives 40, while row 10 gives page 0 and pageStart gives 0.
  static std::size_t pageOf(const GridSheet& sheet, int row) {
    std::size_t page = 0;
    while (page < sheet.pageStartRows.size() && sheet.pageStartRows[page] <= row) ++page;
    return page;
  }
  static int pageStart(const GridSheet& sheet, int row) {
    const std::size_t page = pageOf(sheet, row);
    return page == 0 ? 0 : sheet.pageStartRows[page - 1];
  }

  // The key lists every property set below, in the same order, so two cells share a format only
  // when every one of these properties is equal.
  lxw_format* formatFor(const GridCell& cell, const CellFormat& typed, bool wrap) {
    const PreparedText* t = cell.text;
    std::string key;
    auto add = [&](auto v) { key += std::to_string(v) + '|'; };
    if (t) {
      key += t->style().font.family + '|';
      add(t->style().font.sizePt), add(t->style().font.bold), add(t->style().font.italic), add(t->style().font.underline), add(t->style().font.strikeout);
      add(rgb(t->style().font.color)), add(static_cast<int>(t->style().hAlign)), add(static_cast<int>(t->style().vAlign)), add(std::lround(t->style().rotation));
    }
    // -1 marks "no fill", so it can never match a packed colour, which is never negative.
    add(cell.fill ? static_cast<long>(rgb(*cell.fill)) : -1L);
    add(cell.frame.sides);
    for (const Stroke* s : {&cell.frame.left, &cell.frame.right, &cell.frame.top, &cell.frame.bottom})
      add(borderStyle(*s)), add(rgb(s->color));
    add(wrap);
    key += typed.excel;
    auto [it, inserted] = formats_.try_emplace(key, nullptr);
    if (!inserted) return it->second;
    lxw_format* f = workbook_add_format(book_);
    if (t) {
      format_set_font_name(f, t->style().font.family.c_str());
      format_set_font_size(f, t->style().font.sizePt);
      if (t->style().font.bold) format_set_bold(f);
      if (t->style().font.italic) format_set_italic(f);
      if (t->style().font.underline) format_set_underline(f, LXW_UNDERLINE_SINGLE);
      if (t->style().font.strikeout) format_set_font_strikeout(f);
      if (t->style().font.color != kBlack) format_set_font_color(f, rgb(t->style().font.color));
      format_set_align(f, t->style().hAlign == HAlign::Right    ? LXW_ALIGN_RIGHT
                          : t->style().hAlign == HAlign::Center ? LXW_ALIGN_CENTER
                          : t->style().hAlign == HAlign::Block  ? LXW_ALIGN_JUSTIFY
                                                        : LXW_ALIGN_LEFT);
      format_set_align(f, t->style().vAlign == VAlign::Bottom   ? LXW_ALIGN_VERTICAL_BOTTOM
                          : t->style().vAlign == VAlign::Center ? LXW_ALIGN_VERTICAL_CENTER
                                                        : LXW_ALIGN_VERTICAL_TOP);
      // Rotation is brought into 0..359 first; -90 becomes 270 and is written as -90. Angles other
      // than 90 and 270 are left unrotated.
      const long turn = ((std::lround(t->style().rotation) % 360) + 360) % 360;
      if (turn == 90) format_set_rotation(f, 90);
      else if (turn == 270) format_set_rotation(f, -90);
    }
    if (cell.fill) format_set_bg_color(f, rgb(*cell.fill));
    const Border& b = cell.frame;
    // The bits of `sides` select the edges: 1 is left, 2 right, 4 top and 8 bottom.
    if (b.sides & 1u) format_set_left(f, borderStyle(b.left)), format_set_left_color(f, rgb(b.left.color));
    if (b.sides & 2u) format_set_right(f, borderStyle(b.right)), format_set_right_color(f, rgb(b.right.color));
    if (b.sides & 4u) format_set_top(f, borderStyle(b.top)), format_set_top_color(f, rgb(b.top.color));
    if (b.sides & 8u) format_set_bottom(f, borderStyle(b.bottom)), format_set_bottom_color(f, rgb(b.bottom.color));
    if (wrap) format_set_text_wrap(f);
    // General is the default number format, so it is not set.
    if (!typed.excel.empty() && typed.excel != "General") format_set_num_format(f, typed.excel.c_str());
    return it->second = f;
  }

  lxw_workbook* book_;
  // Owns nothing: the lxw_format pointers belong to the workbook and live until it is closed.
  std::map<std::string, lxw_format*> formats_;
  std::vector<lxw_row_t> breaks_;
};

// Lets the unique_ptr close the workbook when an exception leaves exportXlsx before the normal
// close.
struct BookCloser {
  void operator()(lxw_workbook* b) const { workbook_close(b); }
};

}  // namespace

void exportXlsx(const PreparedReport& report, std::ostream& out, const SpreadsheetOptions& options) {
  const LayoutGrid grid = buildLayoutGrid(report, options.firstPage, options.lastPage, options.sheetPerPage);
  TempFile file(".xlsx");
  // The TempFile is declared before the workbook, so the file is still there while the workbook is
  // closed on any exit.
  std::unique_ptr<lxw_workbook, BookCloser> book(workbook_new(file.path().string().c_str()));
  if (!book) throw std::runtime_error("Cannot create the workbook");
  // `title` must outlive workbook_set_properties, because properties.title points into it.
  std::string title = options.title.empty() ? report.title : options.title;
  lxw_doc_properties properties{};
  properties.title = title.data();
  workbook_set_properties(book.get(), &properties);
  Writer writer(book.get());
  // An empty grid still gets one sheet, so the workbook is not left without a sheet.
  if (grid.sheets.empty()) workbook_add_worksheet(book.get(), sheetName(title).c_str());
  for (const GridSheet& sheet : grid.sheets)
    writer.sheet(grid, sheet, options.sheetPerPage ? "Page " + std::to_string(sheet.firstPage + 1) : sheetName(title));
  // release() comes first so the deleter does not close the workbook a second time; the close
  // writes the file and returns its error.
  const lxw_error error = workbook_close(book.release());
  if (error != LXW_NO_ERROR) throw std::runtime_error(std::string("Cannot write the workbook: ") + lxw_strerror(error));
  // The copy happens only after a successful close, because only then is the file complete.
  file.copyTo(out);
}

}  // namespace ostrel::exports
