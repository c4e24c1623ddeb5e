// A request's target and form body as clients send them. The first line of the input is the
// target, the rest the POST body.
#include "server/RequestQuery.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto newline = input.find('\n');
  const std::string_view target = input.substr(0, newline);
  const std::string_view body = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
  (void)ostrel::server::parseGetTarget(target);
  (void)ostrel::server::parsePostBody(target, body);
  return 0;
}
