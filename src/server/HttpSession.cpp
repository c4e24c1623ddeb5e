#include "server/HttpSession.h"

#include "log/Comments.h"
#include "log/SecretMask.h"
#include "platform/CallContext.h"
#include "platform/Codec.h"
#include "server/PrintRequest.h"
#include "server/RequestQuery.h"
#include "server/ServerCore.h"
#include "server/StaticFiles.h"
#include "server/StatusPage.h"

#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using SteadyClock = std::chrono::steady_clock;

constexpr std::string_view kServerHeader = "Ostrel";
constexpr std::string_view kSlotRefusal = "Maximum count of reports has been reached.";

ReportAnswer textAnswer(int status, std::string text) {
  ReportAnswer answer;
  answer.status = status;
  answer.contentType = "text/plain; charset=utf-8";
  answer.body = std::move(text);
  return answer;
}

// A report's bytes to its client while they are written; a write waits for a slow client no
// longer than the request may still take.
class StreamedAnswer final : public AnswerSink {
 public:
  StreamedAnswer(http::Responder responder, http::Response header, std::shared_ptr<CallContext> context)
      : responder_(std::move(responder)), header_(std::move(header)), context_(std::move(context)) {}

  void begin(const std::string& contentType, const std::string& disposition) override {
    if (!contentType.empty()) header_.set(bhttp::field::content_type, contentType);
    if (!disposition.empty()) header_.set(bhttp::field::content_disposition, disposition);
    body_ = responder_.stream(std::move(header_));
  }
  bool write(std::string bytes) override {
    const std::optional<std::chrono::milliseconds> left = context_->remaining();
    return body_ && body_->write(std::move(bytes), left ? http::BodyStream::Clock::now() + *left
                                                        : http::BodyStream::Clock::time_point::max());
  }
  // On the connection's strand, once the answer's fate is known.
  void close(bool whole) {
    if (!body_) return;
    if (whole)
      body_->end();
    else
      body_->cut();
  }

 private:
  http::Responder responder_;
  http::Response header_;
  std::shared_ptr<CallContext> context_;
  std::shared_ptr<http::BodyStream> body_;
};

