// The demo backend and ostrel-server as separate processes on loopback, in a private folder, and
// a client that signs in to the backend and asks the server for reports as a browser would.
#pragma once

#include "platform/HttpClient.h"
#include "support/ChildProcess.h"
#include "support/DataFolder.h"
#include "support/Process.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

namespace ostrel::e2e {

namespace fs = std::filesystem;

inline const std::string kPassword = "e2e-пароль";

inline unsigned short freePort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

inline std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The longest silence of a server before a request fails: only a failing test waits this long.
inline constexpr std::chrono::seconds kHttpWait{120};

// One demo backend and one report server, started in the constructor and stopped (SIGTERM) in
// the destructor.
class Deployment {
 public:
  // `print`: a <print> element in place of the shipped one (printing off).
  explicit Deployment(const std::string& print = {}) : folder_("ostrel-e2e") {
    backend = std::make_unique<test::ChildProcess>(std::vector<std::string>{
        OSTREL_DEMO_BACKEND, "--port", "0", "--push-port", "0", "--data", (root() / "db").string(), "--password",
        kPassword, "--threads", "2"});
    const std::string listening = backend->waitForLine("listening ");
    backendAddress = listening.substr(listening.find(' ') + 1);
    const std::string push = backend->waitForLine("push ");
    pushPort = static_cast<unsigned short>(std::stoi(push.substr(push.rfind(':') + 1)));

    const fs::path config = root() / "config";
    fs::create_directories(config);
    std::ofstream(config / "report_server_conf.ini") << "; written by the end-to-end test\n[Tavrin]\nServAddr = "
                                                    << backendAddress << "\n";
    serverPort = freePort();
    std::string xml = std::regex_replace(slurp(fs::path(OSTREL_SOURCE_DIR) / "config" / "config.xml"),
                                         std::regex("<port>[0-9]+</port>"),
                                         "<port>" + std::to_string(serverPort) + "</port>");
    if (!print.empty()) xml = std::regex_replace(xml, std::regex("<print>[\\s\\S]*</print>"), print);
    std::ofstream(config / "config.xml") << xml;
    server = std::make_unique<test::ChildProcess>(
        std::vector<std::string>{OSTREL_SERVER, "--config-dir", config.string()},
        std::map<std::string, std::string>{{"XDG_DATA_HOME", (root() / "data").string()}});
    server->waitForLine("Server Started!");
  }
  ~Deployment() {
    server->signal(SIGTERM);
    if (server->wait() < 0) ADD_FAILURE() << "ostrel-server did not stop on SIGTERM";
    backend->signal(SIGTERM);
    if (backend->wait() < 0) ADD_FAILURE() << "the demo backend did not stop on SIGTERM";
  }

  const fs::path& root() const { return folder_.path(); }
  std::string serverUrl(const std::string& query) const {
    return "http://127.0.0.1:" + std::to_string(serverPort) + "/?" + query;
  }

  // A POST to the backend; its JSON answer.
  boost::json::object post(const std::string& path, const boost::json::object& body) const {
    HttpClient http;
    http.limits.inactivity = kHttpWait;
    HttpRequest request;
    request.method = "POST";
    request.url = "http://" + backendAddress + path;
    request.headers = {"Content-Type: application/json"};
    request.body = boost::json::serialize(body);
    const HttpResult result = http.send(request);
    EXPECT_TRUE(result.completed()) << result.errorText;
    return boost::json::parse(result.body).as_object();
  }
  // Signs in as the demo user; the user token.
  std::string signIn() const;
  // A report-run token for a report with its default parameters.
  std::string prepare(const std::string& userToken, int reportId) const {
    const auto reply = post("/report/prepare", {{"token", userToken}, {"report_id", reportId}});
    return std::string(reply.at("reportrun").as_string());
  }
  // What a database query prints, through the sqlite3 program.
  std::string sql(const std::string& query) const {
    std::string out = test::runCommand("sqlite3 '" + (root() / "db" / "demo.sqlite").string() + "' \"" + query + "\"");
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }

  std::unique_ptr<test::ChildProcess> backend;
  std::unique_ptr<test::ChildProcess> server;
  std::string backendAddress;
  unsigned short pushPort = 0;
  unsigned short serverPort = 0;

 private:
  test::DataFolder folder_;
};

inline HttpResult get(const std::string& url) {
  HttpClient http;
  http.limits.inactivity = kHttpWait;
  HttpRequest request;
  request.url = url;
  return http.send(request);
}

// A PDF's text as pdftotext lays it out.
inline std::string pdfText(const std::string& pdf, const fs::path& folder, const std::string& name) {
  const fs::path file = folder / (name + ".pdf");
  std::ofstream(file, std::ios::binary) << pdf;
  return test::runCommand("pdftotext -layout '" + file.string() + "' -");
}

// An amount as the templates print it with '#,##0.00': groups of three digits apart.
inline std::string money(const std::string& plain) {
  const std::size_t dot = plain.find('.');
  std::string whole = plain.substr(0, dot), grouped;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (i > 0 && (whole.size() - i) % 3 == 0) grouped += ' ';
    grouped += whole[i];
  }
  return grouped + plain.substr(dot);
}

}  // namespace ostrel::e2e
