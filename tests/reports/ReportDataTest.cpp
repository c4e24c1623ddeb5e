#include "ReportFixture.h"

#include "reports/UReportData.h"
#include "reports/UReportStorage.h"

#include <chrono>

namespace ostrel::testing {
namespace {

class ReportDataTest : public ReportTest {
 protected:
  void SetUp() override {
    ReportTest::SetUp();
    session.token = kToken;
    reportData.Session = &session;
    reportData.onDebugLog = [this](const void*, const std::string& text) { debugTexts.push_back(text); };
  }
  void answerParams(const std::string& list) {
    backend.on("GET", std::string("/in-params/") + kToken,
               test::Reply::json(listAnswer(R"([["PARAM_NAME","VARCHAR2"],["PARAM_DESCR","VARCHAR2"],["DEFAULT_VALUE","VARCHAR2"]])",
                                            list)));
  }
  std::vector<std::vector<std::string>> rows() {
    std::vector<std::vector<std::string>> result;
    MemTable& t = reportData.DSParameters;
    for (t.first(); !t.eof(); t.next())
      result.push_back({t.field(0).asString(), t.field(1).asString(), t.field(2).asString()});
    return result;
  }
  TReportData reportData{"15"};
  std::vector<std::string> debugTexts;
};

TEST_F(ReportDataTest, ParametersMatchRequestVariablesDefaultsAndSpecialNames) {
  struct Case {
    std::string name;
    std::string answer;
    RequestVariables vars;
    std::vector<std::vector<std::string>> rows;
    std::string paramsString;
    int delayed;
  };
  const std::string A = R"(["A","Описание A","5"])", B = R"(["B","Описание B",null])";
  const std::vector<Case> cases = {
      {"defaults; an empty value adds only the separator", "[" + A + "," + B + "]", {},
       {{"A", "Описание A", "5"}, {"B", "Описание B", ""}}, "A|5`", 0},
      {"lookup ignores case and strips the quotes", "[" + A + "]", vars({{"a", "'x'"}}), {{"A", "Описание A", "x"}}, "A|x", 0},
      {"a value does not carry over to the next parameter", R"([["P","p","7"],["Q","q",null]])", {},
       {{"P", "p", "7"}, {"Q", "q", ""}}, "P|7`", 0},
      {"SN and DOC_LIST first, SYSTEM_USER next", "[" + A + "]",
       vars({{"DOC_LIST", "'1,2'"}, {"SYSTEM_USER", "'ivan'"}, {"SN", "'42'"}}),
       {{"SN", "SN", "42"}, {"DOC_LIST", "DOC_LIST", "1,2"}, {"SYSTEM_USER", "SYSTEM_USER", "ivan"}, {"A", "Описание A", "5"}},
       "SN|42`DOC_LIST|1,2`SYSTEM_USER|ivan`A|5", 0},
      {"delayed requests keep only SN and DOC_LIST", "[" + A + "]",
       vars({{"SN", "'42'"}, {"SYSTEM_USER", "'ivan'"}, {"delayed_rep", "|1`"}}), {{"SN", "SN", "42"}}, "SN|42", 1},
      {"a one-character value becomes empty", "[" + A + "]", vars({{"A", "7"}}), {{"A", "Описание A", ""}}, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TReportData d("15");
    d.Session = &session;
    answerParams(c.answer);
    ASSERT_TRUE(d.setParams(c.vars));
    std::vector<std::vector<std::string>> got;
    for (d.DSParameters.first(); !d.DSParameters.eof(); d.DSParameters.next())
      got.push_back({d.DSParameters.field(0).asString(), d.DSParameters.field(1).asString(), d.DSParameters.field(2).asString()});
    EXPECT_EQ(got, c.rows);
    EXPECT_EQ(d.params_string, c.paramsString);
    EXPECT_EQ(d.delayed, c.delayed);
  }
}

TEST_F(ReportDataTest, LongTextsAreCutInTheTableButNotInTheParameterText) {
  const std::string descr(600, 'd'), value(150, 'v');
  answerParams(R"([["A",")" + descr + R"(",null]])");
  ASSERT_TRUE(reportData.setParams(vars({{"A", "'" + value + "'"}})));
  EXPECT_EQ(rows(), (std::vector<std::vector<std::string>>{{"A", std::string(500, 'd'), std::string(100, 'v')}}));
  EXPECT_EQ(reportData.params_string, "A|" + value);
}

TEST_F(ReportDataTest, UnusableAnswersFailWithTheirMessageAndKeepEarlierParameters) {
  answerParams(R"([["A","a","1"]])");
  ASSERT_TRUE(reportData.setParams({}));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "Error!: Ошибка парсинга. JSON - пуст "},
      {"[]", "Error!: "},
      {R"([{"value":{"columns":[]}}])", "Error!: Ошибка парсинга JSON данных (3)"},
      {R"([{"value":{"list":[]}}])", "Error!: Ошибка парсинга JSON струтуры (3)"},
  };
  for (const auto& [answer, message] : cases) {
    SCOPED_TRACE(answer);
    backend.on("GET", std::string("/in-params/") + kToken, test::Reply::json(answer));
    EXPECT_FALSE(reportData.setParams({}));
    EXPECT_EQ(debugTexts.back().rfind(message, 0), 0u) << debugTexts.back();
    EXPECT_FALSE(reportData.Error.empty());
    EXPECT_EQ(reportData.params_string, "A|1");
  }
}

TEST_F(ReportDataTest, AddressesDropApostrophesButTheImageAddressEncodesThem) {
  session.token = std::string("'") + kToken + "'";
  session.address = "'" + backend.address();
  answerParams("[]");
  ASSERT_TRUE(reportData.setParams({}));
  EXPECT_EQ(backend.requests().back().target, std::string("/in-params/") + kToken);

  session.address = backend.address();
  queries(R"([["IMAGE_LIST"],["main"]])");
  backend.on("GET", "/files/get/*", test::Reply::bytes("IMG", 200, "image/png"));
  backend.on("GET", std::string("/data/") + kToken + "/main", test::Reply::json(dataAnswer(R"([["X","NUMBER"]])", "[]")));
  backend.on("GET", std::string("/data/") + kToken + "/IMAGE_LIST",
             test::Reply::json(dataAnswer(R"([["FILE_ID","NUMBER"],["FILE_NAME","VARCHAR2"]])",
                                          R"([[12,"logo.png"],[13,"../../evil.png"]])")));
  ASSERT_TRUE(reportData.fetchData());
  EXPECT_EQ(requestsTo(std::string("/files/get/%27") + kToken + "%27/12"), 1u);
  EXPECT_TRUE(std::filesystem::exists(reportData.imageFolder() / "12logo.png"));
  EXPECT_TRUE(std::filesystem::exists(reportData.imageFolder() / "13evil.png"));
  std::vector<std::string> names;
  for (const auto& s : reportData.FrxDataSets) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"DSet_IMAGE_LIST", "DSet_main", "Dset_Parameters"}));
  EXPECT_EQ(debugTexts.back(), "Сформирован : DSet_main кол-во = 0");
}

