#include "server/StatusPage.h"

#include "platform/Codec.h"
#include "server/ServerCore.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <memory>

namespace ostrel::server {
namespace {

namespace asio = boost::asio;

constexpr std::size_t kErrors = 20;  // errors shown

// "HH:MM" or "HH:MM:SS" (UTC) of a count of seconds since the epoch.
std::string clock(long long seconds, bool withSeconds) {
  const long long day = ((seconds % 86400) + 86400) % 86400;
  char text[16];
  if (withSeconds)
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", day / 3600, day / 60 % 60, day % 60);
  else
    std::snprintf(text, sizeof text, "%02lld:%02lld", day / 3600, day / 60 % 60);
  return text;
}

std::string size(std::size_t bytes) {
  if (bytes < 10 * 1024) return std::to_string(bytes) + " B";
  if (bytes < 10 * 1024 * 1024) return std::to_string(bytes / 1024) + " KB";
  return std::to_string(bytes / (1024 * 1024)) + " MB";
}

void cell(std::string& out, std::string_view text, bool number = false) {
  out += number ? "<td class=n>" : "<td>";
  appendHtmlEscaped(out, text);
  out += "</td>";
}
void ms(std::string& out, long long value) { cell(out, std::to_string(value) + " ms", true); }

StatusView snapshot(ServerCore& core) {
  StatusView view;
  view.busySlots = core.slots.busy();
  view.waitingRequests = core.slots.waiting();
  view.slotLimit = core.slots.limit();
  view.perMinute = core.status.perMinute(std::chrono::system_clock::now());
  view.requests = core.status.requests();
  const std::vector<std::string> lines = core.log.recent();
  for (auto line = lines.rbegin(); line != lines.rend() && view.errors.size() < kErrors; ++line)
    if (line->starts_with("error: ")) view.errors.push_back(line->substr(7));
  return view;
}

ReportAnswer html(std::string body) {
  ReportAnswer a;
  a.contentType = "text/html; charset=utf-8";
  a.body = std::move(body);
  return a;
}

ReportAnswer events(const std::vector<LogLine>& lines) {
  ReportAnswer a;
  a.contentType = "text/event-stream; charset=utf-8";
  a.body = eventStream(lines);
  return a;
}

constexpr std::string_view kStyle =
    "body{font:14px system-ui,sans-serif;margin:1em 2em;color:#222}"
    "h1{font-size:20px}h2{font-size:16px;margin:1.2em 0 .3em}"
    "table{border-collapse:collapse}th,td{padding:2px 8px;border-bottom:1px solid #ddd;text-align:left;"
    "white-space:nowrap}td.n{text-align:right}td.t{white-space:normal;word-break:break-all}"
    ".bad{color:#b00}#log{font:12px monospace;background:#f5f5f5;padding:.5em;height:24em;overflow:auto;"
    "white-space:pre-wrap;word-break:break-all}#live-state{font-weight:normal;color:#666}";

// Live log through EventSource; the tables again every five seconds. No framework.
constexpr std::string_view kScript = R"(
(function () {
  var log = document.getElementById('log'), state = document.getElementById('live-state');
  var source = new EventSource('status/events');
  source.onopen = function () { state.textContent = 'live'; };
  source.onmessage = function (event) {
    var line = document.createElement('div');
    line.textContent = event.data;
    log.appendChild(line);
    while (log.childNodes.length > 1000) log.removeChild(log.firstChild);
    log.scrollTop = log.scrollHeight;
  };
  setInterval(function () {
    fetch('status/tables', { cache: 'no-store' })
      .then(function (r) { return r.ok ? r.text() : null; })
      .then(function (t) { if (t !== null) document.getElementById('tables').innerHTML = t; })
      .catch(function () {});
  }, 5000);
})();
)";

}  // namespace

bool isStatusPath(std::string_view path) { return path == "/status" || path.starts_with("/status/"); }

std::string eventStream(const std::vector<LogLine>& lines) {
  std::string out = "retry: " + std::to_string(kStatusRetry.count()) + "\n\n";
  for (const LogLine& line : lines) {
    out += "id: " + std::to_string(line.id) + "\n";
    // A line break inside a line would end the field: each piece is a data field of its own,
    // which the browser joins with line feeds.
    std::size_t start = 0;
    do {
      std::size_t end = line.text.find('\n', start);
      if (end == std::string::npos) end = line.text.size();
      std::string_view piece(line.text.data() + start, end - start);
      if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
      out += "data: ";
      for (char c : piece) out += c == '\r' ? ' ' : c;
      out += '\n';
      start = end + 1;
    } while (start <= line.text.size());
    out += '\n';
  }
  return out;
}

