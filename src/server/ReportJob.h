// What a build thread does for one report request once get-variables is done: the slot
// handler's get-report, the request's variables into the report, the build (or the cached one),
// the handler's after-build and the export.
#pragma once

#include "export/Formats.h"
#include "server/BuildCache.h"
#include "server/PrintRequest.h"
#include "server/ReportSlot.h"
#include "server/ServerLog.h"

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::server {

struct ReportJob {
  std::string reportName;
  std::string user, group;
  RequestVariables variables;
  const exports::Format* format = nullptr;
  exports::ExportOptions options;
  std::optional<PrintRequest> print;  // printed on the server instead of answered
};

struct ReportAnswer {
  int status = 200;
  std::string contentType;
  std::string body;
  std::string disposition;  // Content-Disposition for files; empty for pages
  const char* source = "-";  // "live" when built, "cache" when the cache served it
  long long reportMs = 0, buildMs = 0, exportMs = 0;  // in milliseconds
  std::string note;  // added to the access line ("printer=lab job=12 pages=3 copies=2")
};

// A small HTML page that shows `text` (escaped) with that status.
ReportAnswer errorAnswer(int status, std::string_view text);

ReportAnswer produceReport(ReportSlot& slot, const ReportJob& job, BuildCache& cache, ServerLog& log);

}  // namespace ostrel::server
