// An HTTP client on libcurl: one request at a time per client, blocking or on a worker thread,
// with a hook that sees and may rewrite the request line and header list just before they go
// out, upload progress, limits on connecting and on silence, and abort.
//
// A blocking request made while a CallContext is bound to the calling thread ends at the
// context's deadline (Timeout) or when it is cancelled (Aborted), and a failure (no exchange
// other than an abort, or a 5xx status) is noted in the context.
//
// An exchange that never happened or did not finish (name lookup, connection or TLS failure,
// abort, silence or whole exchange past its limit, a broken transfer) ends with status 404 and a
// non-zero error code, so that callers can tell "no connection" from any status a server can send.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

namespace ostrel {

enum class HttpError : int {
  None = 0,
  NameLookup = 1,
  Connect = 2,
  Aborted = 3,  // abort() was called, or the call context was cancelled
  Timeout = 4,  // connect, silence or total limit, or the call context's deadline, ran out
  Tls = 5,
  Transfer = 6,  // the connection broke or the reply was malformed
  LocalWrite = 7,  // the body sink refused the data
  Other = 8,
  TooLarge = 9,  // the body, decoded, ran past HttpLimits::maxBodyBytes
};

// HttpError values as std::error_code (category "http"), the form in which an exchange's
// failure travels to the callers above.
const std::error_category& httpCategory() noexcept;
std::error_code make_error_code(HttpError e) noexcept;

// Reason texts: "Request aborted on timeout" for Timeout, "Request aborted" for Aborted,
// "The answer is larger than N bytes" for TooLarge, libcurl's own text otherwise.
// The maxBodyBytes every HttpLimits starts with: 256 MB until a host sets its own (the report
// server's "server.backend.maxbytes"). Thread-safe.
std::uint64_t defaultMaxBodyBytes() noexcept;
void setDefaultMaxBodyBytes(std::uint64_t bytes) noexcept;

struct HttpLimits {
  std::chrono::milliseconds connect{15000};
  // Longest silence (nothing sent or received) before the request is aborted; 0: no limit.
  std::chrono::milliseconds inactivity{std::chrono::seconds(600000)};
  // Longest whole exchange, however steadily data moves; 0: no limit. The deadline of the
  // calling thread's CallContext shortens it further.
  std::chrono::milliseconds total{0};
  // Most bytes of an answer's body after content decoding, whether kept or given to a sink; 0:
  // no limit. A larger announced length or body ends the exchange with HttpError::TooLarge
  // before more memory is taken.
  std::uint64_t maxBodyBytes = defaultMaxBodyBytes();
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;  // an address without a scheme is plain HTTP
  bool http10 = false;  // request line version: HTTP/1.0 or HTTP/1.1
  // Header lines ("Name: value"), in order. They are the only headers sent besides "Host"
  // (first, unless a line sets it) and "Content-Length" (last, for a body, unless a line
  // sets it): libcurl's own defaults are left out.
  std::vector<std::string> headers;
  std::string body;
};

struct HttpResult {
  int status = 0;
  std::error_code error;  // an HttpError; empty when the exchange completed
  std::string errorText;
  std::vector<std::string> headerLines;  // as received, status line first, without line ends
  std::string body;                      // when no sink was given

  bool completed() const { return !error; }
  // Value of the last header of that name (case-insensitive); empty when absent.
  std::string header(std::string_view name) const;
  // The status line without its version ("500 Internal Server Error"), or "HTTP status N".
  std::string statusLine() const;
};

class HttpClient {
 public:
  HttpClient();
  ~HttpClient();  // aborts a request in flight and waits for its worker
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  HttpLimits limits;
  bool verifyPeer = true;  // TLS certificates and host names are checked unless this is off

  // Sees the request line ("POST /path HTTP/1.0") and the header lines that are about to go
  // out, in order, and may rewrite them: the method and the version of the request line, and
  // every header line, are honoured.
  std::function<void(std::vector<std::string>& lines)> beforeHeaderSend;
  // Called as the body goes out: the bytes of this block, sent so far, and the body's size.
  std::function<void(std::uint64_t block, std::uint64_t sent, std::uint64_t total)> onDataSent;

  // Blocking. The body goes into `sink` when given, else into HttpResult::body. An
  // "Accept-Encoding" line makes the client decode what it announces.
  HttpResult send(const HttpRequest& request, std::ostream* sink = nullptr);

  // Starts the request on a worker thread and returns; `done` runs on the main thread
  // (MainThread::post). No CallContext applies: the request may outlive the caller's. The sink, when given, must live until `done` runs.
  void sendAsync(HttpRequest request, std::function<void(HttpResult)> done, std::ostream* sink = nullptr);

  bool busy() const { return busy_.load(); }
  // Aborts the request in flight; it ends with HttpError::Aborted.
  void abort();

  // The content codings this client decodes, as an Accept-Encoding value ("gzip, deflate, br").
  static std::string supportedContentCodings();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::atomic<bool> busy_{false};
};

// The body's bytes as UTF-8 text, decoded from the charset that a Content-Type value names
// (UTF-8 when it names none or one we do not know).
std::string decodeBodyText(std::string&& body, const std::string& contentType);  // UTF-8 moves, never copied
std::string decodeBodyText(const std::string& body, const std::string& contentType);

}  // namespace ostrel

template <>
struct std::is_error_code_enum<ostrel::HttpError> : std::true_type {};
