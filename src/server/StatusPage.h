// The status page of a server without a window, at /status when server.status.enabled is set
// (behind the users' authentication when that is on):
//   /status         the page: report slots, requests per minute by status and format, the last
//                   requests with their phases and sizes, the last errors, the live log
//   /status/tables  the page's tables alone; the page fetches them again every few seconds
//   /status/events  the live log as server-sent events ("text/event-stream"). Each line is an
//                   event whose id is its number. A viewer without Last-Event-ID gets the kept
//                   lines at once (id 0 when there are none yet); one with it gets the lines
//                   after it as soon as there are any, or an empty answer after
//                   kStatusPollWait. The stream then ends and the browser's EventSource asks
//                   again with the last id, so no line is lost between two answers and no
//                   answer holds a thread.
#pragma once

#include "server/ReportJob.h"
#include "server/StatusBoard.h"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace ostrel::server {

struct ServerCore;

inline constexpr std::chrono::seconds kStatusPollWait{25};
inline constexpr std::chrono::milliseconds kStatusRetry{250};  // the browser's pause before asking again

// True for the paths above: requests that the page itself makes are left out of its own lists.
bool isStatusPath(std::string_view path);

// Answers a request for one of the paths above through `answer`, once: at once, or later as a
// handler posted to `executor` (the connection's strand). `lastEventId` is the request's
// Last-Event-ID field, empty when it has none.
void serveStatus(ServerCore& core, const std::string& path, std::string_view lastEventId,
                 const boost::asio::any_io_executor& executor, std::function<void(ReportAnswer)> answer);

// The pieces, for tests.
struct StatusView {
  std::size_t busySlots = 0, waitingRequests = 0, slotLimit = 0;  // limit 0: none
  std::vector<MinuteCount> perMinute;
  std::vector<RequestRecord> requests;  // newest first
  std::vector<std::string> errors;      // newest first
};
std::string statusTablesHtml(const StatusView& view);
std::string statusPageHtml(const StatusView& view);
// Lines as events with their ids; none gives an answer with the retry time only.
std::string eventStream(const std::vector<LogLine>& lines);

}  // namespace ostrel::server
