#include "platform/HttpClient.h"

#include "platform/CallContext.h"
#include "platform/Codec.h"
#include "platform/MainThread.h"
#include "platform/Text.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

namespace ostrel {

namespace {

using Clock = std::chrono::steady_clock;

std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// "Name" of a "Name: value" line; empty for a line without a colon.
std::string_view headerName(std::string_view line) {
  const auto colon = line.find(':');
  return colon == std::string_view::npos ? std::string_view() : trim(line.substr(0, colon));
}

std::string_view headerValue(std::string_view line) {
  const auto colon = line.find(':');
  return colon == std::string_view::npos ? std::string_view() : trim(line.substr(colon + 1));
}

bool hasHeader(const std::vector<std::string>& lines, std::string_view name, std::size_t from = 0) {
  for (std::size_t i = from; i < lines.size(); ++i)
    if (iequalsAscii(headerName(lines[i]), name)) return true;
  return false;
}

// --- process-wide libcurl state -------------------------------------------------------------

// DNS answers and TLS sessions are shared between all clients. The connection cache is not:
// libcurl documents its shared connection cache as unsafe across threads (known bug 11.11),
// so connections are reused per client, through the one easy handle each client keeps.
struct Shared {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
};

Shared& shared() {
  static Shared s;
  return s;
}

void lockShared(CURL*, curl_lock_data data, curl_lock_access, void*) { shared().locks[data].lock(); }
void unlockShared(CURL*, curl_lock_data data, void*) { shared().locks[data].unlock(); }

std::once_flag curlReady;

// The share lives as long as the process: a client may outlive any static that could own it.
CURLSH* initCurl() {
  std::call_once(curlReady, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("libcurl cannot initialise");
    CURLSH* share = curl_share_init();
    if (!share) return;
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lockShared);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlockShared);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    shared().share = share;
  });
  return shared().share;
}

// --- one transfer ---------------------------------------------------------------------------

struct Settings {
  HttpLimits limits;
  bool verifyPeer = true;
  std::function<void(std::vector<std::string>&)> beforeHeaderSend;
  std::function<void(std::uint64_t, std::uint64_t, std::uint64_t)> onDataSent;
  CallContext* context = nullptr;  // of the thread that made the request
};

enum class Stop { None, Abort, Silence, Sink, CallbackFailed, Context, TooLarge };

std::atomic<std::uint64_t> processMaxBodyBytes{std::uint64_t{256} << 20};

// What libcurl's callbacks work on during one curl_easy_perform, all on the performing thread.
struct Transfer {
  CURL* curl = nullptr;
  const std::string* body = nullptr;
  std::size_t offset = 0;
  const Settings* settings = nullptr;
  std::ostream* sink = nullptr;
  HttpResult* result = nullptr;
  const std::atomic<bool>* abortRequested = nullptr;

  Clock::time_point lastActivity = Clock::now();
  curl_off_t lastDown = 0;
  curl_off_t lastUp = 0;
  std::uint64_t received = 0;  // body bytes, decoded
  Stop stop = Stop::None;
  std::exception_ptr callbackError;

  void touch() { lastActivity = Clock::now(); }
};

size_t readBody(char* buffer, size_t size, size_t count, void* data) {
  auto& t = *static_cast<Transfer*>(data);
  t.touch();
  const std::size_t n = std::min(size * count, t.body->size() - t.offset);
  std::memcpy(buffer, t.body->data() + t.offset, n);
  t.offset += n;
  if (n > 0 && t.settings->onDataSent) {
    try {
      t.settings->onDataSent(n, t.offset, t.body->size());
    } catch (...) {
      t.stop = Stop::CallbackFailed;
      t.callbackError = std::current_exception();
      return CURL_READFUNC_ABORT;
    }
  }
  return n;
}

// libcurl rewinds the body when it resends a request on a fresh connection (a reused one
// having been closed by the server meanwhile).
int seekBody(void* data, curl_off_t offset, int origin) {
  auto& t = *static_cast<Transfer*>(data);
  if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > t.body->size())
    return CURL_SEEKFUNC_CANTSEEK;
  t.offset = static_cast<std::size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

