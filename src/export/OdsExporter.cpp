/*
 * Writes a prepared report as an OpenDocument spreadsheet. It lays the chosen pages on a layout
 * grid and turns each grid sheet into a table, while one OdfStyles collects every style and
 * picture the tables use. It then hands the finished body, styles and pictures to writeOdfPackage.
 */
#include "export/OdsExporter.h"

#include "export/OdfDocument.h"

#include <utility>

namespace ostrel::exports {

void exportOds(const engine::PreparedReport& report, std::ostream& out, const SpreadsheetOptions& options) {
  const LayoutGrid grid = buildLayoutGrid(report, options.firstPage, options.lastPage, options.sheetPerPage);
  OdfStyles styles(true);
  OdfPackage package;
  package.mimetype = "application/vnd.oasis.opendocument.spreadsheet";
  package.title = options.title.empty() ? report.title : options.title;
  package.body = "<office:spreadsheet>";
  for (const GridSheet& sheet : grid.sheets) {
    // Sheet names count from one: a sheet whose firstPage is 0 is called "Page 1". Without
    // sheetPerPage the sheet is named "Report".
    std::string name = options.sheetPerPage ? "Page " + std::to_string(sheet.firstPage + 1) : "Report";
    package.body += "<table:table table:name=\"" + name + "\">";
    appendGridColumns(package.body, grid, styles);
    appendGridRows(package.body, grid, sheet, 0, static_cast<int>(sheet.rowHeights.size()), styles, true);
    package.body += "</table:table>";
  }
  // A grid with no sheets still gets one empty table, so the spreadsheet body always holds a
  // table.
  if (grid.sheets.empty()) package.body += "<table:table table:name=\"Report\"/>";
  package.body += "</office:spreadsheet>";
  package.automaticStyles = styles.xml();
  package.pictures = styles.pictures();
  writeOdfPackage(std::move(package), out);
}

}  // namespace ostrel::exports
