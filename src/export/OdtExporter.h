// OpenDocument text of prepared pages: each page a table on the layout grid, on its own page.
#pragma once

#include "engine/PreparedPages.h"

#include <ostream>
#include <string>

namespace ostrel::exports {

struct DocumentOptions {
  int firstPage = 1, lastPage = 0;  // 1-based; lastPage 0: to the end
  std::string title;                // the report's own when empty
};

void exportOdt(const engine::PreparedReport& report, std::ostream& out, const DocumentOptions& options = {});

}  // namespace ostrel::exports
