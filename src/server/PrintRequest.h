// A request that asks to print ("print=1" or "prn=1"): the report is built as usual, then
// printed on one of the configured printers instead of being answered. The request names the
// printer ("printer", else the default), "copies", "collate", "reverse" and "pages" ("1-3,5").
#pragma once

#include "print/PrintSettings.h"
#include "print/ReportPrinter.h"
#include "server/RequestQuery.h"

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::server {

struct PrintRequest {
  std::string printer;      // its name in the settings
  print::PrintOrder order;  // job name and user are filled in with the report's
  bool html = false;        // the client asked for a page rather than JSON
};

struct PrintCheck {
  std::optional<PrintRequest> request;  // none: refused
  int status = 0;                       // 403 or 400 when refused
  std::string refusal;                  // why, for the answer
};

// True when the query asks to print.
bool asksToPrint(const RequestQuery& query);

// The print request of `query` under `settings`: refused with 403 when printing is off, 400 for
// a printer that is not listed, copies out of bounds or a malformed page list. `accept` is the
// request's Accept header.
PrintCheck readPrintRequest(const RequestQuery& query, const print::PrintSettings& settings, std::string_view accept);

}  // namespace ostrel::server
