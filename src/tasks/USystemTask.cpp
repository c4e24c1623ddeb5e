#include "tasks/USystemTask.h"

#include "backend/BackendApi.h"
#include "backend/HttpQueryMethod.h"
#include "platform/Json.h"
#include "tasks/UAsyncTask.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/host_name.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/json/parse.hpp>

namespace ostrel {

namespace {

constexpr auto kInactivity = std::chrono::seconds(60000);

}  // namespace

std::string GetIPAddress() {
  // The address does not change while the program runs; one lookup serves every request.
  static const std::string address = [] {
    try {
      boost::asio::io_context io;
      boost::asio::ip::tcp::resolver resolver(io);
      for (const auto& entry : resolver.resolve(boost::asio::ip::host_name(), ""))
        if (entry.endpoint().address().is_v4()) return entry.endpoint().address().to_string();
    } catch (const std::exception&) {
    }
    return std::string("127.0.0.1");
  }();
  return address;
}

std::string connectionProblemText(int status) { return "Пробема с подключением, код " + std::to_string(status); }

SystemTask::SystemTask() {
  limits.inactivity = kInactivity;
  limits.total = kBackendCallLimit;
}

SystemTask::~SystemTask() {
  if (thread) thread->SetTask(nullptr);
}

void SystemTask::SetThread(TAsyncTask* runner) {
  thread = runner;
  if (taskListener) taskListener->setThread(runner);
}

void SystemTask::Execute() {
  _active = true;
  isSucessful = false;
  if (taskListener) taskListener->TaskStarted();
  const std::string body = GetContent();
  taskResp = ExecRequest(body);
  if (taskListener) taskListener->TaskFinished();
}

std::unique_ptr<TaskResponse> SystemTask::ExecRequest(const std::string& content) {
  if (!session && host.empty()) throw std::logic_error("The task has no session");
  const std::string base = !host.empty() ? host : session->address;
  HttpRequest request = defaultClientRequest(method == "GET" ? "GET" : "POST", base + destination + GetURLParams());
  request.http10 = false;
  request.headers.push_back("Content-Type: application/json");
  if (method == "POST") request.body = content;

  HttpClient client;
  client.limits = limits;
  client.verifyPeer = verifyPeer;
  client.beforeHeaderSend = [](std::vector<std::string>& lines) {
    const std::string agent = GetUserAgent();
    if (!agent.empty())
      for (auto& line : lines)
        if (line.find("User-Agent") != std::string::npos) line += " " + agent;
    // Sent without the blank before the colon that older clients used: HTTP servers must
    // refuse a header name followed by white space.
    lines.push_back("Local-ip: " + GetIPAddress());
  };
  const HttpResult result = client.send(request);

  if (result.status != 200 && result.status != 500)
    return std::make_unique<TaskResponse>(connectionProblemText(result.status), "HTTP_ERROR", "HTTP_ERROR");
  try {
    const std::optional<Envelope> reply = readEnvelope(result.body);
    if (!reply || !reply->code) return nullptr;
    if (reply->ok()) return std::make_unique<TaskResponse>(result.body);
    return std::make_unique<TaskResponse>(reply->message, *reply->code, "");
  } catch (const std::exception& e) {
    return std::make_unique<TaskResponse>(e.what(), "HTTP_ERROR", "HTTP_ERROR");
  }
}

void SystemTask::PostExecute() {
  _active = false;
  if (!taskResp) {
    if (taskListener) taskListener->TaskStop(this);
    return;
  }
  const std::string code = taskResp->symbCode;
  const std::string message = taskResp->srvMessage;
  // The stop notice follows whatever happened to the other callbacks; their failure is passed on.
  std::exception_ptr failure;
  try {
    isSucessful = code == "OK";
    if (isSucessful) TaskSuccessExec();
    else if (taskListener) raiseError(code, message);
  } catch (...) {
    failure = std::current_exception();
  }
  if (taskListener) taskListener->TaskStop(this);
  if (failure) std::rethrow_exception(failure);
}

void SystemTask::raiseError(const std::string& code, const std::string& message) {
  if (code == "QUERY_USER_ERROR") {
    taskListener->TaskError(TaskErrorReason::QUERY_USER_ERROR, message);
  } else if (code == "QUERY_ERROR") {
    taskListener->TaskError(TaskErrorReason::QUERY_ERROR, message);
    taskListener->TaskErrorEx(this, TaskErrorReason::QUERY_ERROR, message);
  } else if (code == "INVALID_TOKEN") {
    taskListener->TaskError(TaskErrorReason::INVALID_TOKEN, message);
  } else if (code == "TOKEN_EXPIRED") {
    taskListener->TaskError(TaskErrorReason::TOKEN_EXPIRED, message);
  } else if (code == "HTTP_ERROR") {
    taskListener->TaskError(TaskErrorReason::CONNECTION_ERROR, message);
  } else {
    taskListener->TaskError(TaskErrorReason::GENERIC_ERROR, message);
    taskListener->TaskErrorEx(this, TaskErrorReason::GENERIC_ERROR, message);
  }
}

void SystemTask::TaskSuccessExec() {
  if (taskListener) taskListener->TaskSuccessed(*taskResp);
}

}  // namespace ostrel
