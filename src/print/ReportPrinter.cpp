#include "print/ReportPrinter.h"

#include "export/Formats.h"

#include <sstream>

namespace ostrel::print {

PrintReceipt printReport(const engine::PreparedReport& report, const PrintOrder& order) {
  const auto deadline = IppPrinter::Clock::now() + order.timeout;
  IppPrinter printer(order.uri, deadline);
  const PrinterStatus status = printer.status();
  const std::string at = " at " + printer.place();
  if (status.stopped)
    throw PrintError("the printer" + at + " is stopped" + (status.message.empty() ? "" : ": " + status.message));
  if (!status.accepting) throw PrintError("the printer" + at + " does not accept jobs");
  if (!status.printJob) throw PrintError("the printer" + at + " does not take print jobs");
  if (!status.printsPdf) throw PrintError("the printer" + at + " cannot print PDF documents");

  const bool printerReverses = order.reverse && status.reversesPages;
  const std::vector<int> chosen = order.pages.select(static_cast<int>(report.pages.size()),
                                                      order.reverse && !printerReverses);
  if (chosen.empty()) throw PrintError("the page list selects no page of the report");
  engine::PreparedReport selected;
  selected.title = report.title;
  selected.pages.reserve(chosen.size());
  for (int index : chosen) selected.pages.push_back(report.pages[static_cast<std::size_t>(index)]);

  PrintJob job;
  std::ostringstream pdf;
  exports::findFormat("pdf")->write(selected, pdf, exports::ExportOptions{});
  job.document = std::move(pdf).str();
  job.jobName = order.jobName;
  job.userName = order.userName;
  job.copies = order.copies;
  job.collate = order.collate;
  job.reverseByPrinter = printerReverses;

  PrintReceipt receipt;
  receipt.job = printer.print(job);
  receipt.pages = static_cast<int>(chosen.size());
  receipt.copies = order.copies;
  return receipt;
}

}  // namespace ostrel::print
