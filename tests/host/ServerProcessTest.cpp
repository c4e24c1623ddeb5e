// ostrel-server as a process: start-up cases, a report served, a clean stop on a signal.
#include "host/ReportHost.h"
#include "support/ChildProcess.h"
#include "support/Process.h"

#include "HostFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <sstream>

namespace ostrel::test {
namespace {

class ServerProcessTest : public ::testing::Test, protected HostFiles {
 protected:
  std::unique_ptr<ChildProcess> run() {
    return std::make_unique<ChildProcess>(std::vector<std::string>{OSTREL_SERVER_EXE, "--config-dir", dir().string()});
  }
  static std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

TEST_F(ServerProcessTest, MissingIniFileEndsItWithTheMessageOnStandardError) {
  removeIni();
  const std::string command = std::string("'") + OSTREL_SERVER_EXE + "' --config-dir '" + dir().string() + "'";
  // Standard error alone, then the exit code.
  EXPECT_EQ(runCommand(command + " 2>&1 >/dev/null; echo \"exit $?\""), kMissingConfigMessage + "\nexit 1\n");
  EXPECT_EQ(runCommand(command + " 2>/dev/null"), "");
}

TEST_F(ServerProcessTest, ServesReportsAndStopsCleanlyOnASignal) {
  for (int sig : {SIGTERM, SIGINT}) {
    const std::string name = sig == SIGTERM ? "SIGTERM" : "SIGINT";
    SCOPED_TRACE(name);
    auto server = run();
    const std::string listening = server->waitForLine("Listening on port ");
    const auto port = static_cast<unsigned short>(std::stoi(listening.substr(listening.rfind(' ') + 1)));
    const HttpResult answer = get(port, "/report?" + reportQuery());
    EXPECT_EQ(answer.status, 200);
    EXPECT_NE(answer.body.find("Заказы за март"), std::string::npos);

    server->signal(sig);
    EXPECT_EQ(server->wait(), 0) << server->output();
    // The diagnostic log reached its daily file at the stop, far short of a full batch.
    std::string diagnostic;
    std::error_code ec;
    for (const auto& file : std::filesystem::directory_iterator(dir() / "Tavrin7" / "log", ec))
      diagnostic += readWhole(file.path());
    EXPECT_NE(diagnostic.find("HTTP QUERY DONE"), std::string::npos);
    EXPECT_EQ(diagnostic.find(kToken), std::string::npos);
    const std::vector<std::string> lines = linesOf(server->output());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), kServerStarted);
    EXPECT_EQ(countPrefixed(lines, "HttpRequest: "), 1u);
    EXPECT_TRUE(contains(lines, "Variable  Period = 'март'"));
    for (const std::string& line : lines) EXPECT_EQ(line.find(kToken), std::string::npos) << line;
    // In this order, after the request (a sanitizer build may print its report below them).
    const auto at = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
    const auto stopping = at("Stopping on " + name);
    const auto stopped = at("Server Stopped");
    EXPECT_LT(at("Variable  Period = 'март'"), stopping);
    EXPECT_EQ(stopped, stopping + 1);
    EXPECT_LT(stopped, static_cast<std::ptrdiff_t>(lines.size()));
  }
}

TEST_F(ServerProcessTest, AnUnusableBackendAddressEndsItNamingServAddr) {
  // The README once showed a comment after the value; it stays in the value.
  writeIni("[Tavrin]\nServAddr = backend.example.com:8080   ; host:port of the backend\n");
  auto server = run();
  EXPECT_EQ(server->wait(), 1);
  EXPECT_NE(server->output().find("ServAddr \"backend.example.com:8080   ; host:port of the backend\""),
            std::string::npos)
      << server->output();
  EXPECT_EQ(server->output().find("Listening on port"), std::string::npos);
}

TEST_F(ServerProcessTest, WithoutServerSettingsItStaysUpInactive) {
  removeServerConfig();
  auto server = run();
  server->waitForLine(kServerOpenError);
  server->signal(SIGTERM);
  EXPECT_EQ(server->wait(), 0);
  EXPECT_EQ(linesOf(server->output()),
            (std::vector<std::string>{kServerOpenError, "Settings file " + (dir() / "config.xml").string() + " cannot be read",
                                      "Stopping on SIGTERM", "Server Stopped"}));
}

TEST_F(ServerProcessTest, RefusesBadArguments) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"--port", "1"}, "unknown argument '--port'"},
      {{"--config-dir"}, "--config-dir needs a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> argv{OSTREL_SERVER_EXE};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ChildProcess server(argv);
    EXPECT_EQ(server.wait(), 2);
    EXPECT_NE(server.output().find(c.message), std::string::npos) << server.output();
  }
}

}  // namespace
}  // namespace ostrel::test
