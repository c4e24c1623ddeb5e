// The report's data cells row by row as CSV: UTF-8 with a byte-order mark so that spreadsheet
// programs read it as UTF-8, fields quoted where they must be.
#pragma once

#include "engine/PreparedPages.h"

#include <ostream>
#include <string>

namespace ostrel::exports {

struct CsvOptions {
  int firstPage = 1, lastPage = 0;  // 1-based; lastPage 0: to the end
  std::string separator = ";";      // what spreadsheet programs in locales with a decimal comma expect
};

void exportCsv(const engine::PreparedReport& report, std::ostream& out, const CsvOptions& options = {});

}  // namespace ostrel::exports
