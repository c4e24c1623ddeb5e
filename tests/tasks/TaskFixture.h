// Shared set-up of the task tests: a fake backend, a session pointing at it, an empty log, a
// main-thread loop on the test thread and a signed-out task manager.
#pragma once

#include "backend/USession.h"
#include "log/SecretMask.h"
#include "log/syslog.h"
#include "platform/MainThread.h"
#include "support/DataFolder.h"
#include "support/FakeBackend.h"
#include "tasks/USystemTaskManager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace ostrel::testing {

class TaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetLogBuffer();
    clearSecrets();
    session.address = backend.address();
    session.token = "tok-77";
    loop.install();
    SystemTaskManager::Shutdown();
    SystemTaskManager::setFormsEnabledHook(nullptr);
  }

  void TearDown() override {
    SystemTaskManager::Shutdown();
    SystemTaskManager::setFormsEnabledHook(nullptr);
    loop.runPending();
    MainThread::uninstall();
  }

  void reply(const std::string& path, const std::string& body, int status = 200) {
    backend.on("POST", path, test::Reply::json(body, status));
  }

  test::DataFolder data{"ostrel-tasks"};  // before everything that may write below it
  const std::filesystem::path& root = data.path();
  test::FakeBackend backend;
  TSession session;
  EventLoop loop;
};

}  // namespace ostrel::testing
