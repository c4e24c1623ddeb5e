// The demo backend in-process on OS-chosen ports over a database in a private temporary folder,
// and the program's own client classes pointed at it: what the report server will meet.
#pragma once

#include "Backend.h"
#include "backend/HttpQueryMethod.h"
#include "backend/USession.h"
#include "backend/UTavrinSession.h"
#include "platform/MainThread.h"
#include "support/DataFolder.h"
#include "tasks/UEventListener.h"
#include "tasks/ULoginTask.h"
#include "tasks/USystemTaskManager.h"
#include "tasks/UWebSocketClient.h"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

namespace ostrel::testing {

inline const std::string kPassword = "Пароль-7";  // not the default: the setting must be used
inline constexpr std::chrono::seconds kWait{20};     // generous: only a failing test waits this long

// Every push event the client hands on, by type.
struct Events {
  std::multimap<std::string, boost::json::object> byType;
  TEventListener listener;

  Events() {
    listener.OnMessage = [this](const std::string& type, const std::string& msg) {
      byType.emplace(type, boost::json::parse(msg).as_object());
    };
  }
  bool has(const std::string& type) const { return byType.contains(type); }
  const boost::json::object& data(const std::string& type) const {
    return byType.find(type)->second.at("data").as_object();
  }
};

class DemoTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = std::make_unique<test::DataFolder>("ostrel-demo");
    demo::Options options;
    options.dataDir = folder_->path() / "db";
    options.port = 0;
    options.pushPort = 0;
    options.threads = 2;
    options.settings.password = kPassword;
    backend_ = std::make_unique<demo::DemoBackend>(options);
  }
  static void TearDownTestSuite() {
    backend_.reset();
    folder_.reset();
  }

  void SetUp() override {
    loop.install();
    SystemTaskManager::Shutdown();
  }
  void TearDown() override {
    SystemTaskManager::Shutdown();
    loop.runPending();
    MainThread::uninstall();
  }

  static demo::DemoBackend& backend() { return *backend_; }
  static std::string address() { return backend_->address(); }

  struct Login {
    bool ok = false;
    LoginErrorReason reason = LoginErrorReason::INVALID_CONFIG;
    std::string message;
    std::string token;
  };
  // Signs in with the program's login task, run on this thread.
  static Login signIn(const std::string& login, const std::string& password) {
    TSession session("", "", "demo", address());
    session.login = login;
    session.passwordEncoded = password;
    LoginListener listener;
    Login result;
    listener.OnLogin = [&](TSession& s) {
      result.ok = true;
      result.token = s.token;
    };
    listener.OnLoginError = [&](LoginErrorReason reason, const std::string& message) {
      result.reason = reason;
      result.message = message;
    };
    LoginTask task(&session, &listener);
    task.Execute();
    task.PostExecute();
    return result;
  }
  static std::string userToken() {
    const Login login = signIn("demo", kPassword);
    EXPECT_TRUE(login.ok) << login.message;
    return login.token;
  }

  // A POST through the program's request method; the reply body as JSON.
  static boost::json::object post(const std::string& path, const boost::json::object& body) {
    TSysHttpQueryMethod http;
    http.QuerySync(body, address() + path);
    EXPECT_EQ(http.httpcode, 200) << http.strResult;
    return boost::json::parse(http.strResult).as_object();
  }
  static std::string text(const boost::json::object& o, const char* name) {
    const auto* v = o.if_contains(name);
    return v && v->is_string() ? std::string(v->as_string()) : std::string();
  }

  // A report run token, as a report request carries it.
  static std::string prepare(const std::string& token, int reportId, boost::json::object params = {}) {
    const auto reply = post("/report/prepare", {{"token", token}, {"report_id", reportId}, {"params", params}});
    EXPECT_EQ(text(reply, "SymbCode"), "OK") << text(reply, "Message");
    return text(reply, "reportrun");
  }

  static TTavrinSession sessionWith(const std::string& token) {
    TTavrinSession s;
    s.address = address();
    s.token = token;
    return s;
  }

  // A push-event client of the session, once the service has answered its authentication.
  std::unique_ptr<TWebSocketClient> listen(TSession& session, Events& events) {
    auto client = std::make_unique<TWebSocketClient>(&session, backend_->pushPort());
    client->AddListener("test", "auth", &events.listener);
    client->AddListener("test", "REPORT_READY", &events.listener);
    client->Start();
    EXPECT_TRUE(loop.runUntil([&] { return events.has("auth"); }, kWait));
    return client;
  }

  EventLoop loop;

 private:
  inline static std::unique_ptr<test::DataFolder> folder_;
  inline static std::unique_ptr<demo::DemoBackend> backend_;
};

}  // namespace ostrel::testing
