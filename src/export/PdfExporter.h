// PDF of prepared pages, written directly: selectable text in embedded font subsets, vector
// lines, frames and shapes, images, the page sizes of the report; PDF/A-2b on request.
#pragma once

#include "engine/PreparedPages.h"
#include "export/PageStream.h"

#include <memory>
#include <ostream>
#include <string>

namespace ostrel::exports {

struct PdfOptions {
  std::string title;  // document title; the report's own when empty
  bool pdfa = false;  // PDF/A-2b: metadata, sRGB output intent, no transparency
};

// Throws std::runtime_error when the document cannot be written.
void exportPdf(const engine::PreparedReport& report, std::ostream& out, const PdfOptions& options = {});

// The same document written while the build goes on: the same bytes as exportPdf of the
// finished report, but for its creation time.
std::unique_ptr<PageStream> streamPdf(std::ostream& out, const PdfOptions& options = {});

}  // namespace ostrel::exports
