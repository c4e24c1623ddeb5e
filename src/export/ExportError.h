// An export refused by one of its limits: its text says why and what to ask for instead, and is
// meant for the client.
#pragma once

#include <stdexcept>

namespace ostrel::exports {

class ExportLimitError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace ostrel::exports
