/*
 * Writes a LayoutGrid as OpenDocument XML and packs it into a zip package. OdfStyles makes each
 * automatic style the first time it is asked for and caches it by its XML, so equal looks share
 * one name. It also records every picture to embed. appendGridColumns and appendGridRows write a
 * sheet's table columns and rows, asking OdfStyles for every style they name. writeOdfPackage then
 * puts the body, the collected styles and the pictures into the package. spreadsheet_ decides
 * whether text formatting goes into cell styles and whether cells get data styles.
 */
#include "export/OdfDocument.h"

#include "export/ZipWriter.h"
#include "platform/Codec.h"
#include "platform/DateTime.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

namespace ostrel::exports {
namespace {

using namespace engine;

// Lowercase #rrggbb: r 255, g 128, b 0 gives #ff8000.
std::string hex(const Color& c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c.r, c.g, c.b);
  return buf;
}

// Gives the shortest decimal that reads back as the same double, with '.' in any locale: 12 gives
// 12 and 0.75 gives 0.75. On a conversion error it gives 0.
std::string number(double v) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, end) : "0";
}

std::string border(const Stroke& s) {
  // All three dash styles become dashed. Width is in pixels at 96 dpi, so times 0.75 gives points,
  // with a floor of 0.1pt. A solid black stroke 2 wide gives '1.5pt solid #000000'.
  const char* style = s.style == LineStyle::Dash || s.style == LineStyle::DashDot || s.style == LineStyle::DashDotDot ? "dashed"
                      : s.style == LineStyle::Dot                                                              ? "dotted"
                      : s.style == LineStyle::Double                                                           ? "double"
                                                                                                               : "solid";
  return number(std::max(0.1, s.width * 0.75)) + "pt " + style + " " + hex(s.color);
}

std::string textProperties(const FontSpec& font) {
  // The family, escaped for XML, goes into both style:font-name and fo:font-family.
  std::string p = "<style:text-properties style:font-name=\"";
  appendXmlEscaped(p, font.family);
  p += "\" fo:font-family=\"";
  appendXmlEscaped(p, font.family);
  p += "\" fo:font-size=\"" + number(font.sizePt) + "pt\"";
  if (font.bold) p += " fo:font-weight=\"bold\"";
  if (font.italic) p += " fo:font-style=\"italic\"";
  if (font.underline) p += " style:text-underline-style=\"solid\" style:text-underline-width=\"auto\" style:text-underline-color=\"font-color\"";
  if (font.strikeout) p += " style:text-line-through-style=\"solid\"";
  p += " fo:color=\"" + hex(font.color) + "\"/>";
  return p;
}

std::string textProperties(const PreparedText& t) { return textProperties(t.style().font); }

std::string paragraphProperties(const PreparedText& t) {
  // Right maps to end, Center to center, Block to justify, and anything else to start. The top and
  // bottom paragraph margins are set to zero.
  const char* align = t.style().hAlign == HAlign::Right ? "end" : t.style().hAlign == HAlign::Center ? "center" : t.style().hAlign == HAlign::Block ? "justify" : "start";
  return std::string("<style:paragraph-properties fo:text-align=\"") + align + "\" fo:margin-top=\"0in\" fo:margin-bottom=\"0in\"/>";
}

// Text of one paragraph: runs of spaces, tabs kept as ODF elements.
void appendParagraphText(std::string& out, std::string_view text) {
  // A space becomes a text:s element when it opens the text, ends it, or starts a run of two or
  // more, and a whole run becomes one element with text:c. 'a  b ' writes a, text:s with c 2, b,
  // and a single text:s.
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ' && (i == 0 || (i + 1 < text.size() && text[i + 1] == ' ') || i + 1 == text.size())) {
      std::size_t n = 0;
      while (i + n < text.size() && text[i + n] == ' ') ++n;
      out += n == 1 ? "<text:s/>" : "<text:s text:c=\"" + std::to_string(n) + "\"/>";
      i += n;
      continue;
    }
    if (text[i] == '\t') {
      out += "<text:tab/>";
      ++i;
      continue;
    }
    // Copies up to the next space or tab, and takes along a single space that sits between two
    // words. 'a b' is written as the plain text 'a b'.
    const std::size_t next = text.find_first_of(" \t", i + 1);
    const std::size_t end = next == std::string_view::npos ? text.size() : next;
    // A single space between words stays plain text.
    const std::size_t stop = end < text.size() && text[end] == ' ' && end + 1 < text.size() && text[end + 1] != ' ' ? end + 1 : end;
    appendXmlEscaped(out, text.substr(i, stop - i));
    i = stop;
  }
}

