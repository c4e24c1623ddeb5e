// A report slot: the report object and the host's own handler that one report request uses from
// its get-variables step until its answer is ready to send. Slots are reused between requests.
#pragma once

#include "engine/Report.h"
#include "engine/Variables.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ostrel::server {

// Request variables: names as written, values as quoted text ('...'), in request order,
// duplicates kept.
using RequestVariables = std::vector<engine::Variable>;

struct ReportSlot;

// The host's side of one slot: made once per slot, it keeps whatever the host needs from one
// request's get-variables to its get-report (a report maker, a session copy). The server calls
// it for one request at a time, in this order: getVariables, then getReport, then afterBuild
// when the report was built (not when the build cache served it). An exception from getVariables
// or getReport ends the request with an error answer; one from afterBuild is only logged.
class ReportSlotHandler {
 public:
  virtual ~ReportSlotHandler() = default;

  // On the connection's thread, once per report request. `variables` may be changed; the build
  // gets them as they are left.
  virtual void getVariables(ReportSlot& slot, const std::string& reportName, RequestVariables& variables,
                            const std::string& user) = 0;
  // On a build thread, after getVariables; must leave a loaded template and its data sources in
  // slot.report, or an error text in slot.errorText.
  virtual void getReport(ReportSlot& slot, const std::string& reportName, const std::string& user) = 0;
  // On the build thread after the report was built.
  virtual void afterBuild(const std::string& /*reportName*/, const RequestVariables& /*variables*/,
                          const std::string& /*user*/) {}
  // On the build thread once the answer is made, whatever it is: let go of what the request
  // left (its data tables), so that an idle slot holds no report's memory.
  virtual void requestDone(ReportSlot& /*slot*/) {}
};

// Makes the handler of a new slot; called once per slot, on the thread of the request that
// first needs it.
using SlotHandlerFactory = std::function<std::unique_ptr<ReportSlotHandler>()>;

struct ReportSlot {
  engine::Report report;  // cleared, with default build limits, before each request
  std::unique_ptr<ReportSlotHandler> handler;  // null when the server has no factory or it threw
  std::string errorText;  // a user-facing error for the answer; cleared per request
  // Set by get-variables when the request itself is at fault (a client error, 4xx): the request
  // ends there with errorText, without a build. 0 otherwise; cleared per request.
  int refusedWith = 0;
  std::string failure;    // why get-report left no template, for the server's error log only; cleared per request
};

}  // namespace ostrel::server