// A result set or a document of megabytes would otherwise be copied again at every doubling of
// the body. The announced length is only a hint (a coded body grows when decoded), and a large
// announcement reserves no more than kLargestReserve before the bytes have come.
constexpr curl_off_t kLargestReserve = 64 * 1024 * 1024;

void reserveAnnounced(Transfer& t) {
  curl_off_t announced = -1;
  if (curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK || announced <= 0) return;
  t.result->body.reserve(static_cast<std::size_t>(std::min(announced, kLargestReserve)));
}

// A body that would run past the budget stops before its bytes are kept: the announced length
// is looked at on the first block, the bytes (after decoding) on every one.
bool overBudget(Transfer& t, std::size_t n) {
  const std::uint64_t most = t.settings->limits.maxBodyBytes;
  if (most == 0) return false;
  curl_off_t announced = -1;
  if (t.received == 0 && curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
      announced > 0 && static_cast<std::uint64_t>(announced) > most)
    return true;
  t.received += n;
  return t.received > most;
}

size_t writeBody(char* bytes, size_t size, size_t count, void* data) {
  auto& t = *static_cast<Transfer*>(data);
  t.touch();
  const std::size_t n = size * count;
  if (overBudget(t, n)) {
    t.stop = Stop::TooLarge;
    return 0;  // libcurl ends the transfer with CURLE_WRITE_ERROR
  }
  if (!t.sink) {
    if (t.result->body.empty()) reserveAnnounced(t);
    t.result->body.append(bytes, n);
    return n;
  }
  try {
    t.sink->write(bytes, static_cast<std::streamsize>(n));
  } catch (...) {
    t.sink->setstate(std::ios::badbit);  // a sink with exceptions enabled fails the same way
  }
  if (!t.sink->good()) {
    t.stop = Stop::Sink;
    return 0;  // libcurl ends the transfer with CURLE_WRITE_ERROR
  }
  return n;
}

size_t receiveHeader(char* bytes, size_t size, size_t count, void* data) {
  auto& t = *static_cast<Transfer*>(data);
  t.touch();
  const std::size_t n = size * count;
  std::string_view line(bytes, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // Each status line starts a response; only the last one (after any 1xx) is kept.
  if (line.starts_with("HTTP/")) t.result->headerLines.clear();
  if (!line.empty()) t.result->headerLines.emplace_back(line);
  return n;
}

// Called often while data moves and about once a second while idle: the place to notice an
// abort request and a silence past the limit.
int onProgress(void* data, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto& t = *static_cast<Transfer*>(data);
  if (t.abortRequested->load()) {
    t.stop = Stop::Abort;
    return 1;
  }
  if (t.settings->context && t.settings->context->stopped()) {
    t.stop = Stop::Context;
    return 1;
  }
  const auto now = Clock::now();
  if (down != t.lastDown || up != t.lastUp) {
    t.lastDown = down;
    t.lastUp = up;
    t.lastActivity = now;
    return 0;
  }
  const auto silence = t.settings->limits.inactivity;
  if (silence.count() > 0 && now - t.lastActivity >= silence) {
    t.stop = Stop::Silence;
    return 1;
  }
  return 0;
}

HttpError classify(CURLcode code, Stop stop, const CallContext* context) {
  if (stop == Stop::TooLarge) return HttpError::TooLarge;
  switch (code) {
    case CURLE_OK:
      return HttpError::None;
    case CURLE_ABORTED_BY_CALLBACK:
      if (stop == Stop::Silence) return HttpError::Timeout;
      if (stop == Stop::Context)
        return context->state() == CallContext::State::TimedOut ? HttpError::Timeout : HttpError::Aborted;
      return stop == Stop::CallbackFailed ? HttpError::Other : HttpError::Aborted;
    case CURLE_WRITE_ERROR:
      return HttpError::LocalWrite;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return HttpError::NameLookup;
    case CURLE_COULDNT_CONNECT:
      return HttpError::Connect;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpError::Timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return HttpError::Tls;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return HttpError::Transfer;
    default:
      return HttpError::Other;
  }
}

struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::string urlPart(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || !text) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

struct Target {
  std::string url;       // what libcurl connects to
  std::string path;      // request target: path and query
  std::string hostLine;  // "Host: host[:port]"
};

// Throws std::invalid_argument with libcurl's reason for an address it cannot parse.
Target parseTarget(const std::string& address) {
  std::string full = address;
  // libcurl's own default scheme is HTTPS; an address without one means plain HTTP here.
  if (full.find("://") == std::string::npos) full = "http://" + full;
  std::unique_ptr<CURLU, UrlFree> url(curl_url());
  if (!url) throw std::bad_alloc();
  if (const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, full.c_str(), 0); rc != CURLUE_OK)
    throw std::invalid_argument(std::string(curl_url_strerror(rc)) + ": " + address);
  Target t;
  t.url = urlPart(url.get(), CURLUPART_URL);
  t.path = urlPart(url.get(), CURLUPART_PATH);
  if (t.path.empty()) t.path = "/";
  if (const auto query = urlPart(url.get(), CURLUPART_QUERY); !query.empty()) t.path += "?" + query;
  // The port is named only when it is not the scheme's default, as libcurl would.
  const auto port = urlPart(url.get(), CURLUPART_PORT, CURLU_NO_DEFAULT_PORT);
  t.hostLine = "Host: " + urlPart(url.get(), CURLUPART_HOST) + (port.empty() ? "" : ":" + port);
  return t;
}