// A rich text's pieces: a paragraph per line, a span per piece in its own font.
void appendStyledParagraphs(std::string& out, const std::vector<TextPiece>& pieces, OdfStyles& styles) {
  // Each line break in a piece closes the paragraph and opens a new one, and each non-empty part
  // becomes a span in its piece's text style. 'Total ' in bold, then '12', a break and 'due' in
  // regular, give a paragraph with two spans and a paragraph with one. Every piece must have a
  // style.
  out += "<text:p>";
  for (const TextPiece& piece : pieces) {
    const std::string span = styles.text(piece.style->font);
    std::string_view rest = piece.text;
    while (true) {
      const std::size_t end = rest.find('\n');
      const std::string_view part = rest.substr(0, end);
      if (!part.empty()) {
        out += "<text:span text:style-name=\"" + span + "\">";
        appendParagraphText(out, part);
        out += "</text:span>";
      }
      if (end == std::string_view::npos) break;
      out += "</text:p><text:p>";
      rest.remove_prefix(end + 1);
    }
  }
  out += "</text:p>";
}

// Writes one text:p per line, so two line breaks in a row give an empty paragraph. An empty style
// leaves out the style attribute.
void appendParagraphs(std::string& out, std::string_view text, const std::string& style) {
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    out += style.empty() ? "<text:p>" : "<text:p text:style-name=\"" + style + "\">";
    appendParagraphText(out, text.substr(start, end == std::string_view::npos ? end : end - start));
    out += "</text:p>";
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

// The day count is decoded with decodeDateTime into the office:date-value form, to the second,
// without a time zone.
std::string isoDate(double days) {
  const CivilDateTime d = decodeDateTime(DateTime{days});
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", d.year, d.month, d.day, d.hour, d.minute, d.second);
  return buf;
}

}  // namespace

// Pixels at 96 dpi become inches rounded to four decimals: 150 px gives 1.5625in and 100 px gives
// 1.0417in. Lengths that round alike share one cached style.
std::string odfLength(double px) { return number(std::round(px / 96 * 10000) / 10000) + "in"; }

// Styles are cached by prefix + key, so a repeated key returns its name without writing again. A
// new name is the prefix plus the map size after insertion, which counts styles of every prefix:
// the first text style is T1, and a column style made next is co2. With a family, body must close
// the style:style opening tag itself, which is why callers begin it with '>'. Without one, body is
// a whole element that must contain NAME, which is replaced by the name.
std::string OdfStyles::named(const std::string& key, const std::string& prefix, const std::string& body, const std::string& family) {
  auto [it, inserted] = names_.try_emplace(prefix + key);
  if (!inserted) return it->second;
  it->second = prefix + std::to_string(names_.size());
  if (family.empty()) {
    xml_ += std::string(body).replace(body.find("NAME"), 4, it->second);  // a number style names itself
  } else {
    xml_ += "<style:style style:name=\"" + it->second + "\" style:family=\"" + family + "\"" + body + "</style:style>";
  }
  return it->second;
}

std::string OdfStyles::text(const FontSpec& font) {
  const std::string body = textProperties(font);
  // The text-properties XML is both the cache key and the style's content.
  return named(body, "T", ">" + body, "text");
}

std::string OdfStyles::column(double width) {
  return named(odfLength(width), "co", "><style:table-column-properties style:column-width=\"" + odfLength(width) + "\"/>", "table-column");
}

std::string OdfStyles::row(double height) {
  return named(odfLength(height), "ro",
               "><style:table-row-properties style:row-height=\"" + odfLength(height) +
                   "\" style:use-optimal-row-height=\"false\"/>",
               "table-row");
}

