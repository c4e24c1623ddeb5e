// One JSON request to the backend and its reply: POST (blocking or asynchronous) and GET, with
// the program's fixed headers and log lines. The reply is stored, not judged.
#pragma once

#include "platform/HttpClient.h"

#include <boost/json/object.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace ostrel {

// Error kinds of backend calls.
enum TQueryError {
  qeSuccess,
  qeUnknownError,
  qeBadToken,
  qeJsonError,
  qeParsingError,
  qeBuildingError,
  qeSQLError,
  qeSQLEof,
  qeDBMessage,
};

// A blocking request that failed: no exchange, or a status of 400 or more other than 401 and 407.
class HttpQueryError : public std::runtime_error {
 public:
  HttpQueryError(const std::string& what, std::error_code error, int status)
      : std::runtime_error(what), error(error), status(status) {}
  std::error_code error;  // an HttpError; empty when the exchange completed with a failing status
  int status;
};

// The longest any one backend call may take, however steadily its data comes: a backend that
// trickles must not hold a report for ever. A client request's own deadline may cut it shorter.
inline constexpr std::chrono::milliseconds kBackendCallLimit = std::chrono::minutes(5);

// The program's agent token: the executable's name without extension, "/", the version.
std::string GetUserAgent();

// The request line and headers of the backend's POST and download client before any
// adjustment: HTTP/1.0, agent "Mozilla/4.0", Accept "*/*".
HttpRequest defaultClientRequest(std::string method, std::string url);

// Whether a blocking request with this outcome raises.
bool failsBlockingRequest(const HttpResult& result);
// The reason a failed blocking request gives: the client's text, or the status line.
std::string failureText(const HttpResult& result);

class TSysHttpQueryMethod {
 public:
  TSysHttpQueryMethod();
  virtual ~TSysHttpQueryMethod();  // cancels a POST in flight, which calls onQueryDone
  TSysHttpQueryMethod(const TSysHttpQueryMethod&) = delete;
  TSysHttpQueryMethod& operator=(const TSysHttpQueryMethod&) = delete;

  // Blocking POST of `JSON` (compact, every non-ASCII character \u-escaped). The completion
  // step, callback included, has run when it returns or raises HttpQueryError.
  void QuerySync(const boost::json::object& JSON, const std::string& address);
  // The same POST without blocking; the completion step runs on the main thread later.
  void Query(const boost::json::object& JSON, const std::string& address);
  // Blocking GET of `address`; `JSON` is not sent. Raises HttpQueryError when no exchange took
  // place (the completion step then does not run); any status completes normally.
  void QuerySync2(const boost::json::object& JSON, const std::string& address);
  // Aborts the POST in flight and calls onQueryDone.
  void QueryCancel();
  void Clear() {}

  // Limits of the two clients; their defaults are the program's.
  HttpLimits& postLimits() { return HttpQuery.limits; }
  HttpLimits& getLimits() { return HttpClient_.limits; }
  void setVerifyPeer(bool verify) { HttpQuery.verifyPeer = HttpClient_.verifyPeer = verify; }

  std::string fQueryName;
  int fFetchCount = 0;
  bool async = false;
  std::string strbody;  // the request as the asynchronous completion logs it
  int httpcode = 0;
  std::string strResult;
  int mode = 0;
  std::string httpError;
  std::function<void(TSysHttpQueryMethod&)> onQueryDone;
  std::string ErrorMessage;
  std::string rawStrResult;
  std::string ErrorCode;
  bool canceled = false;  // POST: cancelled or shutting down; GET: status other than 200
  std::string url;

 protected:
  // The class name the status log line carries.
  virtual const char* className() const { return "TSysHttpQueryMethod"; }

 private:
  HttpRequest buildPost(const boost::json::object& JSON, const std::string& address);
  // `requestText` and `loggedBody` belong to the request that ended; an asynchronous one may
  // have been followed by another already.
  void postDone(const HttpResult& result, const std::string& requestText, const std::string& loggedBody);
  void getDone(HttpResult&& result);  // takes the body over
  void callBack();

  HttpClient HttpQuery;    // POST
  HttpClient HttpClient_;  // GET
  std::string httpContent;  // body of the POST in progress
  bool cancelRequested = false;
  // Posted completions check it, so that none runs after the object is gone.
  std::shared_ptr<TSysHttpQueryMethod*> self_;
};

}  // namespace ostrel
