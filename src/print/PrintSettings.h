// Which printers a server may print on, and the limits of a print request.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace ostrel::print {

struct Printer {
  std::string name;  // as requests name it
  std::string uri;   // ipp://host:port/path or ipps://...

  bool operator==(const Printer&) const = default;
};

struct PrintSettings {
  bool enabled = false;  // off: every print request is refused
  std::string defaultPrinter;
  int maxCopies = 20;
  std::chrono::seconds timeout{30};  // for the whole job: connecting, asking the printer, sending
  std::vector<Printer> printers;     // the only printers requests may name

  bool operator==(const PrintSettings&) const = default;

  // The printer of that name (exact spelling); null when it is not listed.
  const Printer* find(const std::string& name) const {
    for (const Printer& p : printers)
      if (p.name == name) return &p;
    return nullptr;
  }

  // The listed names, comma-separated, for error answers.
  std::string names() const {
    std::string out;
    for (const Printer& p : printers) out += (out.empty() ? "" : ", ") + p.name;
    return out;
  }
};

}  // namespace ostrel::print