std::string statusTablesHtml(const StatusView& view) {
  std::string out;
  out += "<h2>Report slots</h2><p>";
  out += std::to_string(view.busySlots) + " busy of ";
  out += view.slotLimit ? std::to_string(view.slotLimit) : std::string("any number");
  out += ", " + std::to_string(view.waitingRequests) + " requests waiting for one</p>";

  out += "<h2>Requests per minute</h2>";
  if (view.perMinute.empty()) {
    out += "<p>None in the last minutes.</p>";
  } else {
    out += "<table id=per-minute><tr><th>minute (UTC)<th>status<th>format<th>requests</tr>";
    for (const MinuteCount& m : view.perMinute) {
      out += m.status == 200 ? "<tr>" : "<tr class=bad>";
      cell(out, clock(m.minute * 60, false));
      cell(out, std::to_string(m.status), true);
      cell(out, m.format.empty() ? "-" : m.format);
      cell(out, std::to_string(m.count), true);
      out += "</tr>";
    }
    out += "</table>";
  }

  out += "<h2>Last requests</h2>";
  if (view.requests.empty()) {
    out += "<p>None yet.</p>";
  } else {
    out += "<table id=requests><tr><th>answered (UTC)<th>client<th>request<th>status<th>format<th>source"
           "<th>slot wait<th>backend<th>build<th>export<th>total<th>size</tr>";
    for (const RequestRecord& r : view.requests) {
      out += r.status == 200 ? "<tr>" : "<tr class=bad>";
      cell(out, clock(std::chrono::duration_cast<std::chrono::seconds>(r.answered.time_since_epoch()).count(), true));
      cell(out, r.client);
      out += "<td class=t>";
      appendHtmlEscaped(out, r.method + " " + r.target);
      out += "</td>";
      cell(out, std::to_string(r.status), true);
      cell(out, r.format.empty() ? "-" : r.format);
      cell(out, r.source);
      ms(out, r.slotWaitMs);
      ms(out, r.backendMs);
      ms(out, r.buildMs);
      ms(out, r.exportMs);
      ms(out, r.totalMs);
      cell(out, size(r.bytes), true);
      out += "</tr>";
    }
    out += "</table>";
  }

  out += "<h2>Last errors</h2>";
  if (view.errors.empty()) {
    out += "<p>None.</p>";
  } else {
    out += "<ul id=errors>";
    for (const std::string& e : view.errors) {
      out += "<li class=bad>";
      appendHtmlEscaped(out, e);
      out += "</li>";
    }
    out += "</ul>";
  }
  return out;
}

std::string statusPageHtml(const StatusView& view) {
  std::string out =
      "<!DOCTYPE html>\n<html lang=en><head><meta charset=utf-8><title>Ostrel report server: status</title>"
      "<meta name=viewport content=\"width=device-width\"><style>";
  out += kStyle;
  out += "</style></head><body><h1>Ostrel report server</h1><div id=tables>";
  out += statusTablesHtml(view);
  out += "</div><h2>Live log <span id=live-state>connecting</span></h2><div id=log></div><script>";
  out += kScript;
  out += "</script></body></html>\n";
  return out;
}

void serveStatus(ServerCore& core, const std::string& path, std::string_view lastEventId,
                 const asio::any_io_executor& executor, std::function<void(ReportAnswer)> answer) {
  if (path == "/status") return answer(html(statusPageHtml(snapshot(core))));
  if (path == "/status/tables") return answer(html(statusTablesHtml(snapshot(core))));
  if (path != "/status/events") {
    ReportAnswer missing = html("<!DOCTYPE html><title>Not found</title><p>Not found</p>");
    missing.status = 404;
    return answer(std::move(missing));
  }

  std::uint64_t after = 0;
  const auto [end, ec] = std::from_chars(lastEventId.data(), lastEventId.data() + lastEventId.size(), after);
  const bool resumed = !lastEventId.empty() && ec == std::errc() && end == lastEventId.data() + lastEventId.size();
  // A new viewer, or one that saw lines of an earlier run of the server, starts with what is kept.
  // Before the first line it gets id 0, so that it asks again as a resumed viewer and waits.
  if (!resumed || after > core.status.lastLineId()) {
    const std::vector<LogLine> kept = core.status.linesAfter(0);
    ReportAnswer a = events(kept);
    if (kept.empty()) a.body += "id: 0\n\n";
    return answer(std::move(a));
  }

  // Whoever comes first answers: new lines, or the end of the wait.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  auto shared = std::make_shared<std::function<void(ReportAnswer)>>(std::move(answer));
  auto timer = std::make_shared<asio::steady_timer>(executor, kStatusPollWait);
  timer->async_wait([answered, shared, timer](const boost::system::error_code& error) {
    if (error || answered->exchange(true)) return;
    (*shared)(events({}));
  });
  std::weak_ptr<asio::steady_timer> weakTimer = timer;
  core.status.waitForLines(
      after,
      [answered, shared, weakTimer, executor](std::vector<LogLine> lines) {
        asio::post(executor, [answered, shared, weakTimer, lines = std::move(lines)] {
          if (answered->exchange(true)) return;
          if (auto t = weakTimer.lock()) t->cancel();
          (*shared)(events(lines));
        });
      },
      [answered] { return answered->load(); });
}

}  // namespace ostrel::server
