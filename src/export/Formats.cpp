#include "export/Formats.h"

#include "export/HtmlExporter.h"
#include "export/PdfExporter.h"
#include "platform/Text.h"

#include <charconv>

namespace ostrel::exports {
namespace {

void writeHtml(const engine::PreparedReport& report, std::ostream& out, const ExportOptions& options) {
  HtmlOptions html;
  html.pageNavigation = options.pageNavigation;
  html.firstPage = options.firstPage;
  html.lastPage = options.lastPage;
  html.title = options.title;
  exportHtml(report, out, html);
}

void writePdf(const engine::PreparedReport& report, std::ostream& out, const ExportOptions& options) {
  PdfOptions pdf;
  pdf.title = options.title;
  exportPdf(report, out, pdf);
}

bool readPageNumber(std::string_view text, int& number) {
  if (text.empty()) return true;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  return error == std::errc() && end == text.data() + text.size() && number >= 1;
}

}  // namespace

const std::vector<Format>& formats() {
  static const std::vector<Format> all = {
      {"html", "text/html; charset=utf-8", "html", false, writeHtml},
      {"pdf", "application/pdf", "pdf", true, writePdf},
  };
  return all;
}

const Format* findFormat(std::string_view name) {
  for (const Format& format : formats())
    if (equalsIgnoreCase(format.name, name)) return &format;
  return nullptr;
}

std::string formatNames() {
  std::string names;
  for (const Format& format : formats()) {
    if (!names.empty()) names += ", ";
    names += format.name;
  }
  return names;
}

bool parsePageRange(std::string_view text, ExportOptions& options) {
  int first = 1, last = 0;
  std::size_t dash = text.find('-');
  if (dash == std::string_view::npos) {
    if (text.empty() || !readPageNumber(text, first)) return false;
    last = first;
  } else if (!readPageNumber(text.substr(0, dash), first) || !readPageNumber(text.substr(dash + 1), last) ||
             (last != 0 && last < first)) {
    return false;
  }
  options.firstPage = first;
  options.lastPage = last;
  return true;
}

}  // namespace ostrel::exports
