#include "tasks/SysQuerySimple.h"

#include "log/syslog.h"
#include "tasks/USystemTaskManager.h"

#include <chrono>

namespace ostrel {

namespace {

std::int64_t tickCount() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

TSysQuerySimple::TSysQuerySimple(bool) : queryListener(std::make_unique<QueryTaskListener>()) {
  queryListener->OnTaskStart = [this] { QueryStart(); };
  queryListener->OnTaskFinished = [this] { QueryFinish(); };
  queryListener->OnTaskError = [this](TaskErrorReason code, const std::string& message) { QueryError(code, message); };
  queryListener->OnQueryTaskSuccessEx = [this](QueryTask* task, const std::string& name, QueryParamList& out) {
    QueryDone(task, name, out);
  };
}

TSysQuerySimple::~TSysQuerySimple() {
  onQueryError = nullptr;
  ownedResult_.reset();  // only ever a table this object made
  queryListener.reset();
  fParamsIn.Clear();
  fParamsOut.reset();
  qTask.reset();
  newSession.reset();
}

void TSysQuerySimple::AddParamIn(const std::string& Name, const std::string& Value) {
  fParamsIn.Add(std::make_unique<QueryParam>(Name, Value));
}

void TSysQuerySimple::releaseTask() {
  fParamsOut.reset();
  qTask.reset();
}

bool TSysQuerySimple::QuerySync(const std::string& QueryName, int count, bool longString, int startCount) {
  bool result = false;
  _isSuccesful = false;
  _error = false;
  try {
    fQueryName = QueryName;
    lng_str = longString;
    fFetchCount = count;
    start_count = startCount;
    if (qTask && qTask->Active()) return false;
    releaseTask();
    AddLogString("\r\nQUERY EXECUTING:" + QueryName);
    testtick1 = tickCount();
    qTask = std::make_unique<QueryTask>(QueryName, fParamsIn.GetCopy(), startCount, count, queryListener.get());
    if (newSession) qTask->SetSession(newSession.get());
    SystemTaskManager::StartTaskSync(qTask.get());
    result = _isSuccesful;
    testtick2 = tickCount();
    AddLogString("\r\n\r\nQUERY DONE: " + QueryName + " - время выполнения запроса : " +
                 std::to_string(testtick2 - testtick1) + " мс." + " Тип запроса: [Синхронный]");
  } catch (const std::exception& e) {
    AddLogString("\r\n\r\nQUERY EXCEPTION: " + QueryName + "\r\n" + e.what());
    result = false;
  }
  return result;
}

void TSysQuerySimple::Query(const std::string& QueryName, int count) {
  _isSuccesful = false;
  _error = false;
  testtick1 = tickCount();
  fFetchCount = count;
  fQueryName = QueryName;
  if (qTask && qTask->Active()) return;
  releaseTask();
  qTask = std::make_unique<QueryTask>(QueryName, fParamsIn.GetCopy(), count, queryListener.get());
  SystemTaskManager::StartTask(qTask.get());
}

void TSysQuerySimple::Fetch(int count) {
  if (!fResultDataSet) throw std::logic_error("Fetch needs the result table of an earlier query");
  fResultDataSet->close();
  fResultDataSet->open();
  start_count += count;
  QuerySync(fQueryName, count, lng_str, start_count);
}

void TSysQuerySimple::SetLegacySession(const TTavrinSession* session) {
  if (!session) return;
  newSession = std::make_unique<TSession>();
  newSession->address = session->address;
  newSession->projectName = session->SchemeName;
  newSession->full_name = session->full_name;
  newSession->token = session->token;
  newSession->login = session->login;
}

void TSysQuerySimple::setResultDataSet(MemTable* value) {
  DataSetWasSet = value != nullptr;
  fResultDataSet = value;
}

void TSysQuerySimple::QueryStart() {
  if (onQueryStart) onQueryStart(*this);
}

void TSysQuerySimple::QueryFinish() {
  if (ClearParams) fParamsIn.Clear();
}

void TSysQuerySimple::QueryDone(QueryTask* task, const std::string&, QueryParamList& OutParams) {
  fParamsOut.reset();
  _isSuccesful = task->Successful();
  QueryParam* cursor = nullptr;
  if (OutParams.count() > 0) {
    fParamsOut = std::make_unique<QueryParamList>(false);
    for (QueryParam* p : OutParams.Params()) fParamsOut->Add(*p);
    cursor = OutParams.GetParamByType("CURSOR");
  }
  if (cursor) {
    if (DataSetWasSet) {
      cursor->GetDataTable(fResultDataSet);
    } else {
      ownedResult_.reset();
      TableRef made = cursor->GetDataTable(nullptr);
      ownedResult_ = made.owns() ? made.release() : nullptr;
      fResultDataSet = ownedResult_.get();
    }
    cursor->ParamValue.clear();  // the result's JSON text is not kept
  }
  testtick2 = tickCount();
  AddLogString("\r\nQUERY: " + fQueryName + " - время выполнения запроса : " + std::to_string(testtick2 - testtick1) +
               " мс." + " Тип запроса: [Асинхронный - стандартный]");
  if (onQueryEnd) onQueryEnd(*this);
}

void TSysQuerySimple::QueryError(TaskErrorReason, const std::string& message) {
  _error = true;
  AddLogString("Query error : " + fQueryName + ": " + message);
  if (onQueryError) onQueryError(*this, message);
  if (onQueryEnd) onQueryEnd(*this);
}

}  // namespace ostrel