// A token or query name is one path segment whatever it holds: "/", ".." or "?" in it must not
// pick another backend path or start a query.
TEST_F(ReportDataTest, ATokenOrNameWithPathCharactersStaysOneSegment) {
  session.token = "a/../b?x";
  backend.on("GET", "/*", test::Reply::bytes("", 404));
  backend.on("GET", "/in-params/a%2F..%2Fb%3Fx",
             test::Reply::json(listAnswer(R"([["PARAM_NAME","VARCHAR2"],["PARAM_DESCR","VARCHAR2"],["DEFAULT_VALUE","VARCHAR2"]])", "[]")));
  backend.on("GET", "/data-list/a%2F..%2Fb%3Fx", test::Reply::json(listAnswer(R"([["NAME_REPORT","VARCHAR2"]])", R"([["m/../x#y"]])")));
  backend.on("GET", "/data/a%2F..%2Fb%3Fx/m%2F..%2Fx%23y", test::Reply::json(dataAnswer(R"([["X","NUMBER"]])", "[]")));
  ASSERT_TRUE(reportData.setParams({}));
  EXPECT_EQ(backend.requests().back().target, "/in-params/a%2F..%2Fb%3Fx");
  backend.clearRequests();
  // The name is no identifier, so its data source is refused once the data has come.
  EXPECT_THROW(reportData.fetchData(), std::runtime_error);
  std::vector<std::string> targets;
  for (const auto& r : backend.requests()) targets.push_back(r.target);
  EXPECT_EQ(targets, (std::vector<std::string>{"/data-list/a%2F..%2Fb%3Fx", "/data/a%2F..%2Fb%3Fx/m%2F..%2Fx%23y"}));
}

// A token of dots would be resolved by the HTTP client as a step up: "/in-params/.." is "/".
TEST_F(ReportDataTest, ATokenOfDotsStaysASegment) {
  for (const std::string token : {"..", "."}) {
    SCOPED_TRACE(token);
    session.token = token;
    backend.clearRequests();
    backend.on("GET", "/*", test::Reply::bytes("", 404));
    reportData.setParams({});
    ASSERT_FALSE(backend.requests().empty());
    EXPECT_EQ(backend.requests().back().target, token == ".." ? "/in-params/%2E%2E" : "/in-params/%2E");
  }
}

TEST_F(ReportDataTest, PatternQueryWithoutPatternLeavesTheIdAlone) {
  backend.on("POST", "/query/run",
             test::Reply::json(R"({"SymbCode":"OK","OutParams":[{"paramName":"RES","type":"CURSOR","value":{"columns":[["PATTERN_ID","NUMBER"],["LASTDATE","DATE"]],"list":[[null,null]]}}]})"));
  EXPECT_EQ(reportData.GetPatternID(), -1);
  EXPECT_EQ(reportData.PatternID, 0);
  const auto body = backend.requests().back().body;
  EXPECT_NE(body.find("CRM_REPORT_GET_PATTERN"), std::string::npos);
}

TEST_F(ReportDataTest, StorageRefreshesACopyOlderThanTheBackendsDate) {
  TReportStorage storage;
  storage.Session = &session;
  backend.on("GET", std::string("/files/get/") + kToken + "/31", test::Reply::bytes("v1"));
  auto first = storage.loadReport(31, DateTime{});
  ASSERT_TRUE(first);
  first.reset();
  const DateTime age = FileAgeDT(storage.filename);
  backend.on("GET", std::string("/files/get/") + kToken + "/31", test::Reply::bytes("v2"));
  ASSERT_TRUE(storage.loadReport(31, age));  // as new as the backend's: kept
  EXPECT_EQ(readFile(storage.filename), "v1");
  ASSERT_TRUE(storage.loadReport(31, DateTime{age.days + 1}));
  EXPECT_EQ(readFile(storage.filename), "v2");

  backend.on("GET", std::string("/files/get/") + kToken + "/32", test::Reply::bytes("gone", 404));
  EXPECT_FALSE(storage.loadReport(32, DateTime{}));
  EXPECT_FALSE(std::filesystem::exists(storage.filename));
}

}  // namespace
}  // namespace ostrel::testing
