#include "server/PrintAnswer.h"

#include "platform/Codec.h"
#include "platform/Json.h"
#include "server/ServerCore.h"

#include <boost/json/object.hpp>

namespace ostrel::server {
namespace {

// The facts as JSON, or as a short page for a browser.
ReportAnswer factsAnswer(int status, const boost::json::object& facts, bool html, const std::string& summary) {
  ReportAnswer answer;
  answer.status = status;
  if (!html) {
    answer.contentType = "application/json";
    answer.body = writeJson(facts) + "\n";
    return answer;
  }
  answer.contentType = "text/html; charset=utf-8";
  std::string rows;
  for (const auto& [name, value] : facts) {
    const std::string text = value.is_string() ? std::string(value.get_string()) : writeJson(value);
    rows += "<tr><th>" + escapeHtml(std::string(name)) + "</th><td>" + escapeHtml(text) + "</td></tr>\n";
  }
  answer.body = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + escapeHtml(summary) +
                "</title></head>\n<body><p>" + escapeHtml(summary) + "</p>\n<table>\n" + rows + "</table></body></html>\n";
  return answer;
}

}  // namespace

ReportAnswer printPages(const engine::PreparedReport& pages, const ReportJob& job, ServerLog& log) {
  const PrintRequest& request = *job.print;
  print::PrintOrder order = request.order;
  order.jobName = job.reportName;
  order.userName = job.user;
  const int pageCount = static_cast<int>(pages.pages.size());
  boost::json::object facts;

  if (order.pages.select(pageCount, false).empty()) {
    facts["printed"] = false;
    facts["printer"] = request.printer;
    facts["error"] = "The page list selects no page of the report (" + std::to_string(pageCount) +
                     (pageCount == 1 ? " page)" : " pages)");
    return factsAnswer(400, facts, request.html, "Nothing printed");
  }
  try {
    const print::PrintReceipt receipt = print::printReport(pages, order);
    const std::string note = "printer=" + request.printer + " job=" + std::to_string(receipt.job) +
                             " pages=" + std::to_string(receipt.pages) + " copies=" + std::to_string(receipt.copies);
    const std::string line = "Report " + job.reportName + " printed: " + note;
    log.info(line);
    callHeaderMessageHook(&job, line);
    facts["printed"] = true;
    facts["printer"] = request.printer;
    facts["job"] = receipt.job;
    facts["pages"] = receipt.pages;
    facts["copies"] = receipt.copies;
    ReportAnswer answer = factsAnswer(200, facts, request.html, "Printed on " + request.printer);
    answer.note = note;
    return answer;
  } catch (const print::PrintError& e) {
    const std::string reason = e.what();
    const std::string line = "Report " + job.reportName + " not printed on " + request.printer + ": " + reason;
    log.error(line);
    callHeaderMessageHook(&job, line);
    facts["printed"] = false;
    facts["printer"] = request.printer;
    facts["error"] = "Printing on \"" + request.printer + "\" failed: " + reason;
    ReportAnswer answer = factsAnswer(502, facts, request.html, "Nothing printed");
    answer.note = "printer=" + request.printer + " failed";
    return answer;
  } catch (const std::exception& e) {
    log.error("Report " + job.reportName + ": the document to print could not be made: " + e.what());
    return errorAnswer(500, "The report could not be printed.");
  }
}

}  // namespace ostrel::server
