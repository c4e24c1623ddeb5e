// The HTTP report server. Clients ask for a report with "report=<id>" and get it built and
// exported in the format they name; the host supplies each report's template and data through
// a handler in every report slot (ReportSlotHandler). Requests without "report" get files from
// the root folder or server variables.
#pragma once

#include "server/ReportSlot.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ostrel::server {

struct ServerCore;

class ReportServer {
 public:
  // Reads the settings file. A missing or malformed file leaves the server unconfigured: Open
  // never makes it active. `handlers` makes the host's handler of each report slot; without it
  // report requests find no template.
  explicit ReportServer(std::filesystem::path configFile, SlotHandlerFactory handlers = {});
  ~ReportServer();  // closes
  ReportServer(const ReportServer&) = delete;
  ReportServer& operator=(const ReportServer&) = delete;

  bool SocketOpen = false;  // must be on for Open to listen

  // Starts listening; Active() tells whether it does.
  void Open();
  // Drains: stops accepting connections, lets the requests in flight finish within
  // server.http.draintimeout ("/health" answers 503 meanwhile), stops what still runs, then
  // closes every connection and drops the build cache.
  void Close();
  bool Active() const;
  bool configured() const;
  // Why the server is unconfigured (the file, and the line and column where known); empty when
  // it is configured.
  const std::string& configError() const;
  unsigned short port() const;  // the bound port while active (the settings may ask for 0)

  // One line of the host's log view, for the status page's live log. Lines about the status
  // page's own requests are left out: each would wake every viewer, whose next request would
  // log another.
  void logViewLine(const std::string& line);

  // The most recent lines of the server's own logs ("access: ...", "error: ...", "warning: ...").
  std::vector<std::string> logLines() const;

 private:
  std::unique_ptr<ServerCore> core_;
  std::string configError_;
};

// The process-wide request hook: called for every GET, HEAD and POST request as soon as it is
// read, with the connection as sender and "HttpRequest: " + the decoded target without its
// leading "/" (user tokens masked).
void setHeaderMessageHook(std::function<void(const void* sender, const std::string& text)> hook);

}  // namespace ostrel::server
