// A zip archive written in the order its entries are added (libzip), for OpenDocument packages.
#pragma once

#include <deque>
#include <ostream>
#include <string>

namespace ostrel::exports {

class ZipWriter {
 public:
  // `stored` entries are kept uncompressed (an OpenDocument "mimetype" must be).
  void add(const std::string& name, std::string bytes, bool stored = false);
  // Writes the archive; throws std::runtime_error when libzip fails.
  void write(std::ostream& out);

 private:
  struct Entry {
    std::string name, bytes;
    bool stored;
  };
  std::deque<Entry> entries_;
};

}  // namespace ostrel::exports
