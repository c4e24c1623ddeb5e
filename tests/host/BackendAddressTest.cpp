#include "host/BackendAddress.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(BackendAddress, OnlyAHostWithAnOptionalPortPasses) {
  struct Case {
    const char* address;
    bool valid;
  };
  const Case cases[] = {
      {"localhost:8080", true},
      {"backend.example.com", true},
      {"127.0.0.1:1", true},
      {"[::1]:65535", true},
      {"https://backend.example.com:8443", true},
      {"http://backend_1.local", true},
      {"backend.example.com:8080   ; host:port of the backend", false},  // a comment kept in the value
      {"backend:8080 ", false},
      {"backend:0", false},
      {"backend:65536", false},
      {"backend:", false},
      {"backend:port", false},
      {"backend:8080/api", false},
      {"user@backend:8080", false},
      {"ftp://backend", false},
      {"back;end", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    const auto error = backendAddressError(c.address);
    EXPECT_EQ(!error.has_value(), c.valid);
    if (error) {
      EXPECT_EQ(error->rfind("ServAddr \"" + std::string(c.address) + "\" in report_server_conf.ini", 0), 0u);
    }
  }
}

}  // namespace
}  // namespace ostrel
