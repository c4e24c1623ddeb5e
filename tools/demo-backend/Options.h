// The command line of ostrel-demo-backend.
#pragma once

#include "Backend.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace ostrel::demo {

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

extern const char* const kUsage;

struct Flags {
  bool help = false;
  bool printRuns = false;
};
// Options from the arguments after the program name; throws UsageError for anything it does
// not understand.
Options parseOptions(const std::vector<std::string>& args, Flags& flags);

}  // namespace ostrel::demo
