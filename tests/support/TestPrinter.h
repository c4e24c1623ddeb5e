// A real IPP printer for tests: ippeveprinter on a free loopback port with its own spool
// folder. Its print command keeps each job's attributes beside the document it received and
// says so in a line of output, which the test waits for.
//
// ippeveprinter does not start without DNS-SD, so a private message bus and an mDNS responder
// that sees no network interface run beside it; the responder has its own mount namespace,
// because its pid file has a fixed place that concurrent tests would share.
#pragma once

#include "support/ChildProcess.h"

#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace ostrel::test {

class TestPrinter {
 public:
  struct Job {
    std::filesystem::path document;                 // as the printer received it
    std::map<std::string, std::string> attributes;  // "copies" -> "2", from the job's IPP_* values
  };

  // The programs a printer needs are installed (tests check with OSTREL_REQUIRE_TOOL first).
  static constexpr std::array<const char*, 4> kTools = {"ippeveprinter", "avahi-daemon", "dbus-daemon", "unshare"};

  // `formats`: the document formats the printer accepts (-f).
  explicit TestPrinter(const std::string& formats = "application/pdf");
  ~TestPrinter();
  TestPrinter(const TestPrinter&) = delete;
  TestPrinter& operator=(const TestPrinter&) = delete;

  std::string uri() const;
  unsigned short port() const { return port_; }

  // Waits until the printer has finished job `id`; throws std::runtime_error after `timeout`.
  Job waitForJob(int id, std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // The printer keeps its port but never answers again: its process is held.
  void freeze();
  // The printer ends: its port refuses connections.
  void shutDown();

 private:
  std::filesystem::path folder_;
  unsigned short port_ = 0;
  std::unique_ptr<ChildProcess> bus_, responder_, printer_;
};

}  // namespace ostrel::test