bool carriesBody(std::string_view method, const std::string& body) {
  return !body.empty() || method == "POST" || method == "PUT";
}

struct RequestLine {
  std::string method;
  bool http10 = false;
};

RequestLine parseRequestLine(std::string_view line, const HttpRequest& request) {
  RequestLine out{request.method, request.http10};
  line = trim(line);
  const auto firstSpace = line.find(' ');
  if (firstSpace == std::string_view::npos || firstSpace == 0) return out;
  out.method = std::string(line.substr(0, firstSpace));
  const auto lastSpace = line.rfind(' ');
  const auto version = line.substr(lastSpace + 1);
  if (version == "HTTP/1.0") out.http10 = true;
  else if (version == "HTTP/1.1") out.http10 = false;
  return out;
}

// The list handed to CURLOPT_HTTPHEADER. libcurl puts a custom Host line right after the
// request line wherever it stands in the list, so a blank "Host:" leads the list: libcurl
// then sends no Host of its own and passes ours on in its place. Blank lines for the
// defaults libcurl would add (Accept, Expect, Content-Type of a POST) switch them off; they
// make no line on the wire.
Slist curlHeaderList(const std::vector<std::string>& lines) {
  std::vector<std::string> list{"Host:"};
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string line = lines[i];
    // "Name:" alone would mean "remove Name"; "Name;" is libcurl's way to send it empty.
    if (const auto colon = line.find(':'); colon != std::string::npos && trim(line.substr(colon + 1)).empty())
      line = line.substr(0, colon) + ";";
    list.push_back(std::move(line));
  }
  for (const char* name : {"Accept", "Expect", "Content-Type"})
    if (!hasHeader(lines, name, 1)) list.push_back(std::string(name) + ":");

  curl_slist* head = nullptr;
  for (const auto& line : list) {
    curl_slist* next = curl_slist_append(head, line.c_str());
    if (!next) {
      curl_slist_free_all(head);
      throw std::bad_alloc();
    }
    head = next;
  }
  return Slist(head);
}

}  // namespace

