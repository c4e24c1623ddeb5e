// A whole PDF document of prepared pages: pages encoded in parallel and written in order, then
// the fonts with the glyphs every page used, the page tree, the document information and, for
// PDF/A-2b, its metadata and output intent.
#pragma once

#include "engine/PreparedPages.h"

#include <ostream>
#include <string>

namespace ostrel::exports::pdf {

struct DocumentOptions {
  std::string title;
  bool pdfa = false;
  int deflateLevel = 0;  // 0: the default level
};

void writeDocument(const engine::PreparedReport& report, std::ostream& out, const DocumentOptions& options);

}  // namespace ostrel::exports::pdf
