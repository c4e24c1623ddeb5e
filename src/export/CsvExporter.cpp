#include "export/CsvExporter.h"

#include "export/LayoutGrid.h"

namespace ostrel::exports {
namespace {

void field(std::string& out, const std::string& text, const std::string& separator) {
  const bool quote = text.find_first_of("\"\r\n") != std::string::npos || text.find(separator) != std::string::npos ||
                     (!text.empty() && (text.front() == ' ' || text.back() == ' '));
  if (!quote) {
    out += text;
    return;
  }
  out += '"';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace

void exportCsv(const engine::PreparedReport& report, std::ostream& out, const CsvOptions& options) {
  const std::string separator = options.separator.empty() ? ";" : options.separator;
  const LayoutGrid grid = buildLayoutGrid(report, options.firstPage, options.lastPage, false);
  out << "\xEF\xBB\xBF";
  std::string line;
  for (const GridSheet& sheet : grid.sheets) {
    std::size_t i = 0;
    while (i < sheet.cells.size()) {
      const int row = sheet.cells[i].row;
      line.clear();
      bool any = false;
      for (; i < sheet.cells.size() && sheet.cells[i].row == row; ++i) {
        if (!sheet.cells[i].text) continue;  // backgrounds and pictures hold no data
        if (any) line += separator;
        field(line, cellText(sheet.cells[i]), separator);
        any = true;
      }
      if (!any) continue;
      line += "\r\n";
      out.write(line.data(), static_cast<std::streamsize>(line.size()));
    }
  }
}

}  // namespace ostrel::exports
