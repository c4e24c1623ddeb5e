// Prepared-report files are read back from disk (the build cache) and from users. They are gzip
// streams of XML: an input that is not gzip already is compressed first, so that the fuzzer works
// on the XML inside rather than on checksums.
#include "export/PreparedReportFile.h"

#include <zlib.h>

#include <cstdint>
#include <sstream>
#include <string>

namespace {

std::string gzip(const std::uint8_t* data, std::size_t size) {
  z_stream z{};
  deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, size) + 32, '\0');
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const bool compressed = size >= 2 && data[0] == 0x1F && data[1] == 0x8B;
  std::istringstream in(compressed ? std::string(reinterpret_cast<const char*>(data), size) : gzip(data, size));
  try {
    (void)ostrel::exports::loadPreparedReport(in);
  } catch (const ostrel::exports::PreparedFileError&) {
  }
  return 0;
}
