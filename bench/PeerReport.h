// What the two programs of the peers' report share: the template, reading the data file and
// the results file that bench/peers.sh sums up.
#pragma once

#include "Measure.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>

namespace ostrel::bench {

// Our template of the report; the data comes from peers/gen_data.py.
inline std::filesystem::path peerTemplate() { return std::filesystem::path(OSTREL_PEERS) / "orders-by-customer.fr3"; }

inline std::string readWholeFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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