const std::error_category& httpCategory() noexcept {
  struct Category : std::error_category {
    const char* name() const noexcept override { return "http"; }
    std::string message(int value) const override {
      switch (static_cast<HttpError>(value)) {
        case HttpError::None: return "no error";
        case HttpError::NameLookup: return "the host name could not be resolved";
        case HttpError::Connect: return "the connection could not be made";
        case HttpError::Aborted: return "the request was aborted";
        case HttpError::Timeout: return "the request timed out";
        case HttpError::Tls: return "the TLS handshake or peer check failed";
        case HttpError::Transfer: return "the transfer broke or the reply was malformed";
        case HttpError::LocalWrite: return "the body could not be stored";
        case HttpError::TooLarge: return "the answer was larger than allowed";
        case HttpError::Other: break;
      }
      return "the request failed";
    }
  };
  static const Category category;
  return category;
}

std::error_code make_error_code(HttpError e) noexcept { return {static_cast<int>(e), httpCategory()}; }

std::string HttpResult::statusLine() const {
  // "HTTP/1.1 500 Internal Server Error" -> "500 Internal Server Error"
  if (!headerLines.empty()) {
    const std::string& line = headerLines.front();
    if (auto space = line.find(' '); space != std::string::npos) return line.substr(space + 1);
  }
  return "HTTP status " + std::to_string(status);
}

std::string HttpResult::header(std::string_view name) const {
  std::string value;
  for (const auto& line : headerLines)
    if (!line.starts_with("HTTP/") && iequalsAscii(headerName(line), name)) value = headerValue(line);
  return value;
}

struct HttpClient::Impl {
  CURL* curl = nullptr;
  std::mutex performing;  // one exchange at a time on the easy handle
  std::atomic<bool> abortRequested{false};
  std::thread worker;
  char errorBuffer[CURL_ERROR_SIZE] = {};

  void join() {
    if (worker.joinable()) worker.join();
  }

  HttpResult perform(const HttpRequest& request, std::ostream* sink, const Settings& settings);
  HttpResult performOnce(const HttpRequest& request, std::ostream* sink, const Settings& settings);
};

namespace {

// The whole exchange's limit: the client's own, shortened by the context's deadline.
std::chrono::milliseconds totalLimit(const Settings& settings) {
  std::chrono::milliseconds total = settings.limits.total;
  if (!settings.context) return total;
  if (const auto left = settings.context->remaining()) {
    // libcurl reads 0 as "no limit"; a deadline reached already is caught before the call. One
    // millisecond more, since libcurl's own clock may count the time a little ahead of ours.
    const auto bounded = std::max(*left, std::chrono::milliseconds(0)) + std::chrono::milliseconds(1);
    if (total.count() <= 0 || bounded < total) total = bounded;
  }
  return total;
}

}  // namespace

HttpResult HttpClient::Impl::perform(const HttpRequest& request, std::ostream* sink, const Settings& settings) {
  HttpResult result = performOnce(request, sink, settings);
  // An aborted call (the client went away, the server is closing) is no fault of the backend.
  const bool failed = result.completed() ? result.status >= 500 : result.error != HttpError::Aborted;
  if (settings.context && failed) {
    const bool completed = result.completed();
    settings.context->noteFailure(CallContext::Failure{
        CallContext::addressOf(request.url),
        result.error, result.status, completed ? result.statusLine() : result.errorText});
  }
  return result;
}

