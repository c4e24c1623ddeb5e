// One backend method call: posts its body to the session address + its service path and judges
// the reply envelope {"SymbCode", "Message", "OutParams"} into an outcome code, a message, an
// error kind and the output parameters.
#pragma once

#include "backend/BackendApi.h"
#include "backend/HttpQueryMethod.h"
#include "backend/UQueryParamList.h"
#include "backend/UTavrinSession.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <functional>
#include <memory>
#include <string>

namespace ostrel {

// Texts of failed exchanges, meant for users.
inline constexpr const char* kNoConnection = "Соединение с сервером отсутствует!";
inline constexpr const char* kServerError = "Ошибка сервера!";
inline constexpr const char* kUnknownError = "Неизвестная ошибка!";

class TTavrinServerMethod {
 public:
  virtual ~TTavrinServerMethod();
  TTavrinServerMethod(const TTavrinServerMethod&) = delete;
  TTavrinServerMethod& operator=(const TTavrinServerMethod&) = delete;

  // One blocking call; never raises for backend or HTTP failures.
  void QuerySync();
  // The same call without blocking; onQueryDone runs when the outcome is in.
  void Query();
  // Judges the HTTP method's reply.
  void QueryDone();
  void Clear();
  TQueryError QueryError() const { return fQueryError; }
  // The outcome as a value: empty for "OK" (a cancelled call included), else ErrorCode's kind.
  std::error_code error() const { return backendError(ErrorCode); }

  std::unique_ptr<TSysHttpQueryMethod> HttpQueryMethod;
  QueryParamList ParamsOut{true};
  TTavrinSession* Session;  // not owned
  std::string ErrorCode;
  std::string ErrorMessage;
  TQueryError fQueryError = qeSuccess;
  std::string fQueryName;
  int fFetchCount = 0;
  std::string Service;  // appended to the session address; starts with "/"
  bool Aborting = false;
  std::function<void(TTavrinServerMethod&)> onQueryDone;
  bool async = false;
  bool doAuthRestart = false;

 protected:
  TTavrinServerMethod(TTavrinSession* session, std::string service);

  virtual boost::json::object GetQueryBody() = 0;
  virtual void SuccessAction(const Envelope& reply) { (void)reply; }
  virtual void PreParseAction(const std::string& text) { (void)text; }

 private:
  std::string address() const;
};

// The stored results of a delayed report run.
class TTavrinDelayedReportDataMethod : public TTavrinServerMethod {
 public:
  TTavrinDelayedReportDataMethod(TTavrinSession* session, std::string report_id, int fetchcount);
  std::string report_id;

 protected:
  boost::json::object GetQueryBody() override;
};

// A report produced as HTML by the backend.
class TTavrinHTMLReportMethod : public TTavrinServerMethod {
 public:
  TTavrinHTMLReportMethod(TTavrinSession* session, std::string report_id, std::string QueryMethodName,
                          std::string Criteries);
  std::string report_code;
  std::string report_id;
  std::string criteries;

 protected:
  boost::json::object GetQueryBody() override;
};

}  // namespace ostrel
