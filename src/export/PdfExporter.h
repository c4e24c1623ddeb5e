// PDF of prepared pages, drawn with Cairo and Pango: selectable text in embedded font subsets,
// vector lines, frames and shapes, images, the page sizes of the report.
#pragma once

#include "engine/PreparedPages.h"

#include <ostream>
#include <string>

namespace ostrel::exports {

struct PdfOptions {
  std::string title;  // document title; the report's own when empty
};

// Throws std::runtime_error when Cairo cannot write the document.
void exportPdf(const engine::PreparedReport& report, std::ostream& out, const PdfOptions& options = {});

}  // namespace ostrel::exports
