// Settings of the report server, read from "config.xml": each dotted key is a path of nested
// elements under <config> whose text is the value.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::server {

struct ServerConfig {
  std::filesystem::path folder;  // of the settings file; relative paths start here

  std::string bindAddress = "127.0.0.1";  // loopback unless the operator opens it up
  unsigned short port = 8097;             // 0: chosen by the system
  std::chrono::seconds socketTimeout{120};  // idle connection, and reading or writing one message
  std::size_t maxHeaderSize = 16 * 1024;    // in bytes
  std::size_t maxBodySize = 1024 * 1024;    // in bytes
  std::filesystem::path rootPath;           // static files; none when empty
  std::string indexFile = "index.html";
  std::filesystem::path templatesPath;
  int ioThreads = 0;  // 0: enough that get-variables steps never hold up the other connections

  std::filesystem::path reportsPath;
  int maxReports = 8;  // report slots; 0: no limit
  std::chrono::seconds waitTimeout{60};  // for a free slot; 0: refuse at once

  bool cacheEnabled = false;
  std::chrono::seconds cacheLifetime{60};
  std::size_t cacheMaxEntries = 32;

  // Users who may ask for reports (HTTP Basic); empty: no authentication, the user is "".
  std::filesystem::path usersFile;
  std::string realm = "Ostrel report server";

  std::filesystem::path logsPath;  // no log files when empty
  bool accessLog = true;

  // The status page at /status (behind the users' authentication when that is on).
  bool statusEnabled = false;
};

struct ConfigResult {
  std::optional<ServerConfig> config;  // none when the file is missing or malformed
  std::string error;                   // why there is none, with line and column where known
  std::vector<std::string> warnings;   // unknown keys
};

ConfigResult loadServerConfig(const std::filesystem::path& file);

}  // namespace ostrel::server
