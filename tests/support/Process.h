// Runs a shell command for a test and returns what it printed on standard output.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace ostrel::test {

inline std::string runCommand(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return out;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, pipe.get())) out.append(buf, n);
  return out;
}

}  // namespace ostrel::test
