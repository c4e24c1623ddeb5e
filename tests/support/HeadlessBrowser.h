// Headless Chromium driven over its DevTools protocol, for pages that live: a test opens a page,
// then waits until a script condition holds in it (polled inside the page, bounded) while the
// test acts on the server in between. For a page's final state alone, --dump-dom is simpler.
#pragma once

#include "support/ChildProcess.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace ostrel::test {

class HeadlessBrowser {
 public:
  // Starts Chromium with a new profile in `profile` (a folder of the test's); throws when it does
  // not offer its DevTools endpoint within `timeout`.
  HeadlessBrowser(const std::filesystem::path& profile, std::chrono::milliseconds timeout);
  ~HeadlessBrowser();  // closes the browser
  HeadlessBrowser(const HeadlessBrowser&) = delete;
  HeadlessBrowser& operator=(const HeadlessBrowser&) = delete;

  // Opens `url` in a new tab, which later calls work in.
  void open(const std::string& url, std::chrono::milliseconds timeout);
  // Evaluates `expression` in the tab (awaiting it when it is a promise); its value as JSON
  // text. Throws on a script exception or when no answer comes within `timeout`.
  std::string evaluate(const std::string& expression, std::chrono::milliseconds timeout);
  // Waits until the expression `condition` is truthy in the tab, checking it every 50 ms inside
  // the page (also across a navigation); false when it still is not after `timeout`.
  bool waitFor(const std::string& condition, std::chrono::milliseconds timeout);

 private:
  struct Connection;
  std::unique_ptr<ChildProcess> process_;
  std::unique_ptr<Connection> connection_;
  std::string session_;  // of the open tab
};

}  // namespace ostrel::test
