#include "host/BackendAddress.h"

#include <boost/url/authority_view.hpp>

#include <algorithm>

namespace ostrel {

namespace {

// Registered names may hold more (sub-delimiters, percent escapes) than a resolvable host does.
bool plainHostName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
  });
}

bool valid(std::string_view address) {
  for (std::string_view scheme : {"http://", "https://"})
    if (address.starts_with(scheme)) address.remove_prefix(scheme.size());
  const auto authority = boost::urls::parse_authority(address);
  if (!authority || authority->has_userinfo()) return false;
  if (authority->has_port() && (authority->port().empty() || authority->port_number() == 0)) return false;
  switch (authority->host_type()) {
    case boost::urls::host_type::ipv4:
    case boost::urls::host_type::ipv6:
      return true;
    case boost::urls::host_type::name:
      return plainHostName(authority->encoded_host());
    default:
      return false;
  }
}

}  // namespace

std::optional<std::string> backendAddressError(std::string_view address) {
  if (valid(address)) return std::nullopt;
  return "ServAddr \"" + std::string(address) +
         "\" in report_server_conf.ini is not a backend address: a host name or IP address with an optional port "
         "(1-65535), nothing else (a comment must stand on a line of its own)";
}

}  // namespace ostrel
