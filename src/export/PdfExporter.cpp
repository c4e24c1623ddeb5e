#include "export/PdfExporter.h"

#include "export/pdf/Document.h"

namespace ostrel::exports {

void exportPdf(const engine::PreparedReport& report, std::ostream& out, const PdfOptions& options) {
  pdf::DocumentOptions document;
  document.title = options.title;
  document.pdfa = options.pdfa;
  pdf::writeDocument(report, out, document);
}

}  // namespace ostrel::exports
