// What a build thread does for one report request once get-variables is done: the slot
// handler's get-report, the request's variables into the report, the build (or the cached one),
// the handler's after-build and the export.
#pragma once

#include "export/Formats.h"
#include "server/AnswerBuffer.h"
#include "platform/CallContext.h"
#include "server/BuildCache.h"
#include "server/PrintRequest.h"
#include "server/ReportSlot.h"
#include "server/ServerLog.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
  // The body went to the request's AnswerSink while it was written (the client has the header
  // of a success and `streamedBytes` of it); `body` holds nothing. A status other than 200
  // then means the answer must be cut, not ended.
  bool streamed = false;
  std::size_t streamedBytes = 0;
  // What the engine noted while loading and building, taken before the slot lets its report go.
  std::vector<std::string> engineNotes;
};

// The status of an answer nobody waits for (the client went away, the server is closing): it
// is logged, never sent.
inline constexpr int kClientGone = 499;

// A small HTML page that shows `text` (escaped) with that status.
ReportAnswer errorAnswer(int status, std::string_view text);

// How a request whose context stopped ends: 504 past its deadline, kClientGone when cancelled.
// With `failed` (the step could not do its work), a failed backend call decides too: 504 past the
// call's limit, 502 when the backend could not be reached or answered with a server error. The
// reason goes to the log; the answer's text names no address. None while the request may go on.
std::optional<ReportAnswer> interruptedAnswer(const CallContext& context, const std::string& reportName,
                                              ServerLog& log, bool failed = false);

// Runs on a build thread with `context` bound to it (backend calls) and in the build's limits.
// With `sink`, a format written while the build goes on sends its bytes there once the first
// AnswerBuffer::kHeld of them are written; a sink that refuses bytes cancels `context`.
ReportAnswer produceReport(ReportSlot& slot, const ReportJob& job, CallContext& context, BuildCache& cache,
                           ServerLog& log, AnswerSink* sink = nullptr);

}  // namespace ostrel::server
