#include "export/ExcelXmlExporter.h"

#include "export/CellFormats.h"
#include "export/LayoutGrid.h"
#include "export/OdfDocument.h"
#include "platform/Codec.h"
#include "platform/DateTime.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>

namespace ostrel::exports {
namespace {

using namespace engine;

std::string hex(const Color& c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", c.r, c.g, c.b);
  return buf;
}

std::string number(double v) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, end) : "0";
}

std::string points(double px) { return number(std::round(px * 0.75 * 100) / 100); }

std::string border(const char* position, const Stroke& s) {
  const char* style = s.style == LineStyle::Dash ? "Dash" : s.style == LineStyle::Dot ? "Dot" : s.style == LineStyle::DashDot ? "DashDot"
                      : s.style == LineStyle::DashDotDot ? "DashDotDot" : s.style == LineStyle::Double ? "Double" : "Continuous";
  const int weight = s.width <= 1.5 ? 1 : s.width <= 2.5 ? 2 : 3;
  return std::string("<Border ss:Position=\"") + position + "\" ss:LineStyle=\"" + style + "\" ss:Weight=\"" +
         std::to_string(weight) + "\" ss:Color=\"" + hex(s.color) + "\"/>";
}

class Styles {
 public:
  std::string id(const GridCell& cell, const CellFormat& format, bool wrap) {
    std::string s;
    if (const PreparedText* t = cell.text) {
      const char* h = t->style().hAlign == HAlign::Right ? "Right" : t->style().hAlign == HAlign::Center ? "Center" : t->style().hAlign == HAlign::Block ? "Justify" : "Left";
      const char* v = t->style().vAlign == VAlign::Bottom ? "Bottom" : t->style().vAlign == VAlign::Center ? "Center" : "Top";
      s += std::string("<Alignment ss:Horizontal=\"") + h + "\" ss:Vertical=\"" + v + "\"";
      const long turn = ((std::lround(t->style().rotation) % 360) + 360) % 360;
      if (turn == 90) s += " ss:Rotate=\"90\"";
      else if (turn == 270) s += " ss:Rotate=\"-90\"";
      if (wrap) s += " ss:WrapText=\"1\"";
      s += "/>";
    }
    const Border& b = cell.frame;
    if (b.sides) {
      s += "<Borders>";
      if (b.sides & 1u) s += border("Left", b.left);
      if (b.sides & 2u) s += border("Right", b.right);
      if (b.sides & 4u) s += border("Top", b.top);
      if (b.sides & 8u) s += border("Bottom", b.bottom);
      s += "</Borders>";
    }
    if (const PreparedText* t = cell.text) {
      s += "<Font ss:FontName=\"";
      appendXmlEscaped(s, t->style().font.family);
      s += "\" ss:Size=\"" + number(t->style().font.sizePt) + "\" ss:Color=\"" + hex(t->style().font.color) + "\"";
      if (t->style().font.bold) s += " ss:Bold=\"1\"";
      if (t->style().font.italic) s += " ss:Italic=\"1\"";
      if (t->style().font.underline) s += " ss:Underline=\"Single\"";
      if (t->style().font.strikeout) s += " ss:StrikeThrough=\"1\"";
      s += "/>";
    }
    if (cell.fill) s += "<Interior ss:Color=\"" + hex(*cell.fill) + "\" ss:Pattern=\"Solid\"/>";
    if (!format.excel.empty() && format.excel != "General") {
      s += "<NumberFormat ss:Format=\"";
      appendXmlEscaped(s, format.excel);
      s += "\"/>";
    }
    auto [it, inserted] = ids_.try_emplace(s);
    if (inserted) {
      it->second = "s" + std::to_string(ids_.size());
      xml_ += "<Style ss:ID=\"" + it->second + "\">" + s + "</Style>\n";
    }
    return it->second;
  }
  const std::string& xml() const { return xml_; }

 private:
  std::map<std::string, std::string> ids_;
  std::string xml_;
};

std::string isoDate(double days) {
  const CivilDateTime d = decodeDateTime(DateTime{days});
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", d.year, d.month, d.day, d.hour, d.minute, d.second,
                d.millisecond);
  return buf;
}

