#include "export/Formats.h"

#include "export/CsvExporter.h"
#include "export/ExcelXmlExporter.h"
#include "export/HtmlExporter.h"
#include "export/ImageExporter.h"
#include "export/OdsExporter.h"
#include "export/OdtExporter.h"
#include "export/PdfExporter.h"
#include "export/PreparedReportFile.h"
#include "export/RtfExporter.h"
#include "export/TextExporter.h"
#include "export/XlsxExporter.h"
#include "platform/Text.h"

#include <charconv>

namespace ostrel::exports {
namespace {

std::string parameter(const ExportOptions& options, const char* name) {
  auto it = options.parameters.find(name);
  return it == options.parameters.end() ? std::string() : it->second;
}

void writeHtml(const engine::PreparedReport& report, std::ostream& out, const ExportOptions& options) {
  HtmlOptions html;
  html.pageNavigation = options.pageNavigation;
  html.firstPage = options.firstPage;
  html.lastPage = options.lastPage;
  html.title = options.title;
  exportHtml(report, out, html);
}

PdfOptions pdfOptions(const ExportOptions& options) {
  PdfOptions pdf;
  pdf.title = options.title;
  const std::string pdfa = parameter(options, "pdfa");
  pdf.pdfa = pdfa == "1" || equalsIgnoreCase(pdfa, "true");
  return pdf;
}

void writePdf(const engine::PreparedReport& report, std::ostream& out, const ExportOptions& options) {
  exportPdf(report, out, pdfOptions(options));
}

std::unique_ptr<PageStream> openPdfStream(std::ostream& out, const ExportOptions& options) {
  return streamPdf(out, pdfOptions(options));
}

// One sheet per page with "multipage" or "sheets=page"; one for the whole report otherwise.
SpreadsheetOptions spreadsheet(const ExportOptions& options) {
  SpreadsheetOptions s;
  s.firstPage = options.firstPage;
  s.lastPage = options.lastPage;
  s.title = options.title;
  s.sheetPerPage = options.multiPage || equalsIgnoreCase(parameter(options, "sheets"), "page");
  return s;
}

DocumentOptions document(const ExportOptions& options) {
  DocumentOptions d;
  d.firstPage = options.firstPage;
  d.lastPage = options.lastPage;
  d.title = options.title;
  return d;
}

void writeXlsx(const engine::PreparedReport& report, std::ostream& out, const ExportOptions& options) {
  exportXlsx(report, out, spreadsheet(options));
}

void writeExcelXml(const engine::PreparedReport& report, std::ostream& out, const ExportOptions& options) {
  exportExcelXml(report, out, spreadsheet(options));
}

void writeOds(const engine::PreparedReport& report, std::ostream& out, const ExportOptions& options) {
  exportOds(report, out, spreadsheet(options));
}

void writeOdt(const engine::PreparedReport& report, std::ostream& out, const ExportOptions& options) {
  exportOdt(report, out, document(options));
}

void writeRtf(const engine::PreparedReport& report, std::ostream& out, const ExportOptions& options) {
  exportRtf(report, out, document(options));
}

void writeText(const engine::PreparedReport& report, std::ostream& out, const ExportOptions& options) {
  exportText(report, out, TextOptions{options.firstPage, options.lastPage});
}

// "separator" may name the field separator: one character, or "tab"; quotes and line ends
// would break the file and are refused in favour of the default.
void writeCsv(const engine::PreparedReport& report, std::ostream& out, const ExportOptions& options) {
  CsvOptions csv;
  csv.firstPage = options.firstPage;
  csv.lastPage = options.lastPage;
  const std::string separator = parameter(options, "separator");
  if (equalsIgnoreCase(separator, "tab")) csv.separator = "\t";
  else if (!separator.empty() && utf16Length(separator) == 1 && separator.find_first_of("\"\r\n") == std::string::npos)
    csv.separator = separator;
  exportCsv(report, out, csv);
}

template <ImageType type>
void writeImage(const engine::PreparedReport& report, std::ostream& out, const ExportOptions& options) {
  ImageOptions image;
  image.firstPage = options.firstPage;
  image.lastPage = options.lastPage;
  readImageParameters(options.parameters, image);
  exportImage(report, out, type, image);
}

void writePrepared(const engine::PreparedReport& report, std::ostream& out, const ExportOptions&) {
  savePreparedReport(report, out);
}

bool readPageNumber(std::string_view text, int& number) {
  if (text.empty()) return true;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  return error == std::errc() && end == text.data() + text.size() && number >= 1;
}

}  // namespace

const std::vector<std::string_view>& formatOptionNames() {
  // Every name the writers above (and readImageParameters) look up in ExportOptions::parameters.
  static const std::vector<std::string_view> names = {"pdfa", "sheets", "separator", "dpi", "quality"};
  return names;
}

const std::vector<Format>& formats() {
  static const std::vector<Format> all = {
      {"html", "text/html; charset=utf-8", "html", false, writeHtml},
      {"pdf", "application/pdf", "pdf", true, writePdf, openPdfStream},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx", true, writeXlsx},
      // Today's spreadsheet programs all open the XLSX workbook; it is offered under its own extension.
      {"xls", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx", true, writeXlsx},
      {"xml", "application/vnd.ms-excel", "xml", true, writeExcelXml},
      {"ods", "application/vnd.oasis.opendocument.spreadsheet", "ods", true, writeOds},
      {"odt", "application/vnd.oasis.opendocument.text", "odt", true, writeOdt},
      {"rtf", "application/rtf", "rtf", true, writeRtf},
      {"txt", "text/plain; charset=utf-8", "txt", false, writeText},
      {"csv", "text/csv; charset=utf-8", "csv", true, writeCsv},
      {"jpg", "image/jpeg", "jpg", false, writeImage<ImageType::Jpeg>},
      {"bmp", "image/bmp", "bmp", false, writeImage<ImageType::Bmp>},
      {"gif", "image/gif", "gif", false, writeImage<ImageType::Gif>},
      {"tiff", "image/tiff", "tiff", true, writeImage<ImageType::Tiff>},
      {"png", "image/png", "png", false, writeImage<ImageType::Png>},
      {"prepared", "application/x-ostrel-prepared-report", "orp", true, writePrepared},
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
