// The whole demo backend in one object: database, tokens, the HTTP service and the push
// service, served by a few threads of one io_context. Tests run it in-process; main() runs it
// until a signal arrives.
#pragma once

#include "HttpServer.h"
#include "Service.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace ostrel::demo {

struct Options {
  Settings settings;
  std::filesystem::path dataDir;  // holds demo.sqlite; created when missing
  std::string bindAddress = "127.0.0.1";
  unsigned short port = 8080;      // 0: chosen by the system
  unsigned short pushPort = 7081;  // 0: chosen by the system
  int threads = 4;
  // Each report-data list answer waits this long without holding a thread, as a slow database
  // would: one wait per report built, for measuring a server whose reports wait on the backend.
  std::chrono::milliseconds dataListDelay{0};
  std::int64_t slowReport = 0;  // not 0: only the runs of this report wait dataListDelay
};

class DemoBackend {
 public:
  // Prepares the database (first start: generates the sample data) and starts listening.
  explicit DemoBackend(Options options, LogSink log = {});
  ~DemoBackend();  // stops listening, lets delayed runs finish and joins the threads
  DemoBackend(const DemoBackend&) = delete;
  DemoBackend& operator=(const DemoBackend&) = delete;

  unsigned short port() const;
  unsigned short pushPort() const;
  // "127.0.0.1:PORT", the form a session address takes.
  std::string address() const;
  std::vector<Service::SampleRun> sampleRuns();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ostrel::demo
