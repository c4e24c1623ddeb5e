// The HTTP report server. Clients ask for a report with "report=<id>" and get it built and
// exported in the format they name; the host supplies each report's template and data through
// the events. Requests without "report" get files from the root folder or server variables.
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
  // never makes it active.
  explicit ReportServer(std::filesystem::path configFile);
  ~ReportServer();  // closes
  ReportServer(const ReportServer&) = delete;
  ReportServer& operator=(const ReportServer&) = delete;

  bool SocketOpen = false;  // must be on for Open to listen

  // Starts listening; Active() tells whether it does. The events are taken as they are now.
  void Open();
  // Stops listening, waits for reports being built, drops the build cache.
  void Close();
  bool Active() const;
  bool configured() const;
  unsigned short port() const;  // the bound port while active (the settings may ask for 0)

  // Makes the host's state of a new slot; called once per slot.
  std::function<std::unique_ptr<SlotContext>()> OnCreateSlot;
  // On the connection's thread, once per report request.
  std::function<void(ReportSlot& slot, const std::string& reportName, RequestVariables& variables,
                     const std::string& user)>
      OnGetVariables;
  // On a build thread, after OnGetVariables; must leave a loaded template and its data sources in
  // slot.report, or an error text in slot.errorText.
  std::function<void(const std::string& reportName, ReportSlot& slot, const std::string& user)> OnGetReport;
  // On the build thread after a report was built (not when the cache served it).
  std::function<void(const std::string& reportName, const RequestVariables& variables, const std::string& user)>
      OnAfterBuildReport;

  // The most recent lines of the server's own logs ("access: ...", "error: ...", "warning: ...").
  std::vector<std::string> logLines() const;

 private:
  std::unique_ptr<ServerCore> core_;
};

// The process-wide request hook: called for every GET, HEAD and POST request as soon as it is
// read, with the connection as sender and "HttpRequest: " + the decoded target without its
// leading "/" (user tokens masked).
void setHeaderMessageHook(std::function<void(const void* sender, const std::string& text)> hook);

}  // namespace ostrel::server
