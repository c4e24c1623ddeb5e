#include "TaskFixture.h"

#include "support/FakePushService.h"
#include "tasks/UEventListener.h"
#include "tasks/ULoginTask.h"

#include <boost/json/parse.hpp>

namespace ostrel::testing {
namespace {

class LoginTaskTest : public TaskTest {
 protected:
  std::shared_ptr<TSession> templateFor(const std::string& login, const std::string& password) {
    return std::make_shared<TSession>(login, password, "crm", backend.address());
  }
};

TEST(PasswordHash, UpperCasesTheLoginOnly) {
  const std::string hash = passwordHash("Иванов", "Secret");
  EXPECT_EQ(hash, passwordHash("иВАНОВ", "Secret"));
  EXPECT_NE(hash, passwordHash("Иванов", "secret"));
  EXPECT_EQ(hash.size(), 32u);
  EXPECT_EQ(hash.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  // The bytes hashed are Windows-1251: "ADMIN" + "pw" is plain ASCII, MD5("ADMINpw").
  EXPECT_EQ(passwordHash("admin", "pw"), passwordHash("ADMIN", "pw"));
}

TEST_F(LoginTaskTest, RegistersThenAuthenticates) {
  reply("/authorize/register", R"({"SymbCode":"OK","token":"guest-1"})");
  reply("/authorize/auth", R"({"SymbCode":"OK"})");
  auto tmpl = templateFor("user", "pw");
  LoginListener listener;
  TSession* signedIn = nullptr;
  listener.OnLogin = [&](TSession& s) { signedIn = &s; };
  LoginTask task(tmpl.get(), &listener);
  EXPECT_EQ(tmpl->passwordEncoded, passwordHash("user", "pw"));
  SystemTaskManager::_startTaskSync(&task);
  ASSERT_EQ(signedIn, tmpl.get());
  EXPECT_EQ(tmpl->token, "guest-1");
  const auto requests = backend.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(boost::json::parse(requests[0].body), boost::json::parse(R"({"project":"crm"})"));
  EXPECT_EQ(boost::json::parse(requests[1].body),
            boost::json::parse(R"({"token":"guest-1","login":"user","passhash":")" + tmpl->passwordEncoded +
                               R"(","authtoken":1})"));
}

TEST_F(LoginTaskTest, ProjectNamesAreEscaped) {
  reply("/authorize/register", R"({"SymbCode":"QUERY_ERROR"})");
  auto tmpl = std::make_shared<TSession>("u", "p", "a\",\"x\":\"1", backend.address());
  LoginTask task(tmpl.get(), nullptr);
  SystemTaskManager::_startTaskSync(&task);
  const auto body = boost::json::parse(backend.requests().at(0).body).as_object();
  EXPECT_EQ(body.size(), 1u) << "a quote in the name cannot add members";
  EXPECT_EQ(body.at("project").as_string(), "a\",\"x\":\"1");
}

TEST_F(LoginTaskTest, Failures) {
  struct Case {
    std::string registerBody;
    int registerStatus;
    std::string authBody;
    LoginErrorReason reason;
    std::string message;
    std::size_t requests;
  } cases[] = {
      {R"({"SymbCode":"OK"})", 200, R"({"SymbCode":"INVALID_LOGIN_OR_PASSWORD","Message":"Неверный пароль"})",
       LoginErrorReason::INVALID_LOGIN_OR_PASSWORD, "Неверный пароль", 2},
      {R"({"SymbCode":"QUERY_ERROR","Message":"нет проекта"})", 200, "", LoginErrorReason::GENERIC_ERROR, "нет проекта", 1},
      {"", 503, "", LoginErrorReason::CONNECTION_ERROR, "Пробема с подключением, код 503", 1},
      {"garbage", 200, "", LoginErrorReason::GENERIC_ERROR, "Неизвестная ошибка", 1},
  };
  for (const auto& c : cases) {
    backend.clearRequests();
    reply("/authorize/register", c.registerBody, c.registerStatus);
    reply("/authorize/auth", c.authBody);
    auto tmpl = templateFor("u", "p");
    LoginListener listener;
    std::optional<std::pair<LoginErrorReason, std::string>> error;
    listener.OnLoginError = [&](LoginErrorReason r, const std::string& m) { error.emplace(r, m); };
    LoginTask task(tmpl.get(), &listener);
    SystemTaskManager::_startTaskSync(&task);
    ASSERT_TRUE(error) << c.registerBody;
    EXPECT_EQ(error->first, c.reason) << c.registerBody;
    EXPECT_EQ(error->second, c.message) << c.registerBody;
    EXPECT_EQ(backend.requestCount(), c.requests) << "a failed registration sends no authentication";
    if (c.requests == 2) {
      EXPECT_EQ(boost::json::parse(backend.requests()[1].body).at("token").as_string(), "") << "no token: empty";
    }
  }
}

TEST_F(LoginTaskTest, ManagerSignsInInTheBackgroundAndGivesTasksItsSession) {
  reply("/authorize/register", R"({"SymbCode":"OK","token":"guest-2"})");
  reply("/authorize/auth", R"({"SymbCode":"OK"})");
  auto tmpl = templateFor("user", "pw");
  LoginListener caller;
  std::vector<std::string> heard;
  caller.OnTaskStart = [&] { heard.push_back(MainThread::isMainThread() ? "start@main" : "start@worker"); };
  caller.OnTaskFinished = [&] { heard.push_back("finish"); };
  caller.OnLogin = [&](TSession& s) { heard.push_back("login " + s.token); };
  SystemTaskManager::Login(tmpl, &caller);
  ASSERT_TRUE(loop.runUntil([&] { return heard.size() == 3; }, std::chrono::seconds(10)));
  EXPECT_EQ(heard, (std::vector<std::string>{"start@main", "finish", "login guest-2"}));
  EXPECT_EQ(SystemTaskManager::GetSession(), tmpl.get());

  // Every task now runs with the signed-in session.
  reply("/authorize/unregister", R"({"SymbCode":"OK"})");
  SystemTaskManager::UnLogin();
  EXPECT_EQ(boost::json::parse(backend.requests().back().body), boost::json::parse(R"({"token":"guest-2"})"));
}

TEST_F(LoginTaskTest, SignedInSessionOpensThePushChannel) {
  test::FakePushService push;
  SystemTaskManager::setPushPort(push.port());
  SystemTaskManager::StartWebSocket(push.port());  // before any sign-in: nothing happens
  EXPECT_EQ(push.connectionCount(), 0u);

  reply("/authorize/register", R"({"SymbCode":"OK","token":"guest-9"})");
  reply("/authorize/auth", R"({"SymbCode":"OK"})");
  auto tmpl = std::make_shared<TSession>("user", "pw", "crm", "http://" + backend.address());
  SystemTaskManager::LoginSync(tmpl, nullptr);
  ASSERT_EQ(SystemTaskManager::GetSession(), tmpl.get());

  TEventListener listener;
  std::vector<std::string> messages;
  listener.OnMessage = [&](const std::string& type, const std::string& msg) { messages.push_back(type + " " + msg); };
  SystemTaskManager::AddSocketListener("report-panel", "REPORT_READY", &listener);
  SystemTaskManager::StartWebSocket(0);
  ASSERT_TRUE(loop.runUntil(
      [&] {
        const auto c = push.connections();
        return !c.empty() && !c[0].frames.empty();
      },
      std::chrono::seconds(10)));
  EXPECT_EQ(push.connections()[0].frames[0], R"({"type":"auth","token":"guest-9"})");

  push.sendToAll(R"({"type":"REPORT_READY","data":{"report_id":17}})");
  ASSERT_TRUE(loop.runUntil([&] { return !messages.empty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(messages[0], R"(REPORT_READY {"type":"REPORT_READY","data":{"report_id":17}})");
  SystemTaskManager::Shutdown();
  SystemTaskManager::setPushPort(SystemTaskManager::kPushPort);
}

}  // namespace
}  // namespace ostrel::testing
