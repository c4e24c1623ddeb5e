// A named backend query through "/query/run": name, token, paging window and input parameters
// out; the output parameters of the reply in.
#pragma once

#include "backend/UQueryParamList.h"
#include "tasks/USystemTask.h"

#include <functional>
#include <memory>
#include <string>

namespace ostrel {

class QueryTask;

// The result callbacks run at once on the thread that judged the reply.
class QueryTaskListener : public TaskListener {
 public:
  void QueryTaskSuccess(const std::string& QueryName, QueryParamList& OutParams);
  void QueryTaskSuccessEx(QueryTask* qTask, const std::string& QueryName, QueryParamList& OutParams);
  void FetchDone(const std::string& QueryName, QueryParamList& OutParams);

  std::function<void(const std::string&, QueryParamList&)> OnQueryTaskSuccess;
  std::function<void(QueryTask*, const std::string&, QueryParamList&)> OnQueryTaskSuccessEx;
  std::function<void(const std::string&, QueryParamList&)> OnFetchDone;
};

class QueryTask : public SystemTask {
 public:
  QueryTask(std::string QueryName, QueryParamList InParams, int RecordCount, TaskListener* listener);
  QueryTask(std::string QueryName, QueryParamList InParams, int StartRecordCount, int RecordCount,
            TaskListener* listener);

  const std::string& GetQueryName() const { return QueryName; }
  std::string GetContent() override;
  void TaskSuccessExec() override;
  // The next page with the same task, on the calling thread.
  void Fetch(int count);

  // Output parameters of the last successful execution, owned by the task; none before.
  QueryParamList* OutParamList() const { return _outParamList.get(); }
  const QueryParamList& Params() const { return InParams; }
  int startRecordCount() const { return StartRecordCount; }
  int recordCount() const { return RecordCount; }

 private:
  std::string QueryName;
  QueryParamList InParams;
  int StartRecordCount = 0;
  int RecordCount = 0;
  bool isFetching = false;
  std::unique_ptr<QueryParamList> _outParamList;
};

}  // namespace ostrel
