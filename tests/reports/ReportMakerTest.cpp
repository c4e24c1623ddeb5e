#include "ReportFixture.h"

#include "export/HtmlExporter.h"
#include "export/PdfExporter.h"
#include "support/Process.h"

#include <boost/json/parse.hpp>

#include <thread>

namespace ostrel::testing {
namespace {

std::vector<std::string> sourceNames(const engine::Report& report) {
  std::vector<std::string> names;
  for (const auto& s : report.dataSources()) names.push_back(s.name);
  return names;
}

TEST_F(ReportTest, WholeRequestLogsInOrderLoadsTheTemplateAndBuildsARealReport) {
  int done = 0;
  maker.onReportDone = [&](const void*) { ++done; };
  request("15", requestVars());

  const std::vector<std::string> prefixes = {"=== START GetVariables 15 (user: web) ", "Variable  reportrun = ",
                                             "Variable  Period = ", "GetVariables 15 (user: web)", "GetReport N 15",
                                             "PARAMS = ", "REPORT_ID = 15"};
  ASSERT_EQ(lines.size(), prefixes.size()) << ::testing::PrintToString(lines);
  for (std::size_t i = 0; i < prefixes.size(); ++i) EXPECT_EQ(lines[i].rfind(prefixes[i], 0), 0u) << lines[i];
  EXPECT_EQ(lines[5], "PARAMS = Period|март");
  for (const auto& line : lines) EXPECT_EQ(line.find("tok-5e1a"), std::string::npos) << line;
  EXPECT_EQ(done, 1);
  EXPECT_EQ(maker.registrySize(), 1u);
  EXPECT_EQ(maker.patternID(), 0);

  ASSERT_TRUE(report.loaded());
  EXPECT_EQ(sourceNames(report), (std::vector<std::string>{"fDataSet", "DSet_IMAGE_LIST", "Dset_Parameters"}));
  EXPECT_EQ(readFile(data.path() / "Tavrin7" / "temp" / "12logo.png"), "PNG-BYTES");
  EXPECT_TRUE(std::filesystem::exists(templateCache() / "15.fr3"));

  // What the server does next: request variables into the report, build, export.
  for (const auto& v : requestVars()) report.variables().setData(v.name, v.value);
  ASSERT_TRUE(report.PrepareReport()) << report.lastError();
  std::ostringstream html;
  exports::exportHtml(report.prepared(), html);
  EXPECT_NE(html.str().find("Заказы за март"), std::string::npos);
  const std::filesystem::path pdf = data.path() / "15.pdf";
  {
    std::ofstream out(pdf, std::ios::binary);
    exports::exportPdf(report.prepared(), out);
  }
  const std::string text = test::runCommand("pdftotext -layout '" + pdf.string() + "' -");
  EXPECT_NE(text.find("Бета"), std::string::npos) << text;
  EXPECT_NE(text.find("Итого: 30.50"), std::string::npos) << text;
}

TEST_F(ReportTest, CachedTemplateIsReusedAndACorruptOneIsFetchedAgain) {
  request("15", requestVars());
  ASSERT_TRUE(report.loaded());
  request("15", requestVars());
  ASSERT_TRUE(report.loaded());
  EXPECT_EQ(requestsTo("/template/"), 1u);

  {
    std::ofstream out(templateCache() / "15.fr3", std::ios::binary | std::ios::trunc);
    out << "<html>not a template";
  }
  request("15", requestVars());
  EXPECT_FALSE(report.loaded());
  EXPECT_TRUE(logged(TReportMaker::kLoadFailed));
  EXPECT_EQ(maker.registrySize(), 1u);  // a template that does not load keeps the entry
  EXPECT_FALSE(std::filesystem::exists(templateCache() / "15.fr3"));

  request("15", requestVars());
  EXPECT_TRUE(report.loaded());
  EXPECT_EQ(requestsTo("/template/"), 2u);
}

// Two slots' makers sharing one cache of parsed templates, as the host wires them.
TEST_F(ReportTest, MakersSharingATemplateCacheParseAFileOnceAndNeverKeepACorruptOne) {
  engine::TemplateCache templates;
  maker.templates = &templates;
  TTavrinSession own = session;
  TReportMaker other(&own);
  other.templates = &templates;
  engine::Report otherReport;

  request("15", requestVars());
  ASSERT_TRUE(report.loaded());
  other.ReportServGetVariables(otherReport, "15", requestVars(), "web");
  other.ReportServGetReport("15", otherReport, "web");
  ASSERT_TRUE(otherReport.loaded());
  EXPECT_EQ(report.templ(), otherReport.templ());
  EXPECT_EQ(requestsTo("/template/"), 1u);

  // A shared template builds like one of its own: the template's variables joined the report's.
  for (const auto& v : requestVars()) otherReport.variables().setData(v.name, v.value);
  ASSERT_TRUE(otherReport.PrepareReport()) << otherReport.lastError();
  std::ostringstream html;
  exports::exportHtml(otherReport.prepared(), html);
  EXPECT_NE(html.str().find("Заказы за март"), std::string::npos);

  const engine::Template* first = otherReport.templ();  // kept alive by otherReport
  {
    std::ofstream out(templateCache() / "15.fr3", std::ios::binary | std::ios::trunc);
    out << "<html>not a template";
  }
  request("15", requestVars());
  EXPECT_FALSE(report.loaded());
  EXPECT_TRUE(logged(TReportMaker::kLoadFailed));
  EXPECT_EQ(templates.size(), 0u);
  EXPECT_FALSE(std::filesystem::exists(templateCache() / "15.fr3"));

  request("15", requestVars());
  ASSERT_TRUE(report.loaded());
  EXPECT_NE(report.templ(), first);
  EXPECT_EQ(requestsTo("/template/"), 2u);
}

TEST_F(ReportTest, FailuresEndWithTheirLogLinesUserTextsAndRegistryState) {
  struct Case {
    std::string name;
    std::function<void(test::FakeBackend&)> script;
    std::string reportName;
    std::string logLine;      // a line that must be logged (prefix)
    std::string userText;     // the text meant for the user; empty: none
    std::size_t registry;     // entries afterwards
  };
  const std::string token = kToken;
  const std::vector<Case> cases = {
      {"parameters unusable", [&](test::FakeBackend& b) { b.on("GET", "/in-params/" + token, test::Reply::json("[]")); },
       "15", "Error. Loading parameters: ", "", 0},
      {"query without columns",
       [&](test::FakeBackend& b) { b.on("GET", "/data/" + token + "/MAIN", test::Reply::json(dataAnswer("[]", "[]"))); },
       "15", "Error.GetData: ", "", 0},
      {"no template", [&](test::FakeBackend& b) { b.on("GET", "/template/15", test::Reply::bytes("no", 404)); }, "15",
       TReportMaker::kLoadFailed, "У данного отчета (id: 15) отсутсвует или неверный шаблон!", 0},
      {"image answers 404", [&](test::FakeBackend& b) { b.on("GET", "/files/get/*", test::Reply::bytes("", 404)); },
       "15", TReportMaker::kBuildFailed, "", 1},
      {"query name that is no identifier",
       [&](test::FakeBackend& b) {
         b.on("GET", "/data-list/" + token, test::Reply::json(listAnswer(R"([["NAME_REPORT","VARCHAR2"]])", R"([["A B"]])")));
         b.on("GET", "/data/" + token + "/*", test::Reply::json(dataAnswer(R"([["X","NUMBER"]])", "[[1]]")));
       },
       "15", TReportMaker::kBuildFailed, "", 1},
      {"backend down", [&](test::FakeBackend& b) { b.on("GET", "/data-list/*", test::Reply::hangUp()); }, "15",
       TReportMaker::kBuildFailed, "", 1},
      {"report id not a number", [](test::FakeBackend&) {}, "../15", "Отказ: номер отчета", "Неверный номер отчета: ../15", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TReportMaker fresh;
    fresh.SetSession(&session);
    std::vector<std::string> log, texts;
    fresh.onDebugLog = [&](const void*, const std::string& t) { log.push_back(t); };
    fresh.onErrorMsg = [&](const void*, const std::string& t) { texts.push_back(t); };
    serveReport();
    c.script(backend);
    backend.clearRequests();
    engine::Report target;
    fresh.ReportServGetVariables(target, c.reportName, requestVars(), "web");
    fresh.ReportServGetReport(c.reportName, target, "web");
    EXPECT_FALSE(target.loaded());
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(c.logLine, 0) == 0; }))
        << ::testing::PrintToString(log);
    if (!c.userText.empty()) {
      EXPECT_NE(std::find(texts.begin(), texts.end(), c.userText), texts.end());
    }
    EXPECT_EQ(fresh.registrySize(), c.registry);
    if (c.reportName != "15") {
      EXPECT_EQ(backend.requestCount(), 0u);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(templateCache() / "15.fr3"));
}

TEST_F(ReportTest, ARequestWithoutTokenNeverUsesTheTokenOfAnEarlierOne) {
  request("15", requestVars());
  backend.clearRequests();
  maker.ReportServGetVariables(report, "15", vars({{"Period", "'май'"}}), "web");
  ASSERT_GE(backend.requestCount(), 1u);
  EXPECT_EQ(backend.requests()[0].target, "/in-params/");
  EXPECT_TRUE(session.token.empty());
}

TEST_F(ReportTest, AReusedReportObjectNeverTakesUpTheEarlierRequestsData) {
  request("15", requestVars());
  ASSERT_TRUE(report.loaded());
  backend.on("GET", std::string("/in-params/") + kToken, test::Reply::json("[]"));
  lines.clear();
  request("15", requestVars());
  EXPECT_FALSE(report.loaded());
  EXPECT_EQ(maker.registrySize(), 0u);
  for (const auto& line : lines) EXPECT_NE(line.rfind("GetReport N", 0), 0u) << line;
}

TEST_F(ReportTest, TheNextRequestFreesTheEarlierReportData) {
  request("15", requestVars());
  const TReportData* first = maker.dataFor(report);
  ASSERT_NE(first, nullptr);
  engine::Report second;
  maker.ReportServGetVariables(second, "15", requestVars(), "web");
  EXPECT_EQ(maker.registrySize(), 1u);
  EXPECT_EQ(maker.dataFor(report), nullptr);
  EXPECT_NE(maker.dataFor(second), nullptr);
}

TEST_F(ReportTest, ConcurrentRequestsForOneTemplateDownloadItOnce) {
  // All four are inside get-report together, past their data, before any asks for the template.
  backend.holdUntil("GET", "/data/" + std::string(kToken) + "/IMAGE_LIST", 4);
  std::vector<std::thread> threads;
  std::vector<int> loaded(4, 0);
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      TTavrinSession own = session;
      TReportMaker slotMaker(&own);
      engine::Report slotReport;
      slotMaker.ReportServGetVariables(slotReport, "15", requestVars(), "web");
      slotMaker.ReportServGetReport("15", slotReport, "web");
      loaded[i] = slotReport.loaded();
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(loaded, std::vector<int>(4, 1));
  EXPECT_EQ(requestsTo("/template/15"), 1u);
}

TEST_F(ReportTest, CopyDataCopiesEverySourceButTheParameters) {
  maker.BuildDataCopy = true;
  request("15", requestVars());
  ASSERT_TRUE(maker.repData);
  ASSERT_EQ(maker.repData->size(), 2u);  // fDataSet and DSet_IMAGE_LIST
  EXPECT_EQ((*maker.repData)[0]->recordCount(), 2);
  maker.copyData({report.dataSources().back()});
  EXPECT_TRUE(maker.repData->empty());
}

TEST_F(ReportTest, DelayedReportTakesTheCursorsOfTheStoredRun) {
  backend.on("POST", "/query/run",
             test::Reply::json(R"({"SymbCode":"OK","OutParams":[{"paramName":"RES","type":"CURSOR","value":{"columns":[["PATTERN_ID","NUMBER"],["LASTDATE","DATE"]],"list":[[7,"2026-01-02 10:00:00"]]}}]})"));
  backend.on("POST", "/report/getReportResult",
             test::Reply::json(R"({"SymbCode":"OK","OutParams":[)"
                               R"({"paramName":"A","type":"CURSOR","value":{"columns":[["X","NUMBER"]],"list":[[1],[2]]}},)"
                               R"({"paramName":"B","type":"VARCHAR2","value":"b"},)"
                               R"({"paramName":"C","type":"CURSOR","value":{"columns":[["Y","VARCHAR2"]],"list":[]}}]})"));
  session.token = kToken;  // the signed-in session of an in-process caller
  maker.GetDelayedReport(report, "15", nullptr, false, false);
  const TReportData* data = maker.dataFor(report);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->delayed, 1);
  EXPECT_EQ(data->PatternID, 7);
  std::vector<std::string> names;
  for (const auto& s : data->FrxDataSets) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"DSet_A", "DSet_C", "Dset_Parameters"}));
  EXPECT_EQ(data->FrxDataSets[0].table->recordCount(), 2);
  EXPECT_TRUE(logged("=== START GetVariables 15 (user: ) " + lines[0].substr(lines[0].size() - 17)));
  EXPECT_TRUE(logged("Variable  delayed_rep = |1`"));

  backend.on("POST", "/report/getReportResult", test::Reply::json(R"({"SymbCode":"QUERY_ERROR","Message":"Нет доступа"})"));
  maker.GetDelayedReport(report, "15", nullptr, false, false);
  EXPECT_TRUE(logged("Error.GetData: Нет доступа")) << ::testing::PrintToString(lines);
  ASSERT_FALSE(userTexts.empty());
  EXPECT_EQ(userTexts.back(), "Нет доступа");
  EXPECT_EQ(maker.registrySize(), 0u);
}

