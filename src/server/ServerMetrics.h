// Counters of the server's work, answered at "/metrics" in the Prometheus text format.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace ostrel::server {

class ServerMetrics {
 public:
  // One answered request; `format` is empty for requests that are not report requests.
  // `source` is "live", "cache" or "-" (no report came out); times in milliseconds.
  void record(int status, const std::string& format, const std::string& source, long long buildMs,
              long long exportMs);

  // Notes the engine wrote while loading and building one report.
  void recordNotes(std::size_t count);

  // The text of "/metrics", with the slot gauges given by the caller.
  std::string text(std::size_t busySlots, std::size_t waitingRequests) const;

 private:
  mutable std::mutex mutex_;  // guards everything below
  std::map<std::pair<int, std::string>, unsigned long long> requests_;  // by status and format
  unsigned long long builds_ = 0, exports_ = 0, cacheHits_ = 0, notes_ = 0;
  double buildSeconds_ = 0, exportSeconds_ = 0;
};

// The installed font families and the family each font of the font tables is drawn with, in
// the same text format.
std::string fontsText();

}  // namespace ostrel::server
