#include "export/pdf/Deflate.h"

#include <libdeflate.h>

#include <new>

namespace ostrel::exports::pdf {

Deflater::Deflater(int level) : compressor_(libdeflate_alloc_compressor(level)) {
  if (!compressor_) throw std::bad_alloc();
}

Deflater::~Deflater() { libdeflate_free_compressor(compressor_); }

std::string Deflater::compress(std::string_view data) {
  std::string out(libdeflate_zlib_compress_bound(compressor_, data.size()), '\0');
  const std::size_t size = libdeflate_zlib_compress(compressor_, data.data(), data.size(), out.data(), out.size());
  out.resize(size);
  return out;
}

int defaultDeflateLevel() { return 1; }

}  // namespace ostrel::exports::pdf
