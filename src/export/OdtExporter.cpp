/*
 * Writes a prepared report as an OpenDocument text document. The grid is built with one sheet per
 * page, and each sheet becomes a table whose style, from the second table on, starts a new page. A
 * single page layout, sized from the first exported page, sets margins that place the grid where
 * the report draws it.
 */
#include "export/OdtExporter.h"

#include "export/OdfDocument.h"

#include <utility>

#include <algorithm>
#include <numeric>

namespace ostrel::exports {

void exportOdt(const engine::PreparedReport& report, std::ostream& out, const DocumentOptions& options) {
  const LayoutGrid grid = buildLayoutGrid(report, options.firstPage, options.lastPage, true);
  OdfStyles styles(false);
  OdfPackage package;
  package.mimetype = "application/vnd.oasis.opendocument.text";
  package.title = options.title.empty() ? report.title : options.title;
  // The table is as wide as all grid columns together. The right margin is whatever the page
  // leaves beside it, clamped at zero: a page 793.7 wide, with left 40 and a table of 700, gives
  // 53.7.
  const double tableWidth = std::accumulate(grid.columnWidths.begin(), grid.columnWidths.end(), 0.0);
  // These sizes stay in use only when the span holds no page.
  double pageWidth = 793.7, pageHeight = 1122.5, top = 0;
  const PageSpan pages = pageSpan(report, options.firstPage, options.lastPage);
  if (pages.first < pages.end) {
    pageWidth = report.pages[pages.first].width;
    pageHeight = report.pages[pages.first].height;
    // The top margin is the smallest of the grid's page tops, so the highest grid row starts right
    // at the margin.
    top = *std::min_element(grid.pageTops.begin(), grid.pageTops.end());
  }
  // The page's margins put the grid where the report has it.
  package.pageLayout = "fo:page-width=\"" + odfLength(pageWidth) + "\" fo:page-height=\"" + odfLength(pageHeight) +
                       "\" fo:margin-left=\"" + odfLength(grid.left) + "\" fo:margin-top=\"" + odfLength(top) +
                       "\" fo:margin-right=\"" + odfLength(std::max(0.0, pageWidth - grid.left - tableWidth)) +
                       "\" fo:margin-bottom=\"0in\"";
  package.body = "<office:text>";
  int index = 0;
  for (const GridSheet& sheet : grid.sheets) {
    package.body += "<table:table table:name=\"Page" + std::to_string(sheet.firstPage + 1) + "\" table:style-name=\"" +
                    styles.table(tableWidth, index++ > 0) + "\">";
    appendGridColumns(package.body, grid, styles);
    appendGridRows(package.body, grid, sheet, 0, static_cast<int>(sheet.rowHeights.size()), styles, false);
    package.body += "</table:table>";
  }
  package.body += "</office:text>";
  package.automaticStyles = styles.xml();
  package.pictures = styles.pictures();
  writeOdfPackage(std::move(package), out);
}

}  // namespace ostrel::exports