std::string OdfStyles::table(double width, bool pageBreak) {
  // The page-break flag is part of the key, so tables of one width get separate styles with and
  // without a break.
  return named(odfLength(width) + (pageBreak ? "b" : ""), "ta",
               "><style:table-properties style:width=\"" + odfLength(width) + "\" table:align=\"left\"" +
                   (pageBreak ? " fo:break-before=\"page\"" : "") + "/>",
               "table");
}

std::string OdfStyles::paragraph(const PreparedText& t) {
  const std::string props = paragraphProperties(t) + textProperties(t);
  return named(props, "P", ">" + props, "paragraph");
}

std::string OdfStyles::dataStyle(const CellFormat& f) {
  // Returns an empty name when no data style is needed: a general number with no prefix or suffix,
  // or a type other than Number and Date. The prefix and suffix become number:text around a
  // scientific, general or fixed number element.
  std::string body;
  auto text = [&](const std::string& s) {
    if (s.empty()) return;
    body += "<number:text>";
    appendXmlEscaped(body, s);
    body += "</number:text>";
  };
  if (f.type == CellType::Number) {
    const NumberPattern& p = f.number;
    if (p.general && p.prefix.empty() && p.suffix.empty()) return {};
    text(p.prefix);
    if (p.scientific)
      body += "<number:scientific-number number:decimal-places=\"" + std::to_string(p.decimals) +
              "\" number:min-integer-digits=\"1\" number:min-exponent-digits=\"2\"/>";
    else if (p.general)
      body += "<number:number number:min-integer-digits=\"1\"/>";
    else
      body += "<number:number number:decimal-places=\"" + std::to_string(p.decimals) + "\" number:min-decimal-places=\"" +
              std::to_string(p.minDecimals) + "\" number:min-integer-digits=\"" + std::to_string(p.minIntegerDigits) + "\"" +
              (p.grouping ? " number:grouping=\"true\"" : "") + "/>";
    text(p.suffix);
    // Number and date styles share the N prefix. They carry their name through the NAME
    // placeholder, since they are not style:style elements.
    return named(body, "N", "<number:number-style style:name=\"NAME\">" + body + "</number:number-style>", "");
  }
  if (f.type != CellType::Date) return {};
  // Each date part maps to one ODF date element, and longForm adds the long style. Milliseconds
  // are left out.
  for (const DatePart& d : f.date) {
    const std::string style = d.longForm ? " number:style=\"long\"" : "";
    switch (d.kind) {
      case DatePart::Literal: text(d.text); break;
      case DatePart::Day: body += "<number:day" + style + "/>"; break;
      case DatePart::DayName: body += "<number:day-of-week" + style + "/>"; break;
      case DatePart::Month: body += "<number:month" + style + "/>"; break;
      case DatePart::MonthName: body += "<number:month number:textual=\"true\"" + style + "/>"; break;
      case DatePart::Year: body += "<number:year" + style + "/>"; break;
      case DatePart::Hour: body += "<number:hours" + style + "/>"; break;
      case DatePart::Minute: body += "<number:minutes" + style + "/>"; break;
      case DatePart::Second: body += "<number:seconds" + style + "/>"; break;
      case DatePart::Millisecond: break;
      case DatePart::AmPm: body += "<number:am-pm/>"; break;
    }
  }
  return named(body, "N", "<number:date-style style:name=\"NAME\">" + body + "</number:date-style>", "");
}