HttpResult HttpClient::Impl::performOnce(const HttpRequest& request, std::ostream* sink, const Settings& settings) {
  std::lock_guard lock(performing);
  HttpResult result;
  const auto fail = [&result](HttpError error, std::string text) {
    result.status = 404;
    result.error = error;
    result.errorText = std::move(text);
    return result;
  };

  if (settings.context && settings.context->stopped()) {
    const bool late = settings.context->state() == CallContext::State::TimedOut;
    return fail(late ? HttpError::Timeout : HttpError::Aborted, late ? "Request aborted on timeout" : "Request aborted");
  }

  Target target;
  try {
    target = parseTarget(request.url);
  } catch (const std::invalid_argument& e) {
    return fail(HttpError::Other, e.what());
  }

  std::vector<std::string> lines;
  lines.push_back(request.method + " " + target.path + (request.http10 ? " HTTP/1.0" : " HTTP/1.1"));
  if (!hasHeader(request.headers, "Host")) lines.push_back(target.hostLine);
  lines.insert(lines.end(), request.headers.begin(), request.headers.end());
  if (carriesBody(request.method, request.body) && !hasHeader(request.headers, "Content-Length"))
    lines.push_back("Content-Length: " + std::to_string(request.body.size()));
  if (settings.beforeHeaderSend) settings.beforeHeaderSend(lines);

  const std::string_view firstLine = lines.empty() ? std::string_view() : std::string_view(lines.front());
  const RequestLine requestLine = parseRequestLine(firstLine, request);
  const Slist headers = curlHeaderList(lines);

  Transfer transfer;
  transfer.curl = curl;
  transfer.body = &request.body;
  transfer.settings = &settings;
  transfer.sink = sink;
  transfer.result = &result;
  transfer.abortRequested = &abortRequested;

  // Options start from scratch each time; the handle keeps its live connections.
  curl_easy_reset(curl);
  errorBuffer[0] = '\0';
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(curl, CURLOPT_URL, target.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_PROXY, "");  // no proxy from the environment: the wire is ours
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION,
                   static_cast<long>(requestLine.http10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1));

  const std::string& method = requestLine.method;
  if (method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (carriesBody(method, request.body)) {
    // The body goes out through the read callback, which is what reports upload progress.
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, readBody);
    curl_easy_setopt(curl, CURLOPT_READDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, seekBody);
    curl_easy_setopt(curl, CURLOPT_SEEKDATA, &transfer);
    if (method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    if (method != "GET") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  // An empty list of codings turns decoding on without libcurl announcing anything itself:
  // the caller's own Accept-Encoding line is what goes out.
  if (hasHeader(lines, "Accept-Encoding", 1)) curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");

  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, settings.verifyPeer ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, settings.verifyPeer ? 2L : 0L);
  if (settings.limits.connect.count() > 0)
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.limits.connect.count()));
  if (const auto total = totalLimit(settings); total.count() > 0)
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));

  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, receiveHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);

  transfer.touch();
  const CURLcode code = curl_easy_perform(curl);
  if (transfer.callbackError) std::rethrow_exception(transfer.callbackError);

  if (code == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    result.status = static_cast<int>(status);
    return result;
  }
  const HttpError error = classify(code, transfer.stop, settings.context);
  if (error == HttpError::Timeout) return fail(error, "Request aborted on timeout");
  if (error == HttpError::Aborted) return fail(error, "Request aborted");
  if (error == HttpError::TooLarge) {
    result.body.clear();
    result.body.shrink_to_fit();
    return fail(error, "The answer is larger than " + std::to_string(settings.limits.maxBodyBytes) + " bytes");
  }
  std::string text = curl_easy_strerror(code);
  if (errorBuffer[0] != '\0' && text != errorBuffer) text += std::string(": ") + errorBuffer;
  return fail(error, std::move(text));
}

std::uint64_t defaultMaxBodyBytes() noexcept { return processMaxBodyBytes.load(); }
void setDefaultMaxBodyBytes(std::uint64_t bytes) noexcept { processMaxBodyBytes.store(bytes); }

HttpClient::HttpClient() : impl_(std::make_unique<Impl>()) {
  CURLSH* share = initCurl();
  impl_->curl = curl_easy_init();
  if (!impl_->curl) throw std::runtime_error("libcurl cannot create a handle");
  // Kept across curl_easy_reset, so it is set once.
  if (share) curl_easy_setopt(impl_->curl, CURLOPT_SHARE, share);
}

HttpClient::~HttpClient() {
  abort();
  impl_->join();
  curl_easy_cleanup(impl_->curl);
}

