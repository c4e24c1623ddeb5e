/*
 * Checks how the report server methods judge a reply envelope, turn failed exchanges into fixed
 * user texts, build their request bodies and report asynchronous results. Each case registers a
 * reply on the fake backend and builds a fresh method on the fixture session. It then runs
 * QuerySync and reads ErrorCode, ErrorMessage, QueryError(), doAuthRestart and the out parameters.
 */
#include "backend/TavrinServerMethod.h"

#include "BackendFixture.h"

#include <boost/json/parse.hpp>

namespace ostrel::testing {
namespace {

using test::Reply;

class ServerMethodTest : public BackendTest {};

// JSON null and the string "null" both read as empty, and 12.5 reads as "12.5". Token codes become
// AUTH_RESTART with the restart flag set and the message untouched. Lower-case "ok" is not
// success, and its params are not read. A missing code changes nothing. Bodies or params that are
// not JSON objects give "Server Error!".
TEST_F(ServerMethodTest, JudgesTheEnvelope) {
  struct Case {
    const char* body;
    const char* code;
    const char* message;  // expected ErrorMessage (it starts as "before")
    TQueryError kind;
    bool restart;
    std::vector<std::pair<std::string, std::string>> params;  // name, value
  } cases[] = {
      {R"({"SymbCode":"OK","OutParams":[{"paramName":"A","type":"VARCHAR2","value":"x"},{"paramName":"RES","type":"CURSOR","value":null}]})",
       "OK", "before", qeSuccess, false, {{"A", "x"}, {"RES", ""}}},
      {R"({"SymbCode":"OK","OutParams":[{"paramName":"S","value":"null"},{"paramName":"N","value":12.5}]})", "OK",
       "before", qeSuccess, false, {{"S", ""}, {"N", "12.5"}}},
      {R"({"SymbCode":"OK"})", "OK", "before", qeSuccess, false, {}},
      {R"({"SymbCode":"QUERY_ERROR","Message":"Отчёт не найден"})", "QUERY_ERROR", "Отчёт не найден", qeDBMessage, false, {}},
      {R"({"SymbCode":"QUERY_USER_ERROR","Message":"Нет прав"})", "QUERY_USER_ERROR", "Нет прав", qeDBMessage, false, {}},
      {R"({"SymbCode":"TOKEN_EXPIRED"})", "AUTH_RESTART", "before", qeSuccess, true, {}},
      {R"({"SymbCode":"INVALID_TOKEN"})", "AUTH_RESTART", "before", qeSuccess, true, {}},
      {R"({"SymbCode":"ok","OutParams":[{"paramName":"A"}]})", "ok", "before", qeSuccess, false, {}},
      {R"({"Message":"no code"})", "", "before", qeSuccess, false, {}},
      {"not json", "", "Server Error!", qeDBMessage, false, {}},
      {"[1,2]", "", "Server Error!", qeDBMessage, false, {}},
      {R"({"SymbCode":"OK","OutParams":[1]})", "OK", "Server Error!", qeDBMessage, false, {}},
  };
  for (const auto& c : cases) {
    backend.on("POST", "/report/getReportResult", Reply::json(c.body));
    TTavrinDelayedReportDataMethod method(&session, "17", 100000);
    // Presetting "before" shows which replies leave the message alone.
    method.ErrorMessage = "before";
    method.QuerySync();
    EXPECT_EQ(method.ErrorCode, c.code) << c.body;
    // error() is false exactly when the code is "OK".
    EXPECT_EQ(!method.error(), std::string_view(c.code) == "OK") << c.body;
    EXPECT_EQ(method.ErrorMessage, c.message) << c.body;
    EXPECT_EQ(method.QueryError(), c.kind) << c.body;
    EXPECT_EQ(method.doAuthRestart, c.restart) << c.body;
    std::vector<std::pair<std::string, std::string>> got;
    for (const QueryParam* p : method.ParamsOut.Params()) got.emplace_back(p->ParamName, p->ParamValue);
    EXPECT_EQ(got, c.params) << c.body;
  }
}

// Every failed exchange ends as QUERY_USER_ERROR and qeDBMessage. Status 404 and a closed port
// give kNoConnection, 500 gives kServerError, and other statuses give kUnknownError. Only 401 and
// 407 log no exception entry.
TEST_F(ServerMethodTest, FailedExchangesGetTheUsersTexts) {
  struct Case {
    int status;  // 0: nobody listening
    const char* message;
    bool raisedInside;  // the post raised, so the exception entry is logged
  } cases[] = {{404, kNoConnection, true}, {0, kNoConnection, true}, {500, kServerError, true},
               {502, kUnknownError, true}, {401, kUnknownError, false}, {407, kUnknownError, false}};
  for (const auto& c : cases) {
    resetLogBuffer();
    // Status 0 still registers a 200 route, but the session copy is pointed at a closed port.
    backend.on("POST", "/report/getReportResult", Reply::json(R"({"SymbCode":"OK"})", c.status ? c.status : 200));
    TTavrinSession s = session;
    if (!c.status) s.address = "127.0.0.1:" + std::to_string(closedPort());
    TTavrinDelayedReportDataMethod method(&s, "17", 100000);
    method.QuerySync();  // never raises
    EXPECT_EQ(method.ErrorCode, "QUERY_USER_ERROR") << c.status;
    EXPECT_EQ(method.ErrorMessage, c.message) << c.status;
    EXPECT_EQ(method.QueryError(), qeDBMessage);
    const std::string text = log();
    // The logged query JSON shows the token masked as ***.
    const std::string entry = " Exception with query json: {\"token\":\"***\",\"report_id\":\"17\"} Exception msg: ";
    EXPECT_EQ(text.find(entry) != std::string::npos, c.raisedInside) << text;
    // find equals rfind only when the entry occurs at most once.
    EXPECT_EQ(text.find(entry), text.rfind(entry)) << "one entry per call";
    EXPECT_EQ(text.find("tok-3f9a"), std::string::npos);
  }
}

// The delayed method sends token and report_id. The HTML method adds an empty report_code,
// query_name and criteries.
TEST_F(ServerMethodTest, RequestBodies) {
  backend.on("POST", "/report/*", Reply::json(R"({"SymbCode":"OK"})"));
  TTavrinDelayedReportDataMethod delayed(&session, "17", 100000);
  delayed.QuerySync();
  TTavrinHTMLReportMethod html(&session, "17", "MAIN", "a=1");
  html.QuerySync();
  const auto requests = backend.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/report/getReportResult");
  EXPECT_EQ(boost::json::parse(requests[0].body), boost::json::parse(R"({"token":"tok-3f9a","report_id":"17"})"));
  EXPECT_EQ(requests[1].target, "/report/getHTMLReport");
  EXPECT_EQ(boost::json::parse(requests[1].body),
            boost::json::parse(
                R"({"token":"tok-3f9a","report_id":"17","report_code":"","query_name":"MAIN","criteries":"a=1"})"));
}

TEST_F(ServerMethodTest, AsynchronousCallReportsThroughTheCallback) {
  backend.on("POST", "/report/getHTMLReport",
             Reply::json(R"({"SymbCode":"OK","OutParams":[{"paramName":"N","value":1},{"paramName":"HTML","value":"<p>"}]})"));
  TTavrinHTMLReportMethod method(&session, "5", "MAIN", "");
  std::string html;
  // ParamsOut[1] is the second out parameter, HTML. Setting html is what stops the loop wait
  // below.
  method.onQueryDone = [&](TTavrinServerMethod& m) { html = m.ParamsOut[1].value(); };
  method.Query();
  ASSERT_TRUE(loop.runUntil([&] { return !html.empty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(html, "<p>");
  EXPECT_EQ(method.ErrorCode, "OK");
}

}  // namespace
}  // namespace ostrel::testing
