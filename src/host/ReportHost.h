// What both hosts (the window and the headless server) share: the backend session read from
// report_server_conf.ini, the HTTP report server read from config.xml, and the handler of each
// report slot: a report maker of its own, sharing the host's cache of parsed templates.
#pragma once

#include "backend/UTavrinSession.h"
#include "engine/TemplateCache.h"
#include "log/syslog.h"
#include "server/ReportServer.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace ostrel {

inline constexpr const char* kHostConfigFile = "report_server_conf.ini";
inline constexpr const char* kServerConfigFile = "config.xml";
inline const std::string kDefaultServerAddress = "localhost:8080";
inline const std::string kMissingConfigMessage = "Отсутсвует файл конфигурации сервера - report_server_conf.ini";
inline const std::string kServerStarted = "Server Started!";
inline const std::string kServerOpenError = "Server Socker Open Error";

class ReportHost {
 public:
  // Takes one log line; called from any thread, each line whole.
  using LogSink = std::function<void(const std::string& line)>;

  struct StartUp {
    std::function<void()> updateStatus;  // after every change of the server's state
    // The INI file is missing: tell the user. Returning false ends the start-up here (nothing
    // listens); true goes on with the default address.
    std::function<bool(const std::string& message)> configurationMissing;
    // ServAddr is not a backend address: the message (also in the log) names it and its value.
    // The start-up ends here; nothing listens, and Start refuses, until the host is made anew.
    std::function<void(const std::string& message)> configurationInvalid;
  };

  // Makes the server, which reads `configDir`/config.xml (inactive; unconfigured when the file is
  // missing or bad), with a report maker in every report slot it makes.
  ReportHost(std::filesystem::path configDir, LogSink log);
  // Closes the server first, so that no request is in flight while the rest goes.
  ~ReportHost();
  ReportHost(const ReportHost&) = delete;
  ReportHost& operator=(const ReportHost&) = delete;

  // The rest of the start-up, in order: status, the backend address from the INI file, the
  // request hook, Start. False when the INI file was missing or its backend address is unusable.
  bool startUp(const StartUp& hooks);

  // Start: opens the server and logs whether it listens. True when it does.
  bool start();
  // Stop: closes the server (waits for reports being built); logs nothing.
  void stop();
  // Stop without holding up the calling thread (a window's): the server drains on a thread of
  // its own, up to server.http.draintimeout, and `done` then runs on the main thread
  // (MainThread; on the draining thread when no main loop is installed). Meanwhile stopping()
  // is true and start() refuses. A call while stopping is ignored.
  void stopInBackground(std::function<void()> done);
  bool stopping() const { return stopping_.load(); }
  bool active() const;
  unsigned short port() const;  // while active

  // One log line for the log view, secrets masked. The makers' and the request hook's lines
  // come here.
  void LogHeaderMessage(const void* sender, const std::string& text);
  void debugLog(const std::string& text);

  const std::filesystem::path& configDir() const { return configDir_; }
  // Read on request threads and changed only during start-up.
  const TTavrinSession& session() const { return Session; }
  server::ReportServer& server() { return *ReportServ; }
  // Shared by the makers of all slots.
  engine::TemplateCache& templates() { return templates_; }

 private:
  std::filesystem::path configDir_;
  LogSink log_;
  LogFlusher logFlusher_;  // the diagnostic log reaches its file within seconds, and whole at the end
  TTavrinSession Session;
  std::optional<std::string> addressError_;  // why Session.address cannot be used
  engine::TemplateCache templates_;
  std::unique_ptr<server::ReportServer> ReportServ;
  bool hookInstalled_ = false;
  std::atomic<bool> stopping_{false};
  std::thread stopper_;  // the last stopInBackground's; joined before the next and before the server goes
};

// The folder the hosts read their settings from by default: the executable's own.
std::filesystem::path defaultConfigDir();

}  // namespace ostrel