HttpResult HttpClient::send(const HttpRequest& request, std::ostream* sink) {
  impl_->join();
  impl_->abortRequested.store(false);
  const Settings settings{limits, verifyPeer, beforeHeaderSend, onDataSent, CallScope::current()};
  busy_.store(true);
  struct Idle {
    std::atomic<bool>& busy;
    ~Idle() { busy.store(false); }
  } idle{busy_};
  return impl_->perform(request, sink, settings);
}

void HttpClient::sendAsync(HttpRequest request, std::function<void(HttpResult)> done, std::ostream* sink) {
  if (!MainThread::installed()) throw std::logic_error("sendAsync needs a main thread loop to deliver the result");
  impl_->join();
  impl_->abortRequested.store(false);
  busy_.store(true);
  // The settings are copied here so that the caller may change them while the request runs.
  impl_->worker = std::thread([this, request = std::move(request), done = std::move(done), sink,
                               settings = Settings{limits, verifyPeer, beforeHeaderSend, onDataSent, nullptr}]() mutable {
    HttpResult result;
    try {
      result = impl_->perform(request, sink, settings);
    } catch (const std::exception& e) {
      result = HttpResult{};
      result.status = 404;
      result.error = HttpError::Other;
      result.errorText = e.what();
    } catch (...) {
      result = HttpResult{};
      result.status = 404;
      result.error = HttpError::Other;
      result.errorText = "unknown error";
    }
    // Cleared before posting, so that `done` and whatever it starts see an idle client.
    busy_.store(false);
    try {
      MainThread::post([done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
    } catch (...) {
      // The loop went away meanwhile; there is nobody left to tell.
    }
  });
}

void HttpClient::abort() { impl_->abortRequested.store(true); }

std::string HttpClient::supportedContentCodings() {
  initCurl();
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  std::string codings;
  const auto add = [&codings](const char* coding) {
    if (!codings.empty()) codings += ", ";
    codings += coding;
  };
  if (info->features & CURL_VERSION_LIBZ) {
    add("gzip");
    add("deflate");
  }
  if (info->features & CURL_VERSION_BROTLI) add("br");
#ifdef CURL_VERSION_ZSTD
  if (info->features & CURL_VERSION_ZSTD) add("zstd");
#endif
  return codings;
}

namespace {

// The charset parameter of a Content-Type value: names and values as RFC 9110 has them,
// case-insensitive names, values plain or in quotes.
std::string charsetOf(std::string_view contentType) {
  std::size_t pos = contentType.find(';');
  while (pos != std::string_view::npos && pos < contentType.size()) {
    ++pos;  // past ';'
    const auto eq = contentType.find('=', pos);
    if (eq == std::string_view::npos) return {};
    const auto name = trim(contentType.substr(pos, eq - pos));
    std::string value;
    std::size_t i = eq + 1;
    while (i < contentType.size() && (contentType[i] == ' ' || contentType[i] == '\t')) ++i;
    if (i < contentType.size() && contentType[i] == '"') {
      for (++i; i < contentType.size() && contentType[i] != '"'; ++i) {
        if (contentType[i] == '\\' && i + 1 < contentType.size()) ++i;
        value += contentType[i];
      }
      pos = contentType.find(';', i);
    } else {
      pos = contentType.find(';', i);
      value = trim(contentType.substr(i, pos == std::string_view::npos ? std::string_view::npos : pos - i));
    }
    if (iequalsAscii(name, "charset")) return value;
  }
  return {};
}

}  // namespace

std::string decodeBodyText(std::string&& body, const std::string& contentType) {
  const std::string charset = charsetOf(contentType);
  if (charset.empty() || iequalsAscii(charset, "utf-8") || iequalsAscii(charset, "utf8")) return std::move(body);
  try {
    return toUtf8(body, charset);
  } catch (const std::exception&) {
    return std::move(body);  // a charset we do not know: the bytes are taken for UTF-8
  }
}

std::string decodeBodyText(const std::string& body, const std::string& contentType) {
  return decodeBodyText(std::string(body), contentType);
}

}  // namespace ostrel
