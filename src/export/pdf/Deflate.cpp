#include "export/pdf/Deflate.h"

#include <libdeflate.h>

#include <new>

namespace ostrel::exports::pdf {

Deflater::Deflater(int level) : compressor_(libdeflate_alloc_compressor(level)) {
  if (!compressor_) throw std::bad_alloc();
}

Deflater::~Deflater() { libdeflate_free_compressor(compressor_); }

std::string Deflater::compress(std::string_view data) {
  // Into a buffer kept for the next call, then copied at its size: the bound is several times
  // what deflating gives, and pages wait in memory until written.
  const std::size_t bound = libdeflate_zlib_compress_bound(compressor_, data.size());
  if (buffer_.size() < bound) buffer_.resize(bound);
  const std::size_t size = libdeflate_zlib_compress(compressor_, data.data(), data.size(), buffer_.data(), bound);
  return std::string(buffer_.data(), size);
}

int defaultDeflateLevel() { return 1; }

}  // namespace ostrel::exports::pdf
