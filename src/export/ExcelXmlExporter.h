// Excel 2003 XML spreadsheet ("XML Spreadsheet 2003") of prepared pages on their layout grid.
#pragma once

#include "export/XlsxExporter.h"

namespace ostrel::exports {

void exportExcelXml(const engine::PreparedReport& report, std::ostream& out, const SpreadsheetOptions& options = {});

}  // namespace ostrel::exports
