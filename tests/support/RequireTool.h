// Tests that need a program of the machine (Chromium, LibreOffice, poppler's tools) start with
// OSTREL_REQUIRE_TOOL("name"). When it is missing, the test is skipped on a developer's machine
// but fails under CI (CI=true), where a skip would hide that the tool has gone.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/Process.h"

namespace ostrel::test {

inline bool underCi() {
  const char* value = std::getenv("CI");
  const std::string ci = value ? value : "";
  return ci == "true" || ci == "1";
}

inline bool toolInstalled(const std::string& name) { return !runCommand("command -v '" + name + "'").empty(); }

}  // namespace ostrel::test

#define OSTREL_REQUIRE_TOOL(name)                                                \
  if (!::ostrel::test::toolInstalled(name)) {                                    \
    if (::ostrel::test::underCi()) FAIL() << (name) << " is not installed (CI)"; \
    GTEST_SKIP() << (name) << " is not installed";                               \
  }