std::string OdfStyles::cell(const GridCell& cell, const CellFormat& format, bool wrap) {
  // The whole XML serves as the cache key, so cells that look alike share one style. Framed sides
  // use the bits 1 left, 2 right, 4 top and 8 bottom.
  std::string props = "<style:table-cell-properties";
  if (cell.fill) props += " fo:background-color=\"" + hex(*cell.fill) + "\"";
  const Border& b = cell.frame;
  if (b.sides & 1u) props += " fo:border-left=\"" + border(b.left) + "\"";
  if (b.sides & 2u) props += " fo:border-right=\"" + border(b.right) + "\"";
  if (b.sides & 4u) props += " fo:border-top=\"" + border(b.top) + "\"";
  if (b.sides & 8u) props += " fo:border-bottom=\"" + border(b.bottom) + "\"";
  props += " fo:padding=\"0.02in\"";
  if (const PreparedText* t = cell.text) {
    props += std::string(" style:vertical-align=\"") +
             (t->style().vAlign == VAlign::Bottom ? "bottom" : t->style().vAlign == VAlign::Center ? "middle" : "top") + "\"";
    // Rotation is rounded and brought into 0..359, so -90 gives ((-90 % 360) + 360) % 360 = 270.
    // Only 90 and 270 are written.
    const long turn = ((std::lround(t->style().rotation) % 360) + 360) % 360;
    if (turn == 90 || turn == 270) props += " style:rotation-angle=\"" + std::to_string(turn) + "\"";
  }
  if (wrap) props += " fo:wrap-option=\"wrap\"";
  props += "/>";
  // In a spreadsheet the paragraph and font properties go into the cell style, because
  // appendGridRows writes spreadsheet paragraphs without a style. A data style, if any, is named
  // in the style's attributes.
  if (spreadsheet_ && cell.text) props += paragraphProperties(*cell.text) + textProperties(*cell.text);
  std::string data = spreadsheet_ ? dataStyle(format) : std::string();
  std::string attributes = data.empty() ? std::string() : " style:data-style-name=\"" + data + "\"";
  return named(attributes + props, "ce", attributes + ">" + props, "table-cell");
}

std::string OdfStyles::picture(const ImageData& image) {
  // Each ImageData is entered once, keyed by its address. A format other than PNG, JPEG, GIF or
  // BMP gives an empty path, and that empty path is cached too. Paths are numbered in order of
  // entry, such as Pictures/1.png. The entry keeps a pointer to the data, which must still exist
  // when the package is written.
  auto [it, inserted] = picturePaths_.try_emplace(&image);
  if (!inserted) return it->second;
  const char* extension = image.format == ImageFormat::Png ? "png" : image.format == ImageFormat::Jpeg ? "jpg"
                          : image.format == ImageFormat::Gif ? "gif" : image.format == ImageFormat::Bmp ? "bmp" : nullptr;
  if (!extension) return {};
  it->second = "Pictures/" + std::to_string(pictures_.size() + 1) + "." + extension;
  pictures_.push_back({it->second, std::string("image/") + (image.format == ImageFormat::Jpeg ? "jpeg" : extension), &image});
  return it->second;
}

namespace {

// A picture inside its cell, where the report places it.
void appendPicture(std::string& out, const GridCell& cell, double cellLeft, double cellTop, OdfStyles& styles, bool spreadsheet) {
  // The cell must hold a picture with data. In a spreadsheet the frame is anchored in the cell at
  // the picture's offset from the cell's top-left page position, clamped at zero. In a text
  // document it sits in its own paragraph as a character. In both cases it is sized from the image
  // rect. An empty path writes nothing.
  const PreparedImage& image = *cell.image;
  const std::string path = styles.picture(*image.data);
  if (path.empty()) return;
  const std::string size = " svg:width=\"" + odfLength(image.image.w) + "\" svg:height=\"" + odfLength(image.image.h) + "\"";
  const std::string frame = spreadsheet ? "<draw:frame draw:z-index=\"1\"" + size + " svg:x=\"" + odfLength(std::max(0.0, image.image.x - cellLeft)) +
                                              "\" svg:y=\"" + odfLength(std::max(0.0, image.image.y - cellTop)) + "\">"
                                        : "<text:p><draw:frame text:anchor-type=\"as-char\"" + size + ">";
  out += frame + "<draw:image xlink:href=\"" + path + "\" xlink:type=\"simple\" xlink:show=\"embed\" xlink:actuate=\"onLoad\"/></draw:frame>";
  if (!spreadsheet) out += "</text:p>";
}

}  // namespace

void appendGridColumns(std::string& out, const LayoutGrid& grid, OdfStyles& styles) {
  // Each width is looked up in the style cache, so equal widths share one column style.
  for (double w : grid.columnWidths) out += "<table:table-column table:style-name=\"" + styles.column(w) + "\"/>";
}

