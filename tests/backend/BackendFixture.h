// Shared set-up of the backend client tests: a fake backend, a session pointing at it, an empty
// process log, no secrets, and a private data folder.
#pragma once

#include "backend/UTavrinSession.h"
#include "log/SecretMask.h"
#include "log/syslog.h"
#include "platform/MainThread.h"
#include "support/DataFolder.h"
#include "support/FakeBackend.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace ostrel::testing {

class BackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetLogBuffer();
    clearSecrets();
    session.address = backend.address();
    session.token = "tok-3f9a";
    loop.install();
  }

  void TearDown() override {
    MainThread::uninstall();
    resetLogBuffer();
  }

  // The log entries since the test began (an entry may hold CR LF of its own).
  std::string log() const { return logBufferSnapshot(); }

  // True when `entries` appear in the log in this order, each as a whole entry.
  ::testing::AssertionResult logHasInOrder(const std::vector<std::string>& entries) const {
    const std::string text = "\r\n" + log();
    std::size_t from = 0;
    for (const auto& e : entries) {
      const auto at = text.find("\r\n" + e + "\r\n", from);
      if (at == std::string::npos) return ::testing::AssertionFailure() << "missing entry [" << e << "] in:\n" << log();
      from = at + e.size() + 2;
    }
    return ::testing::AssertionSuccess();
  }

  test::DataFolder data{"ostrel-backend"};  // before everything that may write below it
  const std::filesystem::path& root = data.path();
  test::FakeBackend backend;
  TTavrinSession session;
  EventLoop loop;
};

// A port on 127.0.0.1 where nothing listens.
unsigned short closedPort();

}  // namespace ostrel::testing
