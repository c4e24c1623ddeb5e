#include "server/HttpSession.h"

#include "log/Comments.h"
#include "log/SecretMask.h"
#include "server/RequestQuery.h"
#include "server/ServerCore.h"
#include "server/StaticFiles.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cctype>
#include <chrono>
#include <optional>
#include <utility>

namespace ostrel::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;

constexpr std::string_view kServerHeader = "Ostrel";
constexpr std::string_view kSlotRefusal = "Maximum count of reports has been reached.";

bool isTrue(const std::string* value) {
  if (!value) return false;
  std::string v = *value;
  for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return v == "1" || v == "true" || v == "yes" || v == "on";
}

ReportAnswer textAnswer(int status, std::string text) {
  ReportAnswer answer;
  answer.status = status;
  answer.contentType = "text/plain; charset=utf-8";
  answer.body = std::move(text);
  return answer;
}

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, ServerCore& core) : stream_(std::move(socket)), core_(core) {
    beast::error_code ec;
    const auto remote = stream_.socket().remote_endpoint(ec);
    client_ = ec ? "-" : remote.address().to_string();
  }

  void start() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->readRequest(); });
  }

 private:
  const ServerConfig& config() const { return *core_.config; }

  void readRequest() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(config().maxHeaderSize));
    parser_->body_limit(config().maxBodySize);
    method_ = loggedTarget_ = "-";
    stream_.expires_after(config().socketTimeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHeader(ec); });
  }

  // False when the read failed; then the connection is answered or closed.
  bool readFailed(beast::error_code ec) {
    if (!ec) return false;
    if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::operation_aborted)
      closeQuietly();
    else if (ec == http::error::header_limit)
      refuse(431, "Request header fields too large");
    else if (ec == http::error::body_limit)
      refuse(413, "Request body too large");
    else if (ec.category() == http::make_error_code(http::error::bad_target).category())
      refuse(400, "Malformed request");
    else
      closeQuietly();
    return true;
  }

  // The request line and headers are in: the hook hears of the request before its body is read.
  void onHeader(beast::error_code ec) {
    if (readFailed(ec)) return;
    started_ = SteadyClock::now();
    const auto& header = parser_->get();
    method_ = std::string(header.method_string());
    const http::verb verb = header.method();
    const std::string_view target = header.target();
    std::string decoded = escapeControls(percentDecode(target));
    if (!decoded.empty() && decoded.front() == '/') decoded.erase(0, 1);
    if (verb != http::verb::get && verb != http::verb::head && verb != http::verb::post) {
      loggedTarget_ = maskSecrets("/" + decoded);
      extraAllow_ = true;
      return refuse(405, "Method not allowed");
    }
    if (verb != http::verb::post) {
      query_ = parseGetTarget(target);
      for (const std::string& secret : query_.secrets) registerSecret(secret);
    }
    loggedTarget_ = maskSecrets("/" + decoded);
    callHeaderMessageHook(this, maskSecrets("HttpRequest: " + decoded));
    if (parser_->is_done()) return onRead({});
    // Clients that ask first (curl does for larger bodies) would otherwise wait before sending.
    if (beast::iequals(header[http::field::expect], "100-continue")) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      return asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                               [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                 if (ec) return self->closeQuietly();
                                 self->readBody();
                               });
    }
    readBody();
  }

  void readBody() {
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onRead(ec); });
  }

  void onRead(beast::error_code ec) {
    if (readFailed(ec)) return;
    request_ = parser_->release();
    handleRequest();
  }

  // Answers a request that cannot be read further and closes the connection after it.
  void refuse(int status, std::string text) {
    request_ = {};
    request_.version(11);
    request_.keep_alive(false);
    if (method_ == "-") started_ = SteadyClock::now();
    answer(textAnswer(status, std::move(text)));
  }

  void handleRequest() {
    const http::verb verb = request_.method();
    if (verb == http::verb::post) {
      query_ = parsePostBody(request_.target(), request_.body());
      for (const std::string& secret : query_.secrets) registerSecret(secret);
    }
    if (!query_.error.empty()) return answer(textAnswer(400, query_.error));
    if (core_.accounts) {
      const UserAccount* account = core_.accounts->check(request_[http::field::authorization]);
      if (!account) {
        challenge_ = true;
        return answer(textAnswer(401, "Authentication required"));
      }
      user_ = account->login;
      group_ = account->group;
    }
    if (query_.reportName) return startReport();
    if (const std::string* name = query_.param("getvariable")) return answer(serverVariable(*name));
    // Reserved paths, never served from the root folder.
    if (query_.path == "/health") {
      return answer(textAnswer(200, "OK\nbusy slots: " + std::to_string(core_.slots.busy()) + "\n"));
    }
    if (query_.path == "/metrics") {
      ReportAnswer a = textAnswer(200, core_.metrics.text(core_.slots.busy(), core_.slots.waiting()));
      a.contentType = "text/plain; version=0.0.4; charset=utf-8";
      return answer(std::move(a));
    }
    if (verb == http::verb::post) return answer(textAnswer(400, "A POST request must name a report"));
    StaticAnswer file = serveStaticFile(config().rootPath, config().indexFile, query_.path);
    if (file.status != 200) return answer(textAnswer(file.status, file.body));
    ReportAnswer a;
    a.contentType = std::move(file.contentType);
    a.body = std::move(file.body);
    answer(std::move(a));
  }

  ReportAnswer serverVariable(const std::string& name) {
    std::string key = name;
    for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (key == "SERVER_NAME") return textAnswer(200, "Ostrel report server");
    if (key == "SERVER_VERSION") {
      VersionInfo info;
      std::string version;
      GetAppVersion(info, version);
      return textAnswer(200, version);
    }
    if (key == "REPORTS_BUILDING") return textAnswer(200, std::to_string(core_.slots.busy()));
    if (key == "REPORTS_WAITING") return textAnswer(200, std::to_string(core_.slots.waiting()));
    if (key == "REPORTS_MAX") return textAnswer(200, std::to_string(core_.slots.limit()));
    return textAnswer(404, "Unknown server variable \"" + name + "\"");
  }

  void startReport() {
    job_ = ReportJob{};
    job_.reportName = *query_.reportName;
    job_.user = user_;
    job_.group = group_;
    const std::string* formatName = query_.param("format");
    job_.format = exports::findFormat(formatName ? *formatName : "html");
    if (!job_.format)
      return answer(textAnswer(400, "Unknown format \"" + *formatName + "\". Formats: " + exports::formatNames()));
    job_.options.pageNavigation = isTrue(query_.param("pagenav"));
    job_.options.multiPage = isTrue(query_.param("multipage"));
    if (const std::string* range = query_.param("pagerange"); range && !range->empty()) {
      if (!exports::parsePageRange(*range, job_.options))
        return answer(textAnswer(400, "Invalid page range \"" + *range + "\""));
    }
    job_.options.parameters = query_.all;

    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(config().waitTimeout);
    core_.slots.acquire(stream_.get_executor(), wait,
                        [self = shared_from_this()](ReportSlot* slot) { self->onSlot(slot); });
  }

  void onSlot(ReportSlot* slot) {
    if (!slot) {
      core_.log.error("Report " + job_.reportName + " refused: no report slot freed in time");
      ReportAnswer refused = errorAnswer(503, kSlotRefusal);
      retryAfter_ = true;
      return answer(std::move(refused));
    }
    slot_ = slot;
    // Each request starts from a fresh report: an earlier request's template, data, variables
    // and limits never carry over.
    slot->report.Clear();
    slot->report.limits = engine::BuildLimits{};
    slot->errorText.clear();
    job_.variables = std::move(query_.variables);
    const auto start = SteadyClock::now();
    try {
      if (slot->handler) slot->handler->getVariables(*slot, job_.reportName, job_.variables, job_.user);
    } catch (const std::exception& e) {
      core_.log.error("Report " + job_.reportName + ": get-variables failed: " + e.what());
      return answer(errorAnswer(500, "The report could not be prepared."));
    } catch (...) {
      core_.log.error("Report " + job_.reportName + ": get-variables failed");
      return answer(errorAnswer(500, "The report could not be prepared."));
    }
    variablesMs_ = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count();
    asio::post(*core_.builds, [self = shared_from_this(), slot] {
      ReportAnswer result = produceReport(*slot, self->job_, self->core_.cache, self->core_.log);
      asio::post(self->stream_.get_executor(),
                 [self, result = std::move(result)]() mutable { self->answer(std::move(result)); });
    });
  }

  void answer(ReportAnswer result) {
    const bool head = request_.method() == http::verb::head;
    response_ = {};
    response_.version(request_.version() == 10 ? 10 : 11);
    response_.result(static_cast<http::status>(result.status));
    response_.set(http::field::server, kServerHeader);
    if (!result.contentType.empty()) response_.set(http::field::content_type, result.contentType);
    if (!result.disposition.empty()) response_.set(http::field::content_disposition, result.disposition);
    if (job_.format || retryAfter_) response_.set(http::field::cache_control, "no-store");
    if (retryAfter_) response_.set(http::field::retry_after, "1");
    if (extraAllow_) response_.set(http::field::allow, "GET, HEAD, POST");
    if (challenge_)
      response_.set(http::field::www_authenticate, "Basic realm=\"" + config().realm + "\", charset=\"UTF-8\"");
    response_.keep_alive(request_.keep_alive());  // refusals of unreadable requests clear it
    const std::size_t size = result.body.size();
    response_.body() = std::move(result.body);
    response_.prepare_payload();
    if (head) {
      response_.body().clear();
      response_.content_length(size);
    }
    answered_ = result;
    answered_.body.clear();
    bodySize_ = size;
    // The answer is complete in memory, so the slot is free for the next request now: a client
    // that reads slowly does not keep a slot from others.
    if (slot_) core_.slots.release(std::exchange(slot_, nullptr));
    writeAccessLine();
    stream_.expires_after(config().socketTimeout);
    http::async_write(stream_, response_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->onWritten(ec);
    });
  }

  void onWritten(beast::error_code ec) {
    if (ec) core_.log.error("Answer to " + client_ + " for \"" + loggedTarget_ + "\" not delivered: " + ec.message());
    const bool keepAlive = response_.keep_alive();
    job_ = ReportJob{};
    query_ = RequestQuery{};
    retryAfter_ = extraAllow_ = challenge_ = false;
    user_.clear();
    group_.clear();
    variablesMs_ = 0;
    if (ec) return closeQuietly();
    if (!keepAlive) return closeQuietly();
    readRequest();
  }

  void writeAccessLine() {
    const auto total =
        std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - started_).count();
    std::string line = client_ + " \"" + method_ + " " + loggedTarget_ + "\" " + std::to_string(answered_.status) +
                       " " + std::to_string(bodySize_) + " " + std::to_string(total) + "ms";
    if (job_.format && std::string_view(answered_.source) != "-") {
      line += " format=" + std::string(job_.format->name) + " " + answered_.source +
              " variables=" + std::to_string(variablesMs_) + "ms report=" + std::to_string(answered_.reportMs) +
              "ms build=" + std::to_string(answered_.buildMs) + "ms export=" + std::to_string(answered_.exportMs) +
              "ms";
    }
    core_.log.access(line);
    core_.metrics.record(answered_.status, job_.format ? std::string(job_.format->name) : std::string(),
                         answered_.source, answered_.buildMs, answered_.exportMs);
  }

  void closeQuietly() {
    if (slot_) core_.slots.release(std::exchange(slot_, nullptr));
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.close();
  }

 public:
  ~HttpSession() {
    if (slot_) core_.slots.release(slot_);
  }

 private:
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  ServerCore& core_;
  std::string client_;

  std::optional<http::request_parser<http::string_body>> parser_;
  http::request<http::string_body> request_;
  http::response<http::string_body> response_;
  // The request in progress:
  SteadyClock::time_point started_;
  std::string method_, loggedTarget_;
  RequestQuery query_;
  ReportJob job_;
  ReportSlot* slot_ = nullptr;  // held from get-variables until the answer is ready
  long long variablesMs_ = 0;
  ReportAnswer answered_;
  std::size_t bodySize_ = 0;
  bool retryAfter_ = false, extraAllow_ = false, challenge_ = false;
  std::string user_, group_;  // of the request being answered, when it authenticated
};

}  // namespace

void startHttpSession(tcp::socket socket, ServerCore& core) {
  std::make_shared<HttpSession>(std::move(socket), core)->start();
}

}  // namespace ostrel::server
