// Delayed runs end in a push event to their user, and their stored cursors come back through
// the delayed-results method; the push channel refuses strangers. Then the program itself: it
// tells the ports it chose, serves, and stops cleanly on SIGTERM.
#include "DemoFixture.h"
#include "Tokens.h"
#include "backend/TavrinServerMethod.h"
#include "platform/HttpClient.h"
#include "support/ChildProcess.h"

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

namespace ostrel::testing {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

TEST_F(DemoTest, FinishedRunIsPushedAndItsCursorsComeBack) {
  TSession session;
  session.address = address();
  session.token = userToken();
  Events events;
  auto client = listen(session, events);
  ASSERT_EQ(events.data("auth").at("status"), "OK");

  // As the report maker starts a delayed report: its parameters beside token and report id.
  const auto started = post("/report/runDelayed", {{"token", session.token}, {"report_id", 4}, {"YEAR", "2024"}});
  ASSERT_EQ(text(started, "SymbCode"), "OK") << text(started, "Message");
  ASSERT_TRUE(loop.runUntil([&] { return events.has("REPORT_READY"); }, kWait));
  const json::object& ready = events.data("REPORT_READY");
  EXPECT_EQ(ready.at("status"), "DONE");
  EXPECT_EQ(ready.at("run_id"), started.at("run_id"));
  EXPECT_EQ(ready.at("report_id"), "4");

  // The run's own token, as a report request for the delayed report carries it.
  TTavrinSession runSession = sessionWith("'" + text(started, "reportrun") + "'");
  TTavrinDelayedReportDataMethod results(&runSession, "4", 100000);
  results.QuerySync();
  ASSERT_EQ(results.ErrorCode, "OK") << results.ErrorMessage;
  const QueryParam* main = results.ParamsOut.GetParamByName("MAIN");
  ASSERT_NE(main, nullptr);
  TableRef table = main->GetDataTable();
  ASSERT_TRUE(table);
  EXPECT_EQ(table->recordCount(), 6 * 12);  // every category in every month of the year
  for (table->first(); !table->eof(); table->next()) {
    EXPECT_GE(table->fieldByName("MONTH").asInteger(), 1);
    EXPECT_GT(table->fieldByName("AMOUNT").asFloat(), 0);
  }

  // Another report's results are not this run's.
  TTavrinDelayedReportDataMethod other(&runSession, "2", 100000);
  other.QuerySync();
  EXPECT_EQ(other.ErrorCode, "QUERY_USER_ERROR");
}

TEST_F(DemoTest, PushChannelRefusesUnknownTokens) {
  TSession session;
  session.address = address();
  session.token = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  Events events;
  auto client = listen(session, events);
  EXPECT_EQ(events.data("auth").at("status"), "INVALID_TOKEN");
}

TEST(DemoTokens, ExpireUnlessUsedAndEndWithTheirUser) {
  auto now = std::chrono::steady_clock::time_point{};
  demo::TokenStore tokens(std::chrono::seconds(60), [&] { return now; });
  const std::string user = tokens.issueGuest("demo");
  ASSERT_TRUE(tokens.bindUser(user, "demo"));
  const std::string run = tokens.issueRun(user, 2, {});
  demo::TokenInfo info;

  now += 50s;
  EXPECT_EQ(tokens.find(run, info), demo::TokenState::Valid);  // use extends both
  now += 50s;
  EXPECT_EQ(tokens.find("'" + user + "'", info), demo::TokenState::Valid);
  EXPECT_EQ(info.kind, demo::TokenInfo::Kind::User);
  now += 61s;
  EXPECT_EQ(tokens.find(user, info), demo::TokenState::Expired);
  EXPECT_EQ(tokens.find(run, info), demo::TokenState::Expired);
  EXPECT_FALSE(tokens.bindUser(tokens.issueGuest("x") + "0", "demo"));

  // Anyone may register: unbound guest tokens end soon, whatever the lifetime of sessions.
  demo::TokenStore longLived(std::chrono::hours(8), [&] { return now; });
  const std::string guest = longLived.issueGuest("demo");
  now += 6min;
  EXPECT_EQ(longLived.find(guest, info), demo::TokenState::Expired);
  EXPECT_FALSE(longLived.bindUser(guest, "demo"));

  const std::string second = tokens.issueGuest("demo");
  ASSERT_TRUE(tokens.bindUser(second, "demo"));
  EXPECT_FALSE(tokens.bindUser(second, "demo"));  // bound once only
  const std::string secondRun = tokens.issueRun(second, 1, {});
  EXPECT_TRUE(tokens.drop(second));
  EXPECT_EQ(tokens.find(secondRun, info), demo::TokenState::Unknown);
}

TEST(DemoProgram, PrintsItsPortsServesAndStopsOnSigterm) {
  test::DataFolder folder("ostrel-demo-program");
  // Its log goes to the same pipe; the lines looked for are on standard output.
  test::ChildProcess program({OSTREL_DEMO_BACKEND_EXE, "--port", "0", "--push-port", "0", "--print-runs", "--data",
                              (folder.path() / "db").string()});
  const std::string listening = program.waitForLine("listening ", kWait);
  const std::string push = program.waitForLine("push ", kWait);
  EXPECT_TRUE(listening.starts_with("listening 127.0.0.1:")) << listening;
  EXPECT_TRUE(push.starts_with("push 127.0.0.1:")) << push;
  // A ready run of every sample report: "run ID TOKEN DELAYED NAME".
  std::vector<std::string> runs;
  for (int i = 1; i <= 5; ++i) runs.push_back(program.waitForLine("run " + std::to_string(i) + " ", kWait));
  EXPECT_TRUE(runs[0].starts_with("run 1 ")) << runs[0];
  EXPECT_TRUE(runs[3].starts_with("run 4 ")) << runs[3];
  EXPECT_EQ(runs[3].substr(6 + 64, 3), " 1 ") << runs[3];  // the delayed sample
  EXPECT_EQ(runs[0].substr(6 + 64, 3), " 0 ") << runs[0];

  HttpClient client;
  HttpRequest request;
  const std::string base = "127.0.0.1:" + listening.substr(20);
  request.url = base + "/template/1";
  HttpResult result = client.send(request);
  EXPECT_EQ(result.status, 200);
  EXPECT_NE(result.body.find("<TfrxReport"), std::string::npos);
  request.url = base + "/data-list/" + runs[0].substr(6, 64);
  result = client.send(request);
  EXPECT_EQ(result.status, 200);
  EXPECT_NE(result.body.find("\"MAIN\""), std::string::npos);

  program.signal(SIGTERM);
  EXPECT_EQ(program.wait(kWait), 0) << program.output();
}

}  // namespace
}  // namespace ostrel::testing
