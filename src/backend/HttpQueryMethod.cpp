#include "backend/HttpQueryMethod.h"

#include "log/Comments.h"
#include "log/SecretMask.h"
#include "log/syslog.h"
#include "platform/Json.h"
#include "platform/MainThread.h"
#include "platform/Paths.h"
#include "platform/Shutdown.h"

#include <chrono>
#include <thread>

namespace ostrel {

namespace {

constexpr auto kPostInactivity = std::chrono::seconds(600000);
constexpr auto kGetConnect = std::chrono::milliseconds(15000);
constexpr auto kGetResponse = std::chrono::milliseconds(60000);

}  // namespace

std::string GetUserAgent() {
  VersionInfo info;
  std::string version;
  if (!GetAppVersion(info, version)) return {};
  return executablePath().stem().string() + "/" + version;
}

HttpRequest defaultClientRequest(std::string method, std::string url) {
  HttpRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.http10 = true;
  r.headers = {"User-Agent: Mozilla/4.0", "Accept: */*"};
  return r;
}

bool failsBlockingRequest(const HttpResult& result) {
  return !result.completed() || (result.status >= 400 && result.status != 401 && result.status != 407);
}

std::string failureText(const HttpResult& result) {
  return result.completed() ? result.statusLine() : result.errorText;
}

TSysHttpQueryMethod::TSysHttpQueryMethod() : self_(std::make_shared<TSysHttpQueryMethod*>(this)) {
  HttpQuery.limits.inactivity = kPostInactivity;
  HttpQuery.limits.total = kBackendCallLimit;
  // Every POST carries the program's token after the client's agent text.
  HttpQuery.beforeHeaderSend = [](std::vector<std::string>& lines) {
    const std::string agent = GetUserAgent();
    if (agent.empty()) return;
    for (auto& line : lines)
      if (line.find("User-Agent") != std::string::npos) line += " " + agent;
  };
  HttpClient_.limits.connect = kGetConnect;
  HttpClient_.limits.inactivity = kGetResponse;
  HttpClient_.limits.total = kBackendCallLimit;
}

TSysHttpQueryMethod::~TSysHttpQueryMethod() {
  if (HttpQuery.busy()) QueryCancel();
  *self_ = nullptr;
}

HttpRequest TSysHttpQueryMethod::buildPost(const boost::json::object& JSON, const std::string& address) {
  url = address;
  httpContent = writeJson(JSON);
  cancelRequested = false;
  HttpRequest request = defaultClientRequest("POST", address);
  request.headers.push_back("Content-Type: application/json");
  request.body = httpContent;
  return request;
}

void TSysHttpQueryMethod::QuerySync(const boost::json::object& JSON, const std::string& address) {
  strbody.clear();
  const HttpRequest request = buildPost(JSON, address);
  const HttpResult result = HttpQuery.send(request);
  postDone(result, httpContent, strbody);
  if (failsBlockingRequest(result)) throw HttpQueryError(failureText(result), result.error, result.status);
}

void TSysHttpQueryMethod::Query(const boost::json::object& JSON, const std::string& address) {
  async = true;
  // Wait for an earlier request first, so that each completion logs its own request.
  while (HttpQuery.busy()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    MainThread::processPending();
  }
  strbody = writeJson(JSON);
  try {
    HttpRequest request = buildPost(JSON, address);
    std::weak_ptr<TSysHttpQueryMethod*> alive = self_;
    HttpQuery.sendAsync(std::move(request), [alive, sent = httpContent, logged = strbody](HttpResult result) {
      if (auto self = alive.lock(); self && *self) (*self)->postDone(result, sent, logged);
    });
  } catch (...) {
    if (onQueryDone) onQueryDone(*this);
  }
}

void TSysHttpQueryMethod::postDone(const HttpResult& result, const std::string& requestText,
                                   const std::string& loggedBody) {
  try {
    canceled = cancelRequested || shuttingDown();
    httpcode = result.status;
    strResult.clear();
    AddLogString("HTTP QUERY DONE - BODY: " + maskJsonSecrets(loggedBody));
    strbody.clear();
    if (!cancelRequested) {  // a cancelled request has given up its reply
      strResult = result.body;
      rawStrResult = strResult;
      httpError.clear();
      if (httpcode != 200)
        AddLogString("QUERY RESULT \r\n" + maskJsonSecrets(requestText) + "\r\n" + maskJsonSecrets(strResult));
      AddLogString(std::string("QUERY RESULT ") + className() + " (errcode " + std::to_string(result.error.value()) +
                   ") (httpcode = " + std::to_string(httpcode) + "): ");
    }
  } catch (const std::exception& e) {
    AddLogString(std::string("Query exception ") + e.what());
    AddLogString("Query exception stack");
  }
  httpContent.clear();
  callBack();
}

void TSysHttpQueryMethod::QuerySync2(const boost::json::object&, const std::string& address) {
  strbody.clear();
  url = address;
  httpContent.clear();
  HttpRequest request;
  request.method = "GET";
  request.url = address;
  request.headers = {"User-Agent: " + GetUserAgent(), "Accept: */*",
                     "Accept-Encoding: " + HttpClient::supportedContentCodings(), "Content-Type: application/json"};
  HttpResult result = HttpClient_.send(request);
  if (!result.completed()) throw HttpQueryError(result.errorText, result.error, result.status);
  getDone(std::move(result));
}

void TSysHttpQueryMethod::getDone(HttpResult&& result) {
  try {
    canceled = result.status != 200;
    httpcode = result.status;
    strResult.clear();
    AddLogString("HTTP QUERY DONE - BODY: " + strbody);
    strbody.clear();
    const std::string contentType = result.header("Content-Type");
    strResult = decodeBodyText(std::move(result.body), contentType);
    rawStrResult = strResult;
    httpError.clear();
    if (httpcode != 200) AddLogString("QUERY RESULT \r\n\r\n" + maskJsonSecrets(strResult));
    AddLogString(std::string("QUERY RESULT ") + className() + " (errcode " + std::to_string(httpcode) +
                 ") (httpcode = " + std::to_string(httpcode) + "): ");
  } catch (const std::exception& e) {
    AddLogString(std::string("Query exception ") + e.what());
    AddLogString("Query exception stack");
  }
  callBack();
}

void TSysHttpQueryMethod::callBack() {
  AddLogString("onQueryDone");
  if (onQueryDone) {
    AddLogString("onQueryDone - assigned");
    onQueryDone(*this);
  }
}

void TSysHttpQueryMethod::QueryCancel() {
  cancelRequested = true;
  canceled = true;
  HttpQuery.abort();
  httpContent.clear();
  if (onQueryDone) onQueryDone(*this);
}

}  // namespace ostrel