void sheet(std::string& x, const LayoutGrid& grid, const GridSheet& sheet, const std::string& name, Styles& styles) {
  x += "<Worksheet ss:Name=\"";
  appendXmlEscaped(x, name);
  x += "\"><Table ss:ExpandedColumnCount=\"" + std::to_string(grid.columnWidths.size()) + "\" ss:ExpandedRowCount=\"" +
       std::to_string(sheet.rowHeights.size()) + "\">\n";
  for (double w : grid.columnWidths) x += "<Column ss:Width=\"" + points(w) + "\"/>";
  x += "\n";
  std::size_t i = 0;
  for (std::size_t r = 0; r < sheet.rowHeights.size(); ++r) {
    x += "<Row ss:Index=\"" + std::to_string(r + 1) + "\" ss:Height=\"" + points(sheet.rowHeights[r]) + "\">";
    for (; i < sheet.cells.size() && sheet.cells[i].row == static_cast<int>(r); ++i) {
      const GridCell& cell = sheet.cells[i];
      const CellFormat format = cell.text && cell.extraText.empty() ? cellFormat(*cell.text) : CellFormat{};
      const std::string text = cellText(cell);
      x += "<Cell ss:Index=\"" + std::to_string(cell.column + 1) + "\" ss:StyleID=\"" +
           styles.id(cell, format, text.find('\n') != std::string::npos) + "\"";
      if (cell.columnSpan > 1) x += " ss:MergeAcross=\"" + std::to_string(cell.columnSpan - 1) + "\"";
      if (cell.rowSpan > 1) x += " ss:MergeDown=\"" + std::to_string(cell.rowSpan - 1) + "\"";
      x += ">";
      if (format.type == CellType::Number) x += "<Data ss:Type=\"Number\">" + number(cell.text->value) + "</Data>";
      else if (format.type == CellType::Date) x += "<Data ss:Type=\"DateTime\">" + isoDate(cell.text->value) + "</Data>";
      else if (!text.empty()) {
        x += "<Data ss:Type=\"String\">";
        for (char c : text) {
          if (c == '\n') x += "&#10;";
          else appendXmlEscaped(x, std::string_view(&c, 1));
        }
        x += "</Data>";
      }
      x += "</Cell>";
    }
    x += "</Row>\n";
  }
  x += "</Table><WorksheetOptions xmlns=\"urn:schemas-microsoft-com:office:excel\"><DoNotDisplayGridlines/>";
  if (!sheet.pageStartRows.empty()) {
    x += "<PageBreaks><RowBreaks>";
    for (int row : sheet.pageStartRows) x += "<RowBreak><Row>" + std::to_string(row) + "</Row></RowBreak>";
    x += "</RowBreaks></PageBreaks>";
  }
  x += "</WorksheetOptions></Worksheet>\n";
}

}  // namespace

void exportExcelXml(const PreparedReport& report, std::ostream& out, const SpreadsheetOptions& options) {
  const LayoutGrid grid = buildLayoutGrid(report, options.firstPage, options.lastPage, options.sheetPerPage);
  Styles styles;
  std::string sheets;
  for (const GridSheet& s : grid.sheets)
    sheet(sheets, grid, s, options.sheetPerPage ? "Page " + std::to_string(s.firstPage + 1) : "Report", styles);
  if (grid.sheets.empty()) sheets = "<Worksheet ss:Name=\"Report\"><Table/></Worksheet>\n";
  std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<?mso-application progid=\"Excel.Sheet\"?>\n"
      "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\" xmlns:o=\"urn:schemas-microsoft-com:office:office\""
      " xmlns:x=\"urn:schemas-microsoft-com:office:excel\" xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\">\n"
      "<DocumentProperties xmlns=\"urn:schemas-microsoft-com:office:office\"><Title>";
  appendXmlEscaped(head, options.title.empty() ? report.title : options.title);
  head += "</Title></DocumentProperties>\n<Styles>\n<Style ss:ID=\"Default\" ss:Name=\"Normal\"/>\n";
  out << head << styles.xml() << "</Styles>\n" << sheets << "</Workbook>\n";
}

}  // namespace ostrel::exports
