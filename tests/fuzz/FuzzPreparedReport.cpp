// Prepared-report files are read back from disk (the build cache) and from users. They are gzip
// streams of XML: an input that is not gzip already is compressed first, so that the fuzzer works
// on the XML inside rather than on checksums.
#include "export/PreparedReportFile.h"
#include "support/Gzip.h"

#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const bool compressed = size >= 2 && data[0] == 0x1F && data[1] == 0x8B;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::istringstream in(compressed ? std::string(bytes) : ostrel::test::gzipped(bytes, 1));
  try {
    (void)ostrel::exports::loadPreparedReport(in);
  } catch (const ostrel::exports::PreparedFileError&) {
  }
  return 0;
}