class HttpSession final : public http::ConnectionHandler, public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(const http::ConnectionInfo& connection, ServerCore& core)
      : core_(core), client_(connection.clientAddress) {}

  ~HttpSession() override {
    if (slot_) core_.slots.release(slot_);
    endRequest();
  }

  // The request line and headers are in: the hook hears of the request before its body is read.
  std::optional<http::Response> onHeader(const http::RequestHeader& header) override {
    started_ = SteadyClock::now();
    method_ = std::string(header.method_string());
    const bhttp::verb verb = header.method();
    const std::string_view target = header.target();
    // Secrets are masked by their place first, before anything can refuse the request.
    std::string decoded = loggableTarget(target);
    if (!decoded.empty() && decoded.front() == '/') decoded.erase(0, 1);
    if (verb != bhttp::verb::get && verb != bhttp::verb::head && verb != bhttp::verb::post) {
      loggedTarget_ = "/" + decoded;
      extraAllow_ = true;
      request_ = {};  // answered without its body, and the connection closes
      request_.version(11);
      request_.keep_alive(false);
      return makeResponse(textAnswer(405, "Method not allowed"));
    }
    if (verb != bhttp::verb::post) {
      query_ = parseGetTarget(target);
      for (const std::string& secret : query_.secrets) registerSecret(secret);
    }
    loggedTarget_ = "/" + decoded;
    callHeaderMessageHook(this, "HttpRequest: " + decoded);
    return std::nullopt;
  }

  void onRequest(http::Request request, http::Responder responder) override {
    request_ = std::move(request);
    inFlight_ = true;
    core_.inFlight.begin();
    handleRequest(responder);
  }

  // The build (or the wait for the backend) goes on for nobody: stop it like a deadline would.
  void onClientGone() override {
    if (context_) context_->cancel();
  }

  // A request the listener could not read: logged like every answer.
  void onRefusal(http::Response& response) override {
    if (method_ == "-") started_ = SteadyClock::now();
    answered_ = ReportAnswer{};
    answered_.status = response.result_int();
    bodySize_ = response.body().size();
    writeAccessLine();
  }

  void onWritten(beast::error_code ec) override {
    if (ec) core_.log.error("Answer to " + client_ + " for \"" + loggedTarget_ + "\" not delivered: " + ec.message());
    endRequest();
    job_ = ReportJob{};
    query_ = RequestQuery{};
    retryAfter_ = extraAllow_ = challenge_ = false;
    user_.clear();
    group_.clear();
    variablesMs_ = slotWaitMs_ = 0;
    method_ = loggedTarget_ = "-";
  }

 private:
  const ServerConfig& config() const { return *core_.config; }

  // The responder goes along with the request, not into a member: a connection must not be kept
  // alive by its own handler.
  void handleRequest(const http::Responder& responder) {
    const bhttp::verb verb = request_.method();
    if (verb == bhttp::verb::post) {
      query_ = parsePostBody(request_.target(), request_.body());
      for (const std::string& secret : query_.secrets) registerSecret(secret);
    }
    if (!query_.error.empty()) return answer(textAnswer(400, query_.error), responder);
    if (core_.accounts) {
      const UserAccount* account = core_.accounts->check(request_[bhttp::field::authorization]);
      if (!account) {
        challenge_ = true;
        return answer(textAnswer(401, "Authentication required"), responder);
      }
      user_ = account->login;
      group_ = account->group;
    }
    if (query_.reportName) return startReport(responder);
    if (const std::string* name = query_.param("getvariable")) return answer(serverVariable(*name), responder);
    // Reserved paths, never served from the root folder.
    if (query_.path == "/health") {
      // A load balancer takes a draining server out of rotation while it finishes its requests.
      if (core_.draining) return answer(textAnswer(503, "Draining\n"), responder);
      return answer(textAnswer(200, "OK\nbusy slots: " + std::to_string(core_.slots.busy()) + "\n"), responder);
    }
    if (query_.path == "/metrics") {
      ReportAnswer a = textAnswer(200, core_.metrics.text(core_.slots.busy(), core_.slots.waiting()) + fontsText());
      a.contentType = "text/plain; version=0.0.4; charset=utf-8";
      return answer(std::move(a), responder);
    }
    if (config().statusEnabled && isStatusPath(query_.path)) {
      return serveStatus(core_, query_.path, request_["Last-Event-ID"], responder.executor(),
                         [self = shared_from_this(), responder](ReportAnswer a) { self->answer(std::move(a), responder); });
    }
    if (verb == bhttp::verb::post) return answer(textAnswer(400, "A POST request must name a report"), responder);
    StaticAnswer file = serveStaticFile(config().rootPath, config().indexFile, query_.path);
    if (file.status != 200) return answer(textAnswer(file.status, file.body), responder);
    ReportAnswer a;
    a.contentType = std::move(file.contentType);
    a.body = std::move(file.body);
    answer(std::move(a), responder);
  }

  ReportAnswer serverVariable(const std::string& name) {
    const std::string key = toUpperAscii(name);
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

  void startReport(const http::Responder& responder) {
    job_ = ReportJob{};
    job_.reportName = *query_.reportName;
    job_.user = user_;
    job_.group = group_;
    if (asksToPrint(query_)) {
      // A HEAD request must not print: clients and proxies send it to look, not to act.
      if (request_.method() == bhttp::verb::head)
        return answer(textAnswer(400, "A print request must be sent with GET or POST"), responder);
      PrintCheck check = readPrintRequest(query_, config().print, request_[bhttp::field::accept]);
      if (!check.request) return answer(textAnswer(check.status, check.refusal), responder);
      job_.print = std::move(check.request);
      job_.format = exports::findFormat("pdf");  // what goes to the printer
    } else {
      const std::string* formatName = query_.param("format");
      job_.format = exports::findFormat(formatName ? *formatName : "html");
      if (!job_.format)
        return answer(textAnswer(400, "Unknown format \"" + *formatName + "\". Formats: " + exports::formatNames()),
                      responder);
    }
    job_.options.pageNavigation = isOn(query_.param("pagenav"));
    job_.options.multiPage = isOn(query_.param("multipage"));
    if (const std::string* range = query_.param("pagerange"); range && !range->empty()) {
      if (!exports::parsePageRange(*range, job_.options))
        return answer(textAnswer(400, "Invalid page range \"" + *range + "\""), responder);
    }
    job_.options.parameters = query_.all;
    context_ = std::make_shared<CallContext>(config().reportTimeout);
    core_.inFlight.attach(context_.get());

    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(config().waitTimeout);
    core_.slots.acquire(responder.executor(), wait,
                        [self = shared_from_this(), responder](ReportSlot* slot) { self->onSlot(slot, responder); });
  }

  void onSlot(ReportSlot* slot, const http::Responder& responder) {
    slotWaitMs_ = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - started_).count();
    if (!slot) {
      core_.log.error("Report " + job_.reportName + " refused: no report slot freed in time");
      ReportAnswer refused = errorAnswer(503, kSlotRefusal);
      retryAfter_ = true;
      return answer(std::move(refused), responder);
    }
    slot_ = slot;
    // Each request starts from a fresh report: an earlier request's template, data, variables
    // and limits never carry over.
    slot->report.Clear();
    slot->report.limits = engine::BuildLimits{};
    slot->report.limits.stop = context_.get();
    slot->report.limits.maxMemory = config().maxBuildMemory;
    slot->errorText.clear();
    slot->failure.clear();
    slot->refusedWith = 0;
    job_.variables = std::move(query_.variables);
    const auto start = SteadyClock::now();
    if (std::optional<ReportAnswer> ended = interruptedAnswer(*context_, job_.reportName, core_.log))
      return answer(std::move(*ended), responder);
    try {
      CallScope scope(context_.get());
      if (slot->handler) slot->handler->getVariables(*slot, job_.reportName, job_.variables, job_.user);
    } catch (const std::exception& e) {
      if (std::optional<ReportAnswer> ended = interruptedAnswer(*context_, job_.reportName, core_.log, true))
        return answer(std::move(*ended), responder);
      core_.log.error("Report " + job_.reportName + ": get-variables failed: " + e.what());
      return answer(errorAnswer(500, "The report could not be prepared."), responder);
    } catch (...) {
      if (std::optional<ReportAnswer> ended = interruptedAnswer(*context_, job_.reportName, core_.log, true))
        return answer(std::move(*ended), responder);
      core_.log.error("Report " + job_.reportName + ": get-variables failed");
      return answer(errorAnswer(500, "The report could not be prepared."), responder);
    }
    variablesMs_ = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count();
    if (std::optional<ReportAnswer> ended = interruptedAnswer(*context_, job_.reportName, core_.log))
      return answer(std::move(*ended), responder);
    if (slot->refusedWith >= 400 && slot->refusedWith < 500) {
      core_.log.info("Report " + job_.reportName + " refused (" + std::to_string(slot->refusedWith) + "): " + slot->errorText);
      return answer(errorAnswer(slot->refusedWith, slot->errorText), responder);
    }
    // HTTP/1.1 can carry a body whose length is not known yet (chunked); a HEAD request wants
    // none, and an HTTP/1.0 client could not tell a cut body from a whole one.
    std::shared_ptr<StreamedAnswer> streamed;
    if (!job_.print && job_.format->stream && request_.version() == 11 && request_.method() != bhttp::verb::head)
      streamed = std::make_shared<StreamedAnswer>(responder, headerOf(ReportAnswer{}), context_);
    asio::post(*core_.builds, [self = shared_from_this(), slot, responder, context = context_, streamed] {
      ReportAnswer result =
          produceReport(*slot, self->job_, *context, self->core_.cache, self->core_.log, streamed.get());
      self->writeNotes(std::exchange(result.engineNotes, {}));
      asio::post(responder.executor(), [self, responder, streamed, result = std::move(result)]() mutable {
        if (result.streamed) return self->endStreamed(std::move(result), *streamed);
        self->answer(std::move(result), responder);
      });
    });
  }

  // The status line and fields of an answer, without its body.
  http::Response headerOf(const ReportAnswer& result) const {
    http::Response response;
    response.version(request_.version() == 10 ? 10 : 11);
    response.result(static_cast<bhttp::status>(result.status));
    response.set(bhttp::field::server, kServerHeader);
    if (!result.contentType.empty()) response.set(bhttp::field::content_type, result.contentType);
    if (!result.disposition.empty()) response.set(bhttp::field::content_disposition, result.disposition);
    if (job_.format || retryAfter_) response.set(bhttp::field::cache_control, "no-store");
    if (retryAfter_) response.set(bhttp::field::retry_after, "1");
    if (extraAllow_) response.set(bhttp::field::allow, "GET, HEAD, POST");
    if (challenge_)
      response.set(bhttp::field::www_authenticate, "Basic realm=\"" + config().realm + "\", charset=\"UTF-8\"");
    // A closing server lets each connection go once its answer is out.
    response.keep_alive(request_.keep_alive() && !core_.draining);
    return response;
  }

  http::Response makeResponse(ReportAnswer result) {
    http::Response response = headerOf(result);
    const std::size_t size = result.body.size();
    response.body() = std::move(result.body);
    response.prepare_payload();  // for HEAD the listener drops the body and keeps this length
    answered_ = result;
    answered_.body.clear();
    bodySize_ = result.streamed ? result.streamedBytes : size;
    // The answer is complete in memory, so the slot is free for the next request now: a client
    // that reads slowly does not keep a slot from others.
    if (slot_) {
      slot_->report.limits.stop = nullptr;  // the context goes with the request
      core_.slots.release(std::exchange(slot_, nullptr));
    }
    writeAccessLine();
    return response;
  }

  void answer(ReportAnswer result, const http::Responder& responder) {
    if (result.status == kClientGone) {
      // Nobody to answer: the slot is freed and the request logged, and the connection closes.
      makeResponse(std::move(result));
      responder.close();
      return endRequest();
    }
    responder.send(makeResponse(std::move(result)));
  }

  // The header and the first bytes are with the client: the slot is freed and the request
  // logged like any answer, then the body ends, or, for a failure, the connection is cut.
  void endStreamed(ReportAnswer result, StreamedAnswer& streamed) {
    const bool whole = result.status == 200;
    makeResponse(std::move(result));
    streamed.close(whole);
  }

  // What the engine noticed (missing data sources, expression errors, pictures it could not
  // draw) tells an operator why a report printed blank: to the log view through the hook, and
  // to error.log, a few a request.
  void writeNotes(const std::vector<std::string>& notes) {
    if (notes.empty()) return;
    constexpr std::size_t kShown = 20;
    const std::string report = "Report " + job_.reportName + ": ";
    for (std::size_t i = 0; i < notes.size() && i < kShown; ++i) {
      callHeaderMessageHook(this, maskSecrets(report + notes[i]));
      core_.log.warning(report + notes[i]);
    }
    if (notes.size() > kShown) {
      const std::string more = report + std::to_string(notes.size() - kShown) + " more notes";
      callHeaderMessageHook(this, more);
      core_.log.warning(more);
    }
    core_.metrics.recordNotes(notes.size());
  }

  // Once per request that onRequest counted: the server's drain waits for these.
  void endRequest() {
    if (context_) core_.inFlight.detach(context_.get());
    context_.reset();
    if (std::exchange(inFlight_, false)) core_.inFlight.end();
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
    if (!answered_.note.empty()) line += " " + answered_.note;
    core_.log.access(line);
    core_.metrics.record(answered_.status, job_.format ? std::string(job_.format->name) : std::string(),
                         answered_.source, answered_.buildMs, answered_.exportMs);
    // The status page's own requests would crowd out the ones it is there to show.
    if (!isStatusPath(query_.path)) {
      core_.status.record({std::chrono::system_clock::now(), client_, method_, loggedTarget_, answered_.status,
                           job_.format ? std::string(job_.format->name) : std::string(), answered_.source,
                           slotWaitMs_, variablesMs_ + answered_.reportMs, answered_.buildMs, answered_.exportMs,
                           total, bodySize_});
    }
  }

  ServerCore& core_;
  std::string client_;

  http::Request request_;
  // The request in progress:
  SteadyClock::time_point started_;
  std::string method_ = "-", loggedTarget_ = "-";
  RequestQuery query_;
  ReportJob job_;
  ReportSlot* slot_ = nullptr;  // held from get-variables until the answer is ready
  // A report request's deadline and cancellation; its build thread holds a copy.
  std::shared_ptr<CallContext> context_;
  bool inFlight_ = false;  // counted in core_.inFlight
  long long variablesMs_ = 0, slotWaitMs_ = 0;
  ReportAnswer answered_;
  std::size_t bodySize_ = 0;
  bool retryAfter_ = false, extraAllow_ = false, challenge_ = false;
  std::string user_, group_;  // of the request being answered, when it authenticated
};

}  // namespace

http::ListenerSettings listenerSettings(const ServerConfig& config) {
  http::ListenerSettings settings;
  settings.limits.headerBytes = config.maxHeaderSize;
  settings.limits.bodyBytes = config.maxBodySize;
  settings.limits.socketTimeout = config.socketTimeout;
  settings.serverName = std::string(kServerHeader);
  return settings;
}

std::shared_ptr<http::ConnectionHandler> makeHttpSession(const http::ConnectionInfo& connection, ServerCore& core) {
  return std::make_shared<HttpSession>(connection, core);
}

}  // namespace ostrel::server
