// One self-contained HTML5 document of prepared pages: pages as fixed-size blocks with
// absolutely placed lines of text, shared styles, images embedded once each.
#pragma once

#include "engine/PreparedPages.h"

#include <cstddef>
#include <ostream>
#include <string>

namespace ostrel::exports {

struct HtmlOptions {
  bool pageNavigation = false;  // links to every page above the first one
  int firstPage = 1;            // 1-based range of pages to write; lastPage 0 means to the end
  int lastPage = 0;
  std::string title;            // the report's own when empty
  std::size_t workers = 0;      // threads to write pages with; 0: one per core. Same document for any.
};

void exportHtml(const engine::PreparedReport& report, std::ostream& out, const HtmlOptions& options = {});

}  // namespace ostrel::exports
