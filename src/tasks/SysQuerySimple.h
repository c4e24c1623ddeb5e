// One named backend query with input parameters, run through the task manager; its cursor
// result arrives as an in-memory table. Each run is logged with its duration.
#pragma once

#include "backend/UQueryParamList.h"
#include "backend/USession.h"
#include "backend/UTavrinSession.h"
#include "platform/MemTable.h"
#include "tasks/UQueryTask.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace ostrel {

class TSysQuerySimple {
 public:
  explicit TSysQuerySimple(bool CreateDataSet = false);
  ~TSysQuerySimple();
  TSysQuerySimple(const TSysQuerySimple&) = delete;
  TSysQuerySimple& operator=(const TSysQuerySimple&) = delete;

  void AddParamIn(const std::string& Name, const std::string& Value);
  // Runs on the calling thread; true when the backend answered "OK".
  bool QuerySync(const std::string& QueryName, int count, bool longString = false, int start_count = 0);
  // Starts in the background; the events arrive on the main thread.
  void Query(const std::string& QueryName, int count);
  void Fetch(int count);
  void SetLegacySession(const TTavrinSession* session);
  // Output parameters of the last successful query (they belong to its task); none before.
  QueryParamList* ParamsOut() const { return fParamsOut.get(); }
  void Close() {}

  QueryParamList& ParamsIn() { return fParamsIn; }
  const std::string& QueryName() const { return fQueryName; }
  bool HadError() const { return _error; }
  MemTable* ResultDataSet() const { return fResultDataSet; }
  // A table the caller keeps owning; the query fills it in place.
  void setResultDataSet(MemTable* value);

  std::function<void(TSysQuerySimple&)> onQueryEnd;
  std::function<void(TSysQuerySimple&, const std::string&)> onQueryError;
  std::function<void(TSysQuerySimple&)> onQueryStart;
  bool ClearParams = true;

 private:
  void QueryStart();
  void QueryFinish();
  void QueryDone(QueryTask* task, const std::string& name, QueryParamList& OutParams);
  void QueryError(TaskErrorReason code, const std::string& message);
  void releaseTask();

  QueryParamList fParamsIn{true};
  std::unique_ptr<QueryParamList> fParamsOut;  // refers to the task's parameters
  MemTable* fResultDataSet = nullptr;
  std::unique_ptr<MemTable> ownedResult_;  // the table this object made, if any; freed with it
  int fFetchCount = 0;
  bool DataSetWasSet = false;
  int start_count = 1;
  bool lng_str = false;
  std::string fQueryName;
  std::int64_t testtick1 = 0;
  std::int64_t testtick2 = 0;
  std::unique_ptr<QueryTaskListener> queryListener;
  bool _error = false;
  std::unique_ptr<QueryTask> qTask;
  std::unique_ptr<TSession> newSession;
  bool _isSuccesful = false;
};

}  // namespace ostrel
