#include "server/PrintRequest.h"


#include <charconv>

namespace ostrel::server {
namespace {

PrintCheck refuse(int status, std::string why) {
  PrintCheck check;
  check.status = status;
  check.refusal = std::move(why);
  return check;
}

}  // namespace

bool asksToPrint(const RequestQuery& query) { return isOn(query.param("print")) || isOn(query.param("prn")); }

PrintCheck readPrintRequest(const RequestQuery& query, const print::PrintSettings& settings, std::string_view accept) {
  if (!settings.enabled) return refuse(403, "Printing is disabled on this server");

  PrintRequest request;
  const std::string* named = query.param("printer");
  request.printer = named && !named->empty() ? *named : settings.defaultPrinter;
  const print::Printer* printer = settings.find(request.printer);
  if (!printer) {
    const std::string allowed = settings.printers.empty() ? "none" : settings.names();
    if (request.printer.empty()) return refuse(400, "No printer named and no default printer. Printers: " + allowed);
    return refuse(400, "Unknown printer \"" + request.printer + "\". Printers: " + allowed);
  }
  request.order.uri = printer->uri;
  request.order.timeout = settings.timeout;

  if (const std::string* copies = query.param("copies"); copies && !copies->empty()) {
    const char* end = copies->data() + copies->size();
    int n = 0;
    auto [ptr, ec] = std::from_chars(copies->data(), end, n);
    if (ec == std::errc::result_out_of_range || (ec == std::errc() && ptr == end && n > settings.maxCopies))
      return refuse(400, "At most " + std::to_string(settings.maxCopies) + " copies may be printed");
    if (ec != std::errc() || ptr != end || n < 1) return refuse(400, "Invalid number of copies \"" + *copies + "\"");
    request.order.copies = n;
  }
  if (const std::string* collate = query.param("collate")) request.order.collate = isOn(collate);
  request.order.reverse = isOn(query.param("reverse"));
  if (const std::string* pages = query.param("pages")) {
    std::optional<print::PageList> list = print::PageList::parse(*pages);
    if (!list) return refuse(400, "Invalid page list \"" + *pages + "\"");
    request.order.pages = std::move(*list);
  }
  request.html = accept.find("text/html") != std::string_view::npos;

  PrintCheck check;
  check.request = std::move(request);
  return check;
}

}  // namespace ostrel::server
