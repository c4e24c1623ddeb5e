// Deflate (zlib format, for /FlateDecode) through libdeflate: one compressor per thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct libdeflate_compressor;

namespace ostrel::exports::pdf {

class Deflater {
 public:
  explicit Deflater(int level);
  ~Deflater();
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  std::string compress(std::string_view data);

 private:
  libdeflate_compressor* compressor_;
  std::vector<char> buffer_;
};

// The level page contents and fonts are written at. On the peers' report level 1 takes about
// two thirds of the CPU time of level 6 for a file a fifth larger: deflating was the largest
// cost of the export, the bytes are not.
int defaultDeflateLevel();

}  // namespace ostrel::exports::pdf
