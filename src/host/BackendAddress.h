// The backend address of report_server_conf.ini (ServAddr), checked once at start: a value that
// cannot be an address would otherwise fail every report with a generic error.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// Why `address` is not "[http:// or https://]host[:port]" (a host name, an IPv4 address or an
// [IPv6] address; a port from 1 to 65535; nothing else), naming ServAddr and the value; none
// when it is.
std::optional<std::string> backendAddressError(std::string_view address);

}  // namespace ostrel
