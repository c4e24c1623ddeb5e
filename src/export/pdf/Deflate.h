// Deflate (zlib format, for /FlateDecode) through libdeflate: one compressor per thread.
#pragma once

#include <string>
#include <string_view>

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
};

// The level page contents and fonts are written at: measured on the peers' report, where
// higher levels cost more time than the bytes they save.
int defaultDeflateLevel();

}  // namespace ostrel::exports::pdf
