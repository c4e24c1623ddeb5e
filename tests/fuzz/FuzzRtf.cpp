// Rich text stored in templates and data fields.
#include "engine/RtfText.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)ostrel::engine::rtfToPlainText(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
