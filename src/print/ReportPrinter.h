// Printing a built report: the chosen pages as one PDF, sent to a printer as one job.
#pragma once

#include "engine/PreparedPages.h"
#include "print/IppPrinter.h"
#include "print/PageList.h"

#include <chrono>
#include <optional>
#include <string>

namespace ostrel::print {

struct PrintOrder {
  std::string uri;  // of the printer
  int copies = 1;
  std::optional<bool> collate;  // none: the printer's default
  bool reverse = false;         // last page first
  PageList pages;               // every page by default
  std::string jobName, userName;
  std::chrono::milliseconds timeout{30000};  // for everything the printer is asked
};

struct PrintReceipt {
  int job = 0;     // the printer's job id
  int pages = 0;   // in the document sent
  int copies = 1;
};

// Asks the printer for its state first: a stopped printer, one that does not accept jobs or
// cannot print PDF gets no job. Reverses the pages itself when the printer cannot. Throws
// PrintError with a readable reason; the caller checks first that `order.pages` selects a page.
PrintReceipt printReport(const engine::PreparedReport& report, const PrintOrder& order);

}  // namespace ostrel::print
