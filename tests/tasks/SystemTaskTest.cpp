#include "TaskFixture.h"

#include "log/Comments.h"
#include "tasks/UAsyncTask.h"
#include "tasks/UQueryTask.h"

#include <boost/json/parse.hpp>

#include <atomic>
#include <future>
#include <thread>

namespace ostrel::testing {
namespace {

using test::Reply;

// Everything a listener heard, in order, with the thread it heard it on.
struct Heard {
  std::vector<std::string> events;
  std::vector<bool> onMainThread;
  void note(std::string e) {
    events.push_back(std::move(e));
    onMainThread.push_back(MainThread::isMainThread());
  }
  void attach(TaskListener& l) {
    l.OnTaskStart = [this] { note("start"); };
    l.OnTaskFinished = [this] { note("finish"); };
    l.OnTaskSuccess = [this](const TaskResponse&) { note("success"); };
    l.OnTaskError = [this](TaskErrorReason r, const std::string& m) { note("error " + std::to_string(int(r)) + " " + m); };
    l.OnTaskErrorEx = [this](SystemTask*, TaskErrorReason r, const std::string&) { note("errorEx " + std::to_string(int(r))); };
    l.OnTaskStop = [this](SystemTask*) { note("stop"); };
  }
};

class SystemTaskTest : public TaskTest {};

TEST_F(SystemTaskTest, JudgesRepliesIntoReasons) {
  struct Case {
    int status;
    std::string body;
    std::vector<std::string> events;  // after start, finish
    bool successful;
  } cases[] = {
      {200, R"({"SymbCode":"OK"})", {"stop"}, true},
      {500, R"({"SymbCode":"QUERY_ERROR","Message":"ORA-1"})", {"error 3 ORA-1", "errorEx 3", "stop"}, false},
      {200, R"({"SymbCode":"QUERY_USER_ERROR","Message":"нет"})", {"error 4 нет", "stop"}, false},
      {200, R"({"SymbCode":"INVALID_TOKEN"})", {"error 1 ", "stop"}, false},
      {200, R"({"SymbCode":"TOKEN_EXPIRED","Message":"m"})", {"error 2 m", "stop"}, false},
      {200, R"({"SymbCode":"ok"})", {"error 5 ", "errorEx 5", "stop"}, false},
      {200, R"({"SymbCode":42,"Message":7})", {"error 5 7", "errorEx 5", "stop"}, false},
      {200, "", {"stop"}, false},
      {500, "not json", {"stop"}, false},
      {200, R"({"Message":"no code"})", {"stop"}, false},
      {404, R"({"SymbCode":"OK"})", {"error 0 Пробема с подключением, код 404", "stop"}, false},
      {502, "", {"error 0 Пробема с подключением, код 502", "stop"}, false},
  };
  for (const auto& c : cases) {
    reply("/query/run", c.body, c.status);
    QueryTaskListener listener;  // a query task reports success through its own callbacks
    Heard heard;
    heard.attach(listener);
    QueryTask task("Q", QueryParamList(true), 10, &listener);
    task.SetSession(&session);
    SystemTaskManager::StartTaskSync(&task);
    std::vector<std::string> expected{"start", "finish"};
    expected.insert(expected.end(), c.events.begin(), c.events.end());
    EXPECT_EQ(heard.events, expected) << c.status << " " << c.body;
    EXPECT_EQ(task.Successful(), c.successful) << c.body;
    EXPECT_FALSE(task.Active());
  }
}

TEST_F(SystemTaskTest, SendsTheProgramsHeaders) {
  reply("/query/run", R"({"SymbCode":"OK"})");
  QueryParamList in(true);
  in.Add(std::make_unique<QueryParam>("REPORT_ID", "17"));
  in.Add(std::make_unique<QueryParam>("REPORT_ID", "18"));
  QueryTask task("CRM_REPORT_GET_PATTERN", std::move(in), 5, 100, nullptr);
  task.SetSession(&session);
  SystemTaskManager::StartTaskSync(&task);
  const auto r = backend.requests().at(0);
  VersionInfo info;
  std::string version;
  GetAppVersion(info, version);
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.header("User-Agent"), "Mozilla/4.0 test_tasks/" + version);
  EXPECT_EQ(r.header("Local-ip"), GetIPAddress());
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(boost::json::parse(r.body),
            boost::json::parse(R"({"queryName":"CRM_REPORT_GET_PATTERN","token":"tok-77","count":100,"start_count":5,"params":{"REPORT_ID":"18"}})"));
}

TEST_F(SystemTaskTest, BackgroundRunDeliversOnTheMainThread) {
  backend.on("POST", "/query/run", [](const test::RecordedRequest&) { return Reply::json(R"({"SymbCode":"QUERY_ERROR"})"); });
  QueryTaskListener listener;
  Heard heard;
  heard.attach(listener);
  QueryTask task("Q", QueryParamList(true), 10, &listener);
  task.SetSession(&session);
  SystemTaskManager::StartTask(&task);
  ASSERT_TRUE(loop.runUntil([&] { return !heard.events.empty() && heard.events.back() == "stop"; }, std::chrono::seconds(10)));
  EXPECT_EQ(heard.events, (std::vector<std::string>{"start", "finish", "error 3 ", "errorEx 3", "stop"}));
  for (bool main : heard.onMainThread) EXPECT_TRUE(main);
  EXPECT_EQ(listener.thread, nullptr) << "the runner is unbound before the final events";
}

// A task whose work throws on its worker thread.
class FailingTask : public SystemTask {
 public:
  void Execute() override { throw std::runtime_error("disk full"); }
  void PostExecute() override {
    seenInFinalStep = failure();
    finalStepRan = true;
  }
  std::exception_ptr seenInFinalStep;
  bool finalStepRan = false;
};

TEST_F(SystemTaskTest, AWorkersFailureReachesItsWaiters) {
  FailingTask task;
  const std::shared_ptr<TAsyncTask> runner = TAsyncTask::Create(&task);
  const std::shared_future<void> finished = runner->finished();
  runner->Start();
  ASSERT_EQ(finished.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  try {
    finished.get();
    ADD_FAILURE() << "the failure was swallowed";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "disk full");
  }
  ASSERT_TRUE(loop.runUntil([&] { return task.finalStepRan; }, std::chrono::seconds(10)));
  ASSERT_TRUE(task.seenInFinalStep);
  EXPECT_THROW(std::rethrow_exception(task.seenInFinalStep), std::runtime_error);
}

TEST_F(SystemTaskTest, SynchronousRunsFromSeveralThreads) {
  backend.on("POST", "/query/run", Reply::json(R"({"SymbCode":"OK"})"));
  backend.holdUntil("POST", "/query/run", 6);  // all six runs are in flight together
  std::atomic<int> disables{0}, enables{0};
  SystemTaskManager::setFormsEnabledHook([&](bool on) { (on ? enables : disables)++; });
  std::vector<std::future<bool>> runs;
  for (int i = 0; i < 6; ++i)
    runs.push_back(std::async(std::launch::async, [&] {
      TSession own = session;
      QueryTask task("Q", QueryParamList(true), 10, nullptr);
      task.SetSession(&own);
      SystemTaskManager::StartTaskSync(&task);
      return task.Successful();
    }));
  for (auto& r : runs) EXPECT_TRUE(r.get());
  EXPECT_EQ(SystemTaskManager::GetCurrentRunningOperations(), 0);
  EXPECT_EQ(disables.load(), 6);
  EXPECT_EQ(enables.load(), 6);
}

TEST_F(SystemTaskTest, AFailingExecuteRestoresTheManagerAndReachesTheCaller) {
  bool enabled = true;
  SystemTaskManager::setFormsEnabledHook([&](bool on) { enabled = on; });
  QueryTaskListener listener;
  Heard heard;
  heard.attach(listener);
  QueryTask task("Q", QueryParamList(true), 10, &listener);  // no session
  EXPECT_THROW(SystemTaskManager::StartTaskSync(&task), std::logic_error);
  EXPECT_TRUE(enabled);
  EXPECT_EQ(SystemTaskManager::GetCurrentRunningOperations(), 0);
  EXPECT_EQ(heard.events, std::vector<std::string>{"start"}) << "no final events";
}

TEST_F(SystemTaskTest, QueryTaskReadsItsOutputAndFetchesPages) {
  reply("/query/run",
        R"({"SymbCode":"OK","OutParams":[{"paramName":"RES","type":"CURSOR","value":null},{"paramName":"N","type":"NUMBER","value":3}]})");
  QueryTaskListener listener;
  std::vector<std::string> seen;
  QueryTask* fetching = nullptr;
  listener.OnQueryTaskSuccess = [&](const std::string& name, QueryParamList& out) {
    seen.push_back("success " + name + " " + std::to_string(out.count()));
  };
  listener.OnQueryTaskSuccessEx = [&](QueryTask*, const std::string&, QueryParamList& out) {
    seen.push_back("successEx " + out[0].ParamType + "=" + out[0].ParamValue + " " + out[1].ParamValue);
  };
  listener.OnFetchDone = [&](const std::string&, QueryParamList&) {
    seen.push_back("fetched");
    fetching->Fetch(10);  // re-entered: returns at once without a request
  };
  QueryTask task("Q", QueryParamList(true), 0, 10, &listener);
  fetching = &task;
  task.SetSession(&session);
  SystemTaskManager::StartTaskSync(&task);
  task.Fetch(10);
  task.Fetch(10);
  EXPECT_EQ(seen, (std::vector<std::string>{"success Q 2", "successEx CURSOR= 3", "fetched", "fetched"}));
  const auto requests = backend.requests();
  ASSERT_EQ(requests.size(), 3u);
  auto window = [&](int i) {
    const auto body = boost::json::parse(requests[i].body).as_object();
    return std::make_pair(body.at("start_count").as_int64(), body.at("count").as_int64());
  };
  EXPECT_EQ(window(1), std::make_pair(std::int64_t{10}, std::int64_t{10}));
  EXPECT_EQ(window(2), std::make_pair(std::int64_t{20}, std::int64_t{10}));

  reply("/query/run", R"({"SymbCode":"OK","OutParams":{}})");
  listener.OnQueryTaskSuccessEx = nullptr;
  SystemTaskManager::StartTaskSync(&task);
  ASSERT_NE(task.OutParamList(), nullptr);
  EXPECT_EQ(task.OutParamList()->count(), 0) << "OutParams that is not an array gives an empty list";
}

}  // namespace
}  // namespace ostrel::testing