void appendGridRows(std::string& out, const LayoutGrid& grid, const GridSheet& sheet, int firstRow, int endRow,
                    OdfStyles& styles, bool spreadsheet) {
  // Writes rows firstRow..endRow-1. Cells must be sorted by row, then column, and cellAt walks
  // them once from the first cell at firstRow. Spans are cut at endRow and at the last column, and
  // a span that starts above firstRow covers nothing here. A run of empty columns becomes one cell
  // with number-columns-repeated.
  const int columns = static_cast<int>(grid.columnWidths.size());
  // Which cells of the rows are covered by a span from a cell above or to the left.
  std::vector<std::vector<bool>> covered(static_cast<std::size_t>(std::max(0, endRow - firstRow)),
                                         std::vector<bool>(static_cast<std::size_t>(columns), false));
  auto cellAt = std::lower_bound(sheet.cells.begin(), sheet.cells.end(), firstRow,
                                 [](const GridCell& c, int row) { return c.row < row; });
  // The page position of the current row's top edge, for pictures placed inside their cells.
  std::size_t page = 0;
  double rowTop = 0;
  // rowTop is the page y of the current row's top: the heights of the sheet's earlier rows plus
  // the top of its first page. Each page start resets it to that page's top. With rows 20 and 30
  // high on a page whose top is 40, row 1's top is 60.
  for (int r = 0; r < firstRow; ++r) rowTop += sheet.rowHeights[static_cast<std::size_t>(r)];
  auto pageTop = [&](std::size_t p) {
    // pageTops counts from the first page of the range, which is the first sheet's first page, so
    // the sheet's offset from that page is added.
    const std::size_t index = static_cast<std::size_t>(sheet.firstPage - grid.sheets.front().firstPage) + p;
    return index < grid.pageTops.size() ? grid.pageTops[index] : 0.0;
  };
  rowTop += pageTop(0);
  for (int r = firstRow; r < endRow; ++r) {
    if (page < sheet.pageStartRows.size() && sheet.pageStartRows[page] == r) rowTop = pageTop(++page);
    out += "<table:table-row table:style-name=\"" + styles.row(sheet.rowHeights[static_cast<std::size_t>(r)]) + "\">";
    int column = 0, emptyRun = 0;
    auto flushEmpty = [&] {
      if (emptyRun == 0) return;
      out += emptyRun == 1 ? "<table:table-cell/>"
                           : "<table:table-cell table:number-columns-repeated=\"" + std::to_string(emptyRun) + "\"/>";
      emptyRun = 0;
    };
    auto& rowCovered = covered[static_cast<std::size_t>(r - firstRow)];
    while (column < columns) {
      if (cellAt != sheet.cells.end() && cellAt->row == r && cellAt->column == column) {
        flushEmpty();
        const GridCell& cell = *cellAt++;
        // Data formats apply only to spreadsheet cells whose text is one object's alone. A cell
        // with overlapping texts is written as a string.
        const CellFormat format = spreadsheet && cell.text && cell.extraText.empty() ? cellFormat(*cell.text) : CellFormat{};
        const std::string text = cellText(cell);
        // A cell whose text holds a line break gets a wrapping style.
        out += "<table:table-cell table:style-name=\"" + styles.cell(cell, format, text.find('\n') != std::string::npos) + "\"";
        if (cell.rowSpan > 1 || cell.columnSpan > 1) {
          out += " table:number-rows-spanned=\"" + std::to_string(cell.rowSpan) + "\" table:number-columns-spanned=\"" +
                 std::to_string(cell.columnSpan) + "\"";
          // Every position under the span except the cell's own is marked. Those on later rows
          // become covered-table-cell elements there; those on this row are written right after
          // the cell.
          for (int rr = r; rr < std::min(endRow, r + cell.rowSpan); ++rr)
            for (int cc = column; cc < std::min(columns, column + cell.columnSpan); ++cc)
              if (rr != r || cc != column) covered[static_cast<std::size_t>(rr - firstRow)][static_cast<std::size_t>(cc)] = true;
        }
        // Numbers and dates carry the text's value with a float or date type. Any other non-empty
        // cell is a string.
        if (format.type == CellType::Number) out += " office:value-type=\"float\" office:value=\"" + number(cell.text->value) + "\"";
        else if (format.type == CellType::Date) out += " office:value-type=\"date\" office:date-value=\"" + isoDate(cell.text->value) + "\"";
        else if (!text.empty()) out += " office:value-type=\"string\"";
        out += ">";
        // Spreadsheets keep each piece's font of a rich text; text documents show it as before.
        const std::vector<TextPiece>* pieces = spreadsheet ? styledPieces(grid, cell) : nullptr;
        if (pieces) appendStyledParagraphs(out, *pieces, styles);
        else if (!text.empty()) appendParagraphs(out, text, spreadsheet || !cell.text ? std::string() : styles.paragraph(*cell.text));
        if (cell.image) {
          // The picture's cell sits at grid.left plus the widths of the columns before it, and at
          // the current rowTop.
          double left = grid.left, top = rowTop;
          for (int c = 0; c < column; ++c) left += grid.columnWidths[static_cast<std::size_t>(c)];
          appendPicture(out, cell, left, top, styles, spreadsheet);
        }
        out += "</table:table-cell>";
        const int end = std::min(columns, column + cell.columnSpan);
        for (++column; column < end; ++column) out += "<table:covered-table-cell/>";
        continue;
      }
      while (cellAt != sheet.cells.end() && cellAt->row == r && cellAt->column < column) ++cellAt;  // defensive
      if (rowCovered[static_cast<std::size_t>(column)]) {
        flushEmpty();
        out += "<table:covered-table-cell/>";
      } else {
        ++emptyRun;
      }
      ++column;
    }
    flushEmpty();
    while (cellAt != sheet.cells.end() && cellAt->row == r) ++cellAt;
    out += "</table:table-row>";
    rowTop += sheet.rowHeights[static_cast<std::size_t>(r)];
  }
}

