// The files an operator writes: config.xml and the users file. The first byte chooses which one
// the rest of the input is.
#include "export/TempFile.h"
#include "server/Authentication.h"
#include "server/ServerConfig.h"

#include <cstdint>
#include <fstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const ostrel::exports::TempFile file(".conf");
  {
    std::ofstream out(file.path(), std::ios::binary);
    out.write(reinterpret_cast<const char*>(data) + 1, static_cast<std::streamsize>(size - 1));
  }
  if (data[0] % 2 == 0) {
    (void)ostrel::server::loadServerConfig(file.path());
  } else {
    std::string error;
    if (const auto accounts = ostrel::server::Accounts::load(file.path(), error))
      (void)accounts->check("Basic dXNlcjpwYXNz");
  }
  return 0;
}
