#include "server/ReportJob.h"

#include "export/ExportError.h"
#include "export/HtmlExporter.h"
#include "server/PrintAnswer.h"
#include "platform/Codec.h"
#include "platform/HttpClient.h"

#include <chrono>
#include <exception>
#include <memory>
#include <sstream>

namespace ostrel::server {
namespace {

using SteadyClock = std::chrono::steady_clock;

long long millisecondsSince(SteadyClock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count();
}

// The report id as a file name: characters that could end the header or leave the folder
// become "_".
std::string fileName(std::string_view reportName, std::string_view extension) {
  std::string name;
  for (char c : reportName) {
    const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
                       c == '_' || c == '.';
    name += plain ? c : '_';
  }
  if (name.empty()) name = "report";
  return name + "." + std::string(extension);
}

}  // namespace

ReportAnswer errorAnswer(int status, std::string_view text) {
  ReportAnswer answer;
  answer.status = status;
  answer.contentType = "text/html; charset=utf-8";
  answer.body = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + std::to_string(status) +
                "</title></head>\n<body><p>" + escapeHtml(text) + "</p></body></html>\n";
  return answer;
}

std::optional<ReportAnswer> interruptedAnswer(const CallContext& context, const std::string& reportName,
                                              ServerLog& log, bool failed) {
  const std::string report = "Report " + reportName + ": ";
  switch (context.state()) {
    case CallContext::State::Cancelled:
      log.info(report + "stopped: the client went away or the server is closing");
      return errorAnswer(kClientGone, "The request was cancelled.");
    case CallContext::State::TimedOut:
      log.error(report + "stopped: the request ran past its time limit (server.reports.timeout)");
      return errorAnswer(504, "The report was not ready within its time limit.");
    case CallContext::State::Running:
      break;
  }
  const std::optional<CallContext::Failure> failure = failed ? context.failure() : std::nullopt;
  if (!failure) return std::nullopt;
  const bool late = failure->error == HttpError::Timeout;
  log.error(report + "backend call to " + failure->address + " failed: " + failure->text);
  return late ? errorAnswer(504, "The data service did not answer in time.")
              : errorAnswer(502, "The data service could not be reached or gave no usable answer.");
}

namespace {

std::string dispositionOf(const ReportJob& job) {
  if (!job.format || !job.format->attachment) return {};
  return "attachment; filename=\"" + fileName(job.reportName, job.format->extension) + "\"";
}

ReportAnswer buildAndExport(ReportSlot& slot, const ReportJob& job, CallContext& context, BuildCache& cache,
                            ServerLog& log, AnswerBuffer& streamedOut) {
  const auto start = SteadyClock::now();
  try {
    if (slot.handler) slot.handler->getReport(slot, job.reportName, job.user);
  } catch (const std::exception& e) {
    if (std::optional<ReportAnswer> ended = interruptedAnswer(context, job.reportName, log, true)) return std::move(*ended);
    log.error("Report " + job.reportName + ": get-report failed: " + e.what());
    return errorAnswer(500, "The report could not be prepared.");
  } catch (...) {
    if (std::optional<ReportAnswer> ended = interruptedAnswer(context, job.reportName, log, true)) return std::move(*ended);
    log.error("Report " + job.reportName + ": get-report failed");
    return errorAnswer(500, "The report could not be prepared.");
  }
  const long long reportMs = millisecondsSince(start);
  if (std::optional<ReportAnswer> ended = interruptedAnswer(context, job.reportName, log, !slot.report.loaded())) {
    ended->reportMs = reportMs;
    return std::move(*ended);
  }

  // Without a template there is nothing to build: an empty page would pass for the report.
  if (!slot.report.loaded()) {
    const std::string& reason = slot.failure.empty() ? slot.errorText : slot.failure;
    log.error("Report " + job.reportName + ": no template after get-report" + (reason.empty() ? "" : ": " + reason));
    ReportAnswer answer = errorAnswer(
        500, slot.errorText.empty() ? "The report (id: " + job.reportName + ") could not be prepared." : slot.errorText);
    answer.reportMs = reportMs;
    return answer;
  }

  engine::Variables& variables = slot.report.variables();
  for (const engine::Variable& v : job.variables) variables.setData(v.name, v.value);
  variables.setData("AUTHLOGIN", "'" + job.user + "'");
  variables.setData("AUTHGROUP", "'" + job.group + "'");

  const std::string key = cache.enabled() ? BuildCache::key(job.reportName, job.user, job.variables) : std::string();
  std::shared_ptr<const engine::PreparedReport> cached = cache.enabled() ? cache.find(key) : nullptr;
  const engine::PreparedReport* pages = cached.get();
  long long buildMs = 0;
  const char* source = "cache";
  // A format that can is written while the build goes on (pages encoded as they become final);
  // the stream goes, and its threads with it, before this function returns.
  std::ostream streamed(&streamedOut);
  std::unique_ptr<exports::PageStream> stream;
  if (!pages) {
    source = "live";
    const auto buildStart = SteadyClock::now();
    if (!job.print && job.format && job.format->stream) stream = job.format->stream(streamed, job.options);
    // Only the cache reads the built pages afterwards: without it they go to the encoders
    // without a copy, and are never held twice.
    if (!slot.report.PrepareReport(stream ? stream->hook(!cache.enabled()) : engine::PagesFinished{})) {
      if (stream && stream->failed()) {
        stream.reset();
        log.error("Report " + job.reportName + ": export to " + std::string(job.format->name) +
                  " failed: " + slot.report.lastError());
        ReportAnswer answer = errorAnswer(500, "The report could not be exported.");
        answer.reportMs = reportMs;
        answer.buildMs = millisecondsSince(buildStart);
        return answer;
      }
      stream.reset();
      if (std::optional<ReportAnswer> ended = interruptedAnswer(context, job.reportName, log)) {
        ended->reportMs = reportMs;
        ended->buildMs = millisecondsSince(buildStart);
        return std::move(*ended);
      }
      log.error("Report " + job.reportName + ": build failed: " + slot.report.lastError());
      ReportAnswer answer = errorAnswer(500, slot.report.lastError());
      answer.reportMs = reportMs;
      answer.buildMs = millisecondsSince(buildStart);
      return answer;
    }
    buildMs = millisecondsSince(buildStart);
    pages = &slot.report.prepared();
    if (cache.enabled()) cache.store(key, std::make_shared<const engine::PreparedReport>(*pages));
    if (slot.handler) {
      try {
        slot.handler->afterBuild(job.reportName, job.variables, job.user);
      } catch (const std::exception& e) {
        log.error("Report " + job.reportName + ": after-build handler failed: " + e.what());
      } catch (...) {
        log.error("Report " + job.reportName + ": after-build handler failed");
      }
    }
  }

  if (std::optional<ReportAnswer> ended = interruptedAnswer(context, job.reportName, log)) {
    ended->reportMs = reportMs;
    ended->buildMs = buildMs;
    return std::move(*ended);
  }
  const auto exportStart = SteadyClock::now();
  ReportAnswer answer;
  if (job.print) {
    // On this build thread, within the request's slot: the printer's timeout bounds the wait.
    answer = printPages(*pages, job, log);
    answer.source = source;
    answer.reportMs = reportMs;
    answer.buildMs = buildMs;
    answer.exportMs = millisecondsSince(exportStart);
    return answer;
  }
  try {
    if (stream) {
      stream->finish(*pages);
      answer.body = streamedOut.takeHeld();
    } else {
      std::ostringstream out;
      job.format->write(*pages, out, job.options);
      answer.body = std::move(out).str();
    }
  } catch (const exports::ExportLimitError& e) {
    log.error("Report " + job.reportName + ": export to " + std::string(job.format->name) + " refused: " + e.what());
    answer = errorAnswer(500, e.what());
  } catch (const std::exception& e) {
    log.error("Report " + job.reportName + ": export to " + std::string(job.format->name) + " failed: " + e.what());
    answer = errorAnswer(500, "The report could not be exported.");
  }
  if (answer.status == 200) {
    answer.contentType = job.format->contentType;
    answer.disposition = dispositionOf(job);
  }
  answer.source = source;
  answer.reportMs = reportMs;
  answer.buildMs = buildMs;
  answer.exportMs = millisecondsSince(exportStart);
  return answer;
}

}  // namespace

ReportAnswer produceReport(ReportSlot& slot, const ReportJob& job, CallContext& context, BuildCache& cache,
                           ServerLog& log, AnswerSink* sink) {
  const CallScope scope(&context);
  // A client that cannot take the bytes stops the build like one that went away.
  AnswerBuffer streamed(sink, job.format ? std::string(job.format->contentType) : "", dispositionOf(job), [&context] {
    if (!context.stopped()) context.cancel();
  });
  ReportAnswer answer = buildAndExport(slot, job, context, cache, log, streamed);
  if (streamed.begun()) {
    // The client has the first bytes of a success: the rest goes after them, or the answer is cut.
    if (answer.status == 200 && !streamed.flush()) {
      log.info("Report " + job.reportName + ": the client did not take the rest of the answer");
      answer.status = kClientGone;
    }
    answer.streamed = true;
    answer.streamedBytes = streamed.sent();
    answer.body.clear();
    if (answer.status != 200) answer.note = "cut after " + std::to_string(answer.streamedBytes) + " bytes";
  }
  answer.engineNotes = slot.report.log().lines();
  // The answer holds all the client gets: the pages and tables go now, not at the slot's next request.
  slot.report.Clear();
  if (slot.handler) {
    try {
      slot.handler->requestDone(slot);
    } catch (const std::exception& e) {
      log.error("Report " + job.reportName + ": releasing the request failed: " + e.what());
    }
  }
  return answer;
}

}  // namespace ostrel::server
