#include "export/PdfExporter.h"

#include "export/CairoDraw.h"

#include <cairo-pdf.h>

#include <stdexcept>

namespace ostrel::exports {

namespace {

constexpr double kPointsPerPixel = 72.0 / 96.0;

cairo_status_t writeTo(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<std::ostream*>(closure);
  out->write(reinterpret_cast<const char*>(data), length);
  return *out ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

}  // namespace

void exportPdf(const engine::PreparedReport& report, std::ostream& out, const PdfOptions& options) {
  const double firstWidth = report.pages.empty() ? 794 : report.pages.front().width;
  const double firstHeight = report.pages.empty() ? 1123 : report.pages.front().height;
  Surface surface(cairo_pdf_surface_create_for_stream(writeTo, &out, firstWidth * kPointsPerPixel,
                                                      firstHeight * kPointsPerPixel));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) throw std::runtime_error("Cannot create a PDF");
  const std::string& title = options.title.empty() ? report.title : options.title;
  if (!title.empty()) cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_TITLE, title.c_str());
  cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_CREATOR, "Ostrel");

  CairoPainter painter(surface.get());
  for (const auto& page : report.pages) {
    cairo_pdf_surface_set_size(surface.get(), page.width * kPointsPerPixel, page.height * kPointsPerPixel);
    painter.drawPage(page, kPointsPerPixel);
    cairo_show_page(painter.context());
  }
  painter.finish();
  cairo_surface_finish(surface.get());
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
    throw std::runtime_error(std::string("Cannot write the PDF: ") + cairo_status_to_string(cairo_surface_status(surface.get())));
}

}  // namespace ostrel::exports