TEST_F(ReportTest, SetDelayedReportRaisesItsEventOnlyForOK) {
  int started = 0;
  maker.onDelayedReportStarted = [&](const void*) { ++started; };
  session.token = kToken;
  backend.on("POST", "/report/runDelayed", test::Reply::json(R"({"SymbCode":"OK"})"));
  maker.SetDelayedReport("15", boost::json::object{{"criteries", "x"}});
  EXPECT_EQ(started, 1);
  const auto body = boost::json::parse(backend.requests().back().body).as_object();
  EXPECT_EQ(body.at("report_id").as_int64(), 15);
  EXPECT_EQ(body.at("token").as_string(), kToken);

  backend.on("POST", "/report/runDelayed", test::Reply::json(R"({"SymbCode":"ok"})"));
  maker.SetDelayedReport("15", {});
  EXPECT_EQ(started, 1);
  EXPECT_TRUE(logged("Error!: ok"));
  EXPECT_THROW(maker.SetDelayedReport("1x", {}), std::invalid_argument);
}

TEST_F(ReportTest, HtmlReportIsTheSecondOutputParameter) {
  backend.on("POST", "/report/getHTMLReport",
             test::Reply::json(R"({"SymbCode":"OK","OutParams":[{"paramName":"A","value":"x"},{"paramName":"HTML","value":"<p>Отчёт</p>"}]})"));
  int done = 0;
  maker.onReportDone = [&](const void*) { ++done; };
  session.token = kToken;
  EXPECT_EQ(maker.GetHTMLReport("15", requestVars()), "<p>Отчёт</p>");
  EXPECT_EQ(done, 1);
  const auto body = boost::json::parse(backend.requests().back().body).as_object();
  EXPECT_EQ(body.at("criteries").as_string(), "Period|март");
}

}  // namespace
}  // namespace ostrel::testing
