// Shared set-up of the report production tests: a fake backend serving one report (parameters,
// query list, query data, template, images), a session pointing at it, a private data folder,
// a main-thread loop and a maker whose log lines are collected.
#pragma once

#include "backend/UTavrinSession.h"
#include "engine/Report.h"
#include "log/SecretMask.h"
#include "log/syslog.h"
#include "platform/MainThread.h"
#include "reports/ReportMaker.h"
#include "support/DataFolder.h"
#include "support/FakeBackend.h"
#include "tasks/USystemTaskManager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace ostrel::testing {

inline std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::string resultSet(const std::string& columns, const std::string& list) {
  return R"({"columns":)" + columns + R"(,"list":)" + list + "}";
}
// A parameter-description or query-list answer.
inline std::string listAnswer(const std::string& columns, const std::string& list) {
  return R"([{"value":)" + resultSet(columns, list) + "}]";
}
// A report-data answer.
inline std::string dataAnswer(const std::string& columns, const std::string& list) {
  return R"({"result":[{"value":)" + resultSet(columns, list) + "}]}";
}

class ReportTest : public ::testing::Test {
 protected:
  static constexpr const char* kToken = "tok-5e1a";

  void SetUp() override {
    resetLogBuffer();
    clearSecrets();
    loop.install();
    SystemTaskManager::Shutdown();
    session.address = backend.address();
    maker.SetSession(&session);
    maker.onDebugLog = [this](const void*, const std::string& text) {
      std::lock_guard lock(linesMutex);
      lines.push_back(text);
    };
    maker.onErrorMsg = [this](const void*, const std::string& text) { userTexts.push_back(text); };
    serveReport();
  }
  void TearDown() override {
    SystemTaskManager::Shutdown();
    loop.runPending();
    MainThread::uninstall();
  }

  // Report 15: parameter Period (default "январь"), queries MAIN and IMAGE_LIST, one image.
  void serveReport() {
    const std::string token = kToken;
    backend.on("GET", "/in-params/" + token,
               test::Reply::json(listAnswer(R"([["PARAM_NAME","VARCHAR2"],["PARAM_DESCR","VARCHAR2"],["DEFAULT_VALUE","VARCHAR2"]])",
                                            R"([["Period","Период","январь"]])")));
    queries(R"([["MAIN"],["IMAGE_LIST"]])");
    backend.on("GET", "/data/" + token + "/MAIN",
               test::Reply::json(dataAnswer(R"([["NAME","VARCHAR2"],["AMOUNT","NUMBER"]])",
                                            R"([["Альфа",10.5],["Бета",20]])")));
    backend.on("GET", "/data/" + token + "/IMAGE_LIST",
               test::Reply::json(dataAnswer(R"([["FILE_ID","NUMBER"],["FILE_NAME","VARCHAR2"]])",
                                            R"([[12,"logo.png"]])")));
    // The image address carries the token with the quotes the server delivered it in.
    backend.on("GET", "/files/get/%27" + token + "%27/12", test::Reply::bytes("PNG-BYTES", 200, "image/png"));
    backend.on("GET", "/template/15",
               test::Reply::bytes(readFile(std::filesystem::path(OSTREL_FIXTURES) / "templates" / "list-with-totals.fr3")));
  }
  void queries(const std::string& list) {
    backend.on("GET", std::string("/data-list/") + kToken, test::Reply::json(listAnswer(R"([["NAME_REPORT","VARCHAR2"]])", list)));
  }

  static RequestVariables vars(std::vector<std::pair<std::string, std::string>> pairs) {
    RequestVariables result;
    for (auto& [name, value] : pairs) result.push_back(engine::Variable{name, value, true});
    return result;
  }
  RequestVariables requestVars() const { return vars({{"reportrun", std::string("'") + kToken + "'"}, {"Period", "'март'"}}); }

  // One whole request as the server runs it.
  void request(const std::string& reportName, const RequestVariables& variables) {
    maker.ReportServGetVariables(report, reportName, variables, "web");
    maker.ReportServGetReport(reportName, report, "web");
  }

  std::size_t requestsTo(const std::string& prefix) const {
    std::size_t n = 0;
    for (const auto& r : backend.requests())
      if (r.target.rfind(prefix, 0) == 0) ++n;
    return n;
  }
  bool logged(const std::string& line) const {
    std::lock_guard lock(linesMutex);
    for (const auto& l : lines)
      if (l == line) return true;
    return false;
  }
  std::filesystem::path templateCache() const { return data.path() / "Tavrin7" / "reports"; }

  test::DataFolder data{"ostrel-reports"};  // before everything that may write below it
  test::FakeBackend backend;
  EventLoop loop;
  TTavrinSession session;
  TReportMaker maker;
  engine::Report report;
  mutable std::mutex linesMutex;
  std::vector<std::string> lines;
  std::vector<std::string> userTexts;
};

}  // namespace ostrel::testing
