// OpenDocument spreadsheet of prepared pages on their layout grid, numbers and dates typed.
#pragma once

#include "export/XlsxExporter.h"

namespace ostrel::exports {

void exportOds(const engine::PreparedReport& report, std::ostream& out, const SpreadsheetOptions& options = {});

}  // namespace ostrel::exports