void writeOdfPackage(OdfPackage p, std::ostream& out) {
  static const char* kNamespaces =
      " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
      " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
      " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
      " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
      " xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\""
      " xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\""
      " xmlns:xlink=\"http://www.w3.org/1999/xlink\""
      " xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
      " xmlns:meta=\"urn:oasis:names:tc:opendocument:xmlns:meta:1.0\""
      " xmlns:number=\"urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0\""
      " xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\""
      " office:version=\"1.3\"";
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  std::string pictureEntries;
  for (const OdfStyles::Picture& picture : p.pictures)
    pictureEntries += "<manifest:file-entry manifest:full-path=\"" + picture.path + "\" manifest:media-type=\"" + picture.mediaType + "\"/>";
  ZipWriter zip;
  zip.add("mimetype", p.mimetype, true);
  zip.add("META-INF/manifest.xml",
          head + "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" manifest:version=\"1.3\">"
                 "<manifest:file-entry manifest:full-path=\"/\" manifest:media-type=\"" + p.mimetype + "\"/>"
                 "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>"
                 "<manifest:file-entry manifest:full-path=\"styles.xml\" manifest:media-type=\"text/xml\"/>"
                 "<manifest:file-entry manifest:full-path=\"meta.xml\" manifest:media-type=\"text/xml\"/>" +
                 pictureEntries + "</manifest:manifest>");
  for (const OdfStyles::Picture& picture : p.pictures) zip.add(picture.path, picture.data->bytes, true);
  std::string title;
  appendXmlEscaped(title, p.title);
  zip.add("meta.xml", head + "<office:document-meta" + kNamespaces + "><office:meta><dc:title>" + title +
                          "</dc:title><meta:generator>Ostrel</meta:generator></office:meta></office:document-meta>");
  // p.pageLayout is inserted as the attributes of style:page-layout-properties, and the one master
  // page, Default, uses that layout.
  zip.add("styles.xml", head + "<office:document-styles" + kNamespaces +
                            "><office:automatic-styles><style:page-layout style:name=\"pm1\"><style:page-layout-properties " +
                            p.pageLayout +
                            "/></style:page-layout></office:automatic-styles><office:master-styles><style:master-page "
                            "style:name=\"Default\" style:page-layout-name=\"pm1\"/></office:master-styles></office:document-styles>");
  // The body is the bulk of a large report: it becomes content.xml without another copy.
  p.body.insert(0, head + "<office:document-content" + kNamespaces + "><office:automatic-styles>" + p.automaticStyles +
                       "</office:automatic-styles><office:body>");
  p.body += "</office:body></office:document-content>";
  zip.add("content.xml", std::move(p.body));
  zip.write(out);
}

}  // namespace ostrel::exports
