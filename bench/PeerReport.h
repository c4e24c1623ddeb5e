// What the two programs of the peers' report share: the template, reading the data file,
// medians, wall and CPU clocks, and the results file that bench/peers.sh sums up.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace ostrel::bench {

// Our template of the report; the data comes from peers/gen_data.py.
inline std::filesystem::path peerTemplate() { return std::filesystem::path(OSTREL_PEERS) / "orders-by-customer.fr3"; }

inline std::string readWholeFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

inline std::string listed(const std::vector<double>& values) {
  std::ostringstream out;
  out.precision(3);
  for (std::size_t i = 0; i < values.size(); ++i) out << (i ? " " : "") << values[i];
  return out.str();
}

// Wall-clock and CPU seconds (all threads of this process) since construction.
class Stopwatch {
 public:
  Stopwatch() : wall_(std::chrono::steady_clock::now()), cpu_(cpuSeconds()) {}
  double wall() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_).count(); }
  double cpu() const { return cpuSeconds() - cpu_; }

 private:
  static double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
  }
  std::chrono::steady_clock::time_point wall_;
  double cpu_;
};

// Peak resident memory of a process so far, in MB ("self" or a process id).
inline double peakMemoryMb(const std::string& process = "self") {
  std::ifstream status("/proc/" + process + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024;
  return 0;
}

// "key=value" lines appended to the file that bench/peers.sh reads for its summary.
class Results {
 public:
  explicit Results(std::string file) : file_(std::move(file)) {}
  template <class T>
  void add(const std::string& key, const T& value) {
    if (file_.empty()) return;
    std::ofstream(file_, std::ios::app) << key << '=' << value << '\n';
  }

 private:
  std::string file_;
};

}  // namespace ostrel::bench
