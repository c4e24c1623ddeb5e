#include "tasks/UQueryTask.h"

#include "platform/Json.h"

#include <boost/json/parse.hpp>

namespace ostrel {

void QueryTaskListener::QueryTaskSuccess(const std::string& QueryName, QueryParamList& OutParams) {
  if (OnQueryTaskSuccess) OnQueryTaskSuccess(QueryName, OutParams);
}

void QueryTaskListener::QueryTaskSuccessEx(QueryTask* qTask, const std::string& QueryName, QueryParamList& OutParams) {
  if (OnQueryTaskSuccessEx) OnQueryTaskSuccessEx(qTask, QueryName, OutParams);
}

void QueryTaskListener::FetchDone(const std::string& QueryName, QueryParamList& OutParams) {
  if (OnFetchDone) OnFetchDone(QueryName, OutParams);
}

QueryTask::QueryTask(std::string queryName, QueryParamList inParams, int recordCount, TaskListener* listener)
    : QueryTask(std::move(queryName), std::move(inParams), 0, recordCount, listener) {}

QueryTask::QueryTask(std::string queryName, QueryParamList inParams, int startRecordCount, int recordCount,
                     TaskListener* listener)
    : QueryName(std::move(queryName)),
      InParams(std::move(inParams)),
      StartRecordCount(startRecordCount),
      RecordCount(recordCount) {
  taskListener = listener;
  destination = "/query/run";
}

std::string QueryTask::GetContent() {
  _outParamList.reset();
  boost::json::object body{{"queryName", QueryName},
                           {"token", session ? session->token : std::string()},
                           {"count", RecordCount},
                           {"start_count", StartRecordCount},
                           {"params", InParams.ToJson()}};
  return writeJson(body);
}

void QueryTask::TaskSuccessExec() {
  const boost::json::value reply = boost::json::parse(taskResp->requestBody);
  _outParamList = std::make_unique<QueryParamList>(true);
  if (const auto* o = reply.if_object())
    if (const auto* out = o->if_contains("OutParams"); out && out->is_array()) _outParamList->AddFromJson(*out);
  auto* listener = dynamic_cast<QueryTaskListener*>(taskListener);
  if (!listener) return;
  if (isFetching) {
    listener->FetchDone(QueryName, *_outParamList);
  } else {
    listener->QueryTaskSuccess(QueryName, *_outParamList);
    listener->QueryTaskSuccessEx(this, QueryName, *_outParamList);
  }
}

void QueryTask::Fetch(int count) {
  if (isFetching) return;
  isFetching = true;
  StartRecordCount += RecordCount;
  RecordCount = count;
  try {
    Execute();
    PostExecute();
  } catch (...) {
    isFetching = false;
    throw;
  }
  isFetching = false;
}

}  // namespace ostrel
