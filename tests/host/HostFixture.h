// Shared set-up of the host tests: a settings folder with report_server_conf.ini and config.xml
// (port chosen by the system), a private data folder, and a fake backend serving report 15 for
// one token (parameter Period, query MAIN, the list-with-totals template).
#pragma once

#include "platform/HttpClient.h"
#include "support/DataFolder.h"
#include "support/FakeBackend.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace ostrel::test {

inline std::string readWhole(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::size_t countPrefixed(const std::vector<std::string>& lines, const std::string& prefix) {
  std::size_t n = 0;
  for (const std::string& line : lines) n += line.rfind(prefix, 0) == 0;
  return n;
}

inline bool contains(const std::vector<std::string>& lines, const std::string& line) {
  for (const std::string& l : lines)
    if (l == line) return true;
  return false;
}

class HostFiles {
 public:
  static constexpr const char* kToken = "tok-7c2d";
  // "март", percent-encoded as a client sends it.
  static constexpr const char* kMarch = "%D0%BC%D0%B0%D1%80%D1%82";

  HostFiles() {
    writeIni("[Tavrin]\nServAddr=" + backend.address() + "\n");
    writeServerConfig(0);
    serveReport();
  }

  const std::filesystem::path& dir() const { return folder.path(); }

  void writeIni(const std::string& text) { std::ofstream(dir() / "report_server_conf.ini", std::ios::binary) << text; }
  void removeIni() { std::filesystem::remove(dir() / "report_server_conf.ini"); }
  // `reports`, `http`: more elements inside <reports>, <http>; `server`: more inside <server>.
  void writeServerConfig(unsigned short port, const std::string& reports = "", const std::string& http = "",
                         const std::string& server = "") {
    std::ofstream(dir() / "config.xml", std::ios::binary)
        << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<config><server>"
        << "<http><bindaddress>127.0.0.1</bindaddress><port>" << port << "</port>" << http << "</http>"
        << "<reports><maxreports>4</maxreports>" << reports << "</reports>" << server
        << "</server></config>\n";
  }
  void removeServerConfig() { std::filesystem::remove(dir() / "config.xml"); }

  // Report 15 for `token`: one parameter, the query MAIN with two rows
  // named `first` and `second`, the template.
  void serveReport(const std::string& token = kToken, const std::string& first = "Альфа",
                   const std::string& second = "Бета") {
    const auto list = [](const std::string& columns, const std::string& rows) {
      return R"([{"value":{"columns":)" + columns + R"(,"list":)" + rows + "}}]";
    };
    Reply params = Reply::json(list(R"([["PARAM_NAME","VARCHAR2"],["PARAM_DESCR","VARCHAR2"],["DEFAULT_VALUE","VARCHAR2"]])",
                                    R"([["Period","Период","январь"]])"));
    backend.on("GET", "/in-params/" + token, params);
    backend.on("GET", "/data-list/" + token, Reply::json(list(R"([["NAME_REPORT","VARCHAR2"]])", R"([["MAIN"]])")));
    backend.on("GET", "/data/" + token + "/MAIN",
               Reply::json(R"({"result":[{"value":{"columns":[["NAME","VARCHAR2"],["AMOUNT","NUMBER"]],"list":[[")" +
                           first + R"(",10.5],[")" + second + R"(",20]]}}]})"));
    backend.on("GET", "/template/15",
               Reply::bytes(readWhole(std::filesystem::path(OSTREL_FIXTURES) / "templates" / "list-with-totals.fr3")));
  }

  static std::string reportQuery(const std::string& reportParam = "report", const std::string& token = kToken) {
    return reportParam + "=15&reportrun=" + token + "&Period=" + kMarch;
  }

  static HttpResult get(unsigned short port, const std::string& target) {
    HttpClient client;
    client.limits.inactivity = std::chrono::seconds(30);  // a server that never answers fails the test
    client.limits.maxBodyBytes = 0;  // whatever budget a test gave the server's backend calls
    HttpRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(port) + target;
    return client.send(request);
  }
  static HttpResult post(unsigned short port, const std::string& body) {
    HttpClient client;
    client.limits.inactivity = std::chrono::seconds(30);  // a server that never answers fails the test
    client.limits.maxBodyBytes = 0;
    HttpRequest request;
    request.method = "POST";
    request.url = "http://127.0.0.1:" + std::to_string(port) + "/";
    request.headers = {"Content-Type: application/x-www-form-urlencoded"};
    request.body = body;
    return client.send(request);
  }

  DataFolder folder{"ostrel-host"};  // also $XDG_DATA_HOME, for the template cache
  FakeBackend backend;
};

}  // namespace ostrel::test
