// Settings of the report server, read from "config.xml": each dotted key is a path of nested
// elements under <config> whose text is the value.
#pragma once

#include "engine/FontNames.h"
#include "print/PrintSettings.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::server {

// The defaults are the README's table: a key a file leaves out has the value the table gives
// (paths in the settings file's folder, see loadServerConfig); an empty path turns its use off.
struct ServerConfig {
  std::filesystem::path folder;  // of the settings file; relative paths start here

  std::string bindAddress = "127.0.0.1";  // loopback unless the operator opens it up
  unsigned short port = 8097;             // 0: chosen by the system
  std::chrono::seconds socketTimeout{120};  // idle connection, and reading or writing one message
  std::size_t maxHeaderSize = 16 * 1024;    // in bytes
  std::size_t maxBodySize = 1024 * 1024;    // in bytes
  std::filesystem::path rootPath;           // static files; none when empty (default: htdocs)
  std::string indexFile = "index.html";
  std::filesystem::path templatesPath;      // default: templates
  int ioThreads = 0;  // 0: enough that get-variables steps never hold up the other connections
  // On closing: how long requests in flight may take to finish before they are stopped.
  std::chrono::seconds drainTimeout{30};

  std::filesystem::path reportsPath;  // default: reports
  int maxReports = 8;  // report slots; 0: no limit
  std::chrono::seconds waitTimeout{60};  // for a free slot; 0: refuse at once
  // A report request's whole time (backend calls, build, export); past it the client gets 504.
  // 0: no limit.
  std::chrono::seconds reportTimeout{300};
  std::size_t maxBuildMemory = std::size_t{1} << 30;  // in bytes: the prepared pages of one build

  std::uint64_t backendMaxBytes = std::uint64_t{256} << 20;  // in bytes: one backend answer, decoded

  bool cacheEnabled = true;
  std::chrono::seconds cacheLifetime{60};
  std::size_t cacheMaxEntries = 32;

  // Users who may ask for reports (HTTP Basic); empty: no authentication, the user is "".
  std::filesystem::path usersFile;
  std::string realm = "Ostrel report server";

  std::filesystem::path logsPath;  // no log files when empty (default: logs)
  bool accessLog = true;

  // The status page at /status (behind the users' authentication when that is on).
  bool statusEnabled = false;

  // The operator's own font files (licensed copies of the fonts templates name), added to
  // the fonts at start; none when empty.
  std::filesystem::path fontsPath;
  // <fonts><substitute><font><name>Tahoma</name><use>DejaVu Sans</use></font>...: over the
  // shipped substitutes.
  std::vector<engine::FontSubstitute> fontSubstitutes;

  // <print>: printing on the server's printers (print=1 requests).
  print::PrintSettings print;

  bool operator==(const ServerConfig&) const = default;
};

struct ConfigResult {
  std::optional<ServerConfig> config;  // none when the file is missing or malformed
  std::string error;                   // why there is none, with line and column where known
  std::vector<std::string> warnings;   // unknown keys
};

ConfigResult loadServerConfig(const std::filesystem::path& file);

}  // namespace ostrel::server
