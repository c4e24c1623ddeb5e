// Result sets are the backend's JSON: a malformed one is refused with a reason, whatever its shape.
#include "backend/UQueryParser.h"

#include <cstdint>
#include <stdexcept>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ostrel::TQueryParser parser;
  try {
    (void)parser.ParseQuery(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const std::exception&) {
  }
  return 0;
}
