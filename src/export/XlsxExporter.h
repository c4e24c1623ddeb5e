// Excel workbook (libxlsxwriter) of prepared pages laid out on their grid: merged cells for wide
// objects, fonts, fills, borders, alignment, numbers and dates as typed cells with their formats.
#pragma once

#include "engine/PreparedPages.h"

#include <ostream>
#include <string>

namespace ostrel::exports {

struct SpreadsheetOptions {
  int firstPage = 1, lastPage = 0;  // 1-based; lastPage 0: to the end
  bool sheetPerPage = false;        // one sheet per page instead of one for the report
  std::string title;                // the report's own when empty
};

// Throws std::runtime_error when the workbook cannot be written.
void exportXlsx(const engine::PreparedReport& report, std::ostream& out, const SpreadsheetOptions& options = {});

}  // namespace ostrel::exports
