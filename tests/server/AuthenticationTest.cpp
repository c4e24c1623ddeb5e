#include "server/Authentication.h"
#include "server/ServerFixture.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace ostrel::server::test {
namespace {

std::string basic(const std::string& credentials) {
  std::string out(4 * ((credentials.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(credentials.data()),
                                static_cast<int>(credentials.size()));
  out.resize(static_cast<std::size_t>(n));
  return "Basic " + out;
}

class AuthenticationTest : public ::testing::Test, public ServerFixture {
 protected:
  HttpResult getWith(const std::string& target, const std::string& authorization) {
    HttpClient client;
    HttpRequest request;
    request.url = url(target);
    if (!authorization.empty()) request.headers = {"Authorization: " + authorization};
    return client.send(request);
  }
  void writeUsers(const std::string& text) { std::ofstream(dir.path() / "users.txt", std::ios::binary) << text; }
};

TEST_F(AuthenticationTest, TheUserComesFromBasicCredentialsAndOthersAreChallenged) {
  writeUsers("# login:group:salt:digest\n\nivan:buh:s1:" + passwordDigest("s1", "пароль:1") + "\r\nolga::s2:" +
             passwordDigest("s2", "x") + "\n");
  start({.extraServer = "<auth><users>users.txt</users><realm>Отчёты</realm></auth>"});
  ASSERT_TRUE(server->Active());

  struct Case {
    std::string name, authorization;
    int status;
    std::string body;  // part of the answer, for 200
  };
  const std::vector<Case> cases = {
      {"no credentials", "", 401, ""},
      {"right password, a colon inside", basic("ivan:пароль:1"), 200, "hi|ivan|buh|end"},
      {"scheme in any case", "bAsIc " + basic("olga:x").substr(6), 200, "hi|olga||end"},
      {"wrong password", basic("ivan:пароль"), 401, ""},
      {"unknown user", basic("petr:x"), 401, ""},
      {"another scheme", "Bearer " + basic("ivan:пароль:1").substr(6), 401, ""},
      {"not base64", "Basic !!!!", 401, ""},
      {"no colon", basic("ivan"), 401, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpResult r = getWith("/?report=vars&Greeting=hi", c.authorization);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 401) {
      EXPECT_EQ(r.header("WWW-Authenticate"), "Basic realm=\"Отчёты\", charset=\"UTF-8\"");
    } else {
      EXPECT_NE(r.body.find(c.body), std::string::npos) << r.body.substr(0, 300);
    }
  }
  EXPECT_EQ(getWith("/?getvariable=SERVER_NAME", "").status, 401);  // the whole server is closed
}

TEST_F(AuthenticationTest, AUsersFileThatCannotBeReadLeavesTheServerUnconfigured) {
  for (const std::string& text : {std::string("ivan:buh:s1:not-a-digest\n"), std::string()}) {
    SCOPED_TRACE(text);
    if (text.empty())
      std::filesystem::remove(dir.path() / "users.txt");
    else
      writeUsers(text);
    start({.extraServer = "<auth><users>users.txt</users></auth>"});
    EXPECT_FALSE(server->configured());
    EXPECT_FALSE(server->Active());
  }
}

}  // namespace
}  // namespace ostrel::server::test
