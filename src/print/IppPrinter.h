// One conversation with a printer over IPP (CUPS's client library): what state it is in and
// what it supports, then a print job. Every step shares one deadline, so a printer that is
// unreachable, stopped or silent costs at most the time the caller allows.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

typedef struct _http_s http_t;
typedef struct _ipp_s ipp_t;

namespace ostrel::print {

// The printer could not be asked or refused the job; what() is readable by the person who asked.
class PrintError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct PrinterStatus {
  bool stopped = false;
  bool accepting = true;
  bool printsPdf = false;
  bool printJob = false;            // supports Print-Job
  bool reversesPages = false;       // can deliver the last page first itself
  std::string message;              // printer-state-message, may be empty
};

struct PrintJob {
  std::string document;  // PDF bytes
  std::string jobName, userName;
  int copies = 1;
  std::optional<bool> collate;    // none: the printer's default
  bool reverseByPrinter = false;  // ask the printer to deliver the last page first
};

class IppPrinter {
 public:
  using Clock = std::chrono::steady_clock;

  // Connects to the printer at `uri` (ipp:// or ipps://); throws PrintError when the address is
  // not such a URI or no connection is made before `deadline`.
  IppPrinter(const std::string& uri, Clock::time_point deadline);
  ~IppPrinter();
  IppPrinter(const IppPrinter&) = delete;
  IppPrinter& operator=(const IppPrinter&) = delete;

  PrinterStatus status();
  // Sends the job and returns the printer's job id.
  int print(const PrintJob& job);

  // host:port of the printer, for messages: the URI itself may carry a password.
  const std::string& place() const { return place_; }

 private:
  [[noreturn]] void fail(const std::string& what) const;
  std::unique_ptr<ipp_t, void (*)(ipp_t*)> send(const PrintJob& job);  // one Print-Job and its answer
  static int keepWaiting(http_t* http, void* self);

  std::string uri_, resource_, place_;
  Clock::time_point deadline_;
  http_t* http_ = nullptr;
};

}  // namespace ostrel::print
