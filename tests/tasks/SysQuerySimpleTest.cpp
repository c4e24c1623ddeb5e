#include "TaskFixture.h"

#include "tasks/SysQuerySimple.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace ostrel::testing {
namespace {

constexpr const char* kCursorReply =
    R"({"SymbCode":"OK","OutParams":[{"paramName":"RES","type":"CURSOR","value":{"columns":[["PATTERN_ID","NUMBER"],["NAME","VARCHAR2"]],"list":[[5,"Счёт"],[6,"Акт"]]}}]})";

class SimpleQueryTest : public TaskTest {
 protected:
  TTavrinSession legacy() const {
    TTavrinSession s;
    s.address = backend.address();
    s.token = "tok-77";
    s.SchemeName = "crm";
    return s;
  }
  std::string params(std::size_t request) const {
    return boost::json::serialize(boost::json::parse(backend.requests().at(request).body).at("params"));
  }
};

TEST_F(SimpleQueryTest, SynchronousQueryFillsATableAndLogsItsRun) {
  reply("/query/run", kCursorReply);
  const TTavrinSession s = legacy();
  TSysQuerySimple query;
  query.SetLegacySession(&s);
  query.AddParamIn("REPORT_ID", "17");
  int ends = 0;
  query.onQueryEnd = [&](TSysQuerySimple&) { ++ends; };
  ASSERT_TRUE(query.QuerySync("CRM_REPORT_GET_PATTERN", 1));
  MemTable* table = query.ResultDataSet();
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->recordCount(), 2);
  EXPECT_EQ(table->number(0, 0), 5);
  EXPECT_EQ(table->text(0, 1), "Счёт");
  EXPECT_EQ(table->fieldDef(1).width, 4) << "query results size texts to their longest cell";
  ASSERT_NE(query.ParamsOut(), nullptr);
  EXPECT_EQ((*query.ParamsOut())[0].ParamValue, "") << "the result's JSON is not kept";
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(params(0), R"({"REPORT_ID":"17"})");
  EXPECT_EQ(boost::json::parse(backend.requests()[0].body).at("start_count").as_int64(), 0);

  const std::string log = logBufferSnapshot();
  const auto executing = log.find("\r\nQUERY EXECUTING:CRM_REPORT_GET_PATTERN\r\n");
  const auto done = log.find("\r\nQUERY: CRM_REPORT_GET_PATTERN - время выполнения запроса : ");
  const auto sync = log.find("\r\n\r\nQUERY DONE: CRM_REPORT_GET_PATTERN - время выполнения запроса : ");
  ASSERT_NE(executing, std::string::npos) << log;
  ASSERT_NE(done, std::string::npos) << log;
  ASSERT_NE(sync, std::string::npos) << log;
  EXPECT_LT(executing, done);
  EXPECT_LT(done, sync);
  EXPECT_NE(log.find(" мс. Тип запроса: [Асинхронный - стандартный]\r\n"), std::string::npos);
  EXPECT_NE(log.find(" мс. Тип запроса: [Синхронный]\r\n"), std::string::npos);
}

TEST_F(SimpleQueryTest, InputParametersAreSentOnce) {
  reply("/query/run", R"({"SymbCode":"OK"})");
  const TTavrinSession s = legacy();
  TSysQuerySimple query;
  query.SetLegacySession(&s);
  query.AddParamIn("A", "1");
  EXPECT_TRUE(query.QuerySync("Q", 1));
  EXPECT_EQ(query.ParamsOut(), nullptr) << "no output parameters";
  EXPECT_TRUE(query.QuerySync("Q", 1));
  query.ClearParams = false;
  query.AddParamIn("B", "2");
  EXPECT_TRUE(query.QuerySync("Q", 1));
  EXPECT_TRUE(query.QuerySync("Q", 1));
  EXPECT_EQ(params(0), R"({"A":"1"})");
  EXPECT_EQ(params(1), "{}");
  EXPECT_EQ(params(2), R"({"B":"2"})");
  EXPECT_EQ(params(3), R"({"B":"2"})");
}

TEST_F(SimpleQueryTest, CallersTableIsFilledInPlaceAndStaysTheirs) {
  reply("/query/run", kCursorReply);
  const TTavrinSession s = legacy();
  auto mine = std::make_unique<MemTable>();
  {
    TSysQuerySimple query;
    query.SetLegacySession(&s);
    query.setResultDataSet(mine.get());
    ASSERT_TRUE(query.QuerySync("Q", 1));
    EXPECT_EQ(query.ResultDataSet(), mine.get());
  }
  EXPECT_EQ(mine->recordCount(), 2) << "still alive and filled after the query is gone";
}

TEST_F(SimpleQueryTest, ErrorsAndMissingSessions) {
  const TTavrinSession s = legacy();
  TSysQuerySimple query;
  query.SetLegacySession(&s);
  std::vector<std::string> errors;
  query.onQueryError = [&](TSysQuerySimple&, const std::string& m) { errors.push_back(m); };

  reply("/query/run", kCursorReply);
  ASSERT_TRUE(query.QuerySync("Q", 1));
  MemTable* table = query.ResultDataSet();
  reply("/query/run", R"({"SymbCode":"QUERY_ERROR","Message":"ORA-00942"})", 500);
  EXPECT_FALSE(query.QuerySync("Q", 1));
  EXPECT_TRUE(query.HadError());
  EXPECT_EQ(errors, std::vector<std::string>{"ORA-00942"});
  EXPECT_EQ(query.ResultDataSet(), table);
  EXPECT_EQ(table->recordCount(), 2) << "an error leaves the table alone";
  EXPECT_NE(logBufferSnapshot().find("Query error : Q: ORA-00942"), std::string::npos);

  reply("/query/run", "not json");
  EXPECT_FALSE(query.QuerySync("Q", 1));
  EXPECT_EQ(errors.size(), 1u) << "no judged reply, no error callback";

  TSysQuerySimple orphan;  // no session anywhere
  EXPECT_FALSE(orphan.QuerySync("Q", 1));
  EXPECT_NE(logBufferSnapshot().find("\r\n\r\nQUERY EXCEPTION: Q\r\nThe task has no session"), std::string::npos);
}

TEST_F(SimpleQueryTest, BackgroundQueryReportsOnTheMainThread) {
  reply("/query/run", kCursorReply);
  TSysQuerySimple query;
  bool ended = false;
  query.onQueryEnd = [&](TSysQuerySimple&) {
    EXPECT_TRUE(MainThread::isMainThread());
    ended = true;
  };
  // The background form runs with the task manager's session: sign in first.
  reply("/authorize/register", R"({"SymbCode":"OK","token":"g"})");
  reply("/authorize/auth", R"({"SymbCode":"OK"})");
  SystemTaskManager::LoginSync(std::make_shared<TSession>("u", "p", "crm", backend.address()), nullptr);
  query.Query("Q", 1);
  ASSERT_TRUE(loop.runUntil([&] { return ended; }, std::chrono::seconds(10)));
  ASSERT_NE(query.ResultDataSet(), nullptr);
  EXPECT_EQ(query.ResultDataSet()->recordCount(), 2);
  EXPECT_EQ(boost::json::parse(backend.requests().back().body).at("token").as_string(), "g");
}

}  // namespace
}  // namespace ostrel::testing
