// report_server_conf.ini as operators edit it by hand.
#include "host/IniFile.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto ini = ostrel::IniFile::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)ini.readString("Server", "ServAddr", "");
  return 0;
}
