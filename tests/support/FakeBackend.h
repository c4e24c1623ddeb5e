// A scripted HTTP server on 127.0.0.1 with an OS-chosen port, standing in for the backend in
// tests and benchmarks, on the project's HTTP listener. Each route answers with a scripted reply
// (status, headers, body, delay, or closing without an answer); every request is recorded as it
// arrived on the wire.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::test {

struct RecordedRequest {
  std::string method;  // "GET", "POST", "OPTIONS", ...
  std::string target;  // as in the request line, query included
  int version = 11;    // 10 for HTTP/1.0, 11 for HTTP/1.1
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
  std::string body;

  // Value of the first header of that name (case-insensitive); empty when absent.
  std::string header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
  // "Name: value" lines in order.
  std::vector<std::string> headerLines() const;
};

struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::string body;
  std::chrono::milliseconds delay{0};  // wait before answering
  bool closeWithoutAnswer = false;     // read the request, then close the connection

  static Reply json(std::string body, int status = 200);  // Content-Type: application/json; charset=utf-8
  static Reply bytes(std::string body, int status = 200, std::string contentType = "application/octet-stream");
  static Reply hangUp();  // closeWithoutAnswer
};

class FakeBackend {
 public:
  using Handler = std::function<Reply(const RecordedRequest&)>;

  FakeBackend();  // listening when constructed
  ~FakeBackend();
  FakeBackend(const FakeBackend&) = delete;
  FakeBackend& operator=(const FakeBackend&) = delete;

  unsigned short port() const;
  std::string address() const;                 // "127.0.0.1:<port>", as a session address
  std::string url(std::string_view path) const;  // "http://127.0.0.1:<port>" + path

  // Routes match the method and the target's path (the part before "?"). A path ending in "*"
  // matches every path with that prefix. Later routes win over earlier ones for the same
  // request. A request no route matches gets 404 with the body "no route".
  void on(std::string method, std::string path, Reply reply);
  void on(std::string method, std::string path, Handler handler);

  // Keeps the requests that match method and path (as for on()) unanswered until `count` of them
  // have arrived, then answers them all; later ones are answered at once. A race test uses it to
  // have `count` requests in flight together, where a delay would only make that likely. When
  // the count is not reached within `limit`, the waiting requests get 504, so the test fails
  // instead of hanging.
  void holdUntil(std::string method, std::string path, std::size_t count,
                 std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Waits until `count` requests have arrived in all; false when the timeout passes first.
  bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

  std::vector<RecordedRequest> requests() const;  // in arrival order
  std::size_t requestCount() const;
  std::size_t connectionCount() const;  // connections accepted so far
  void clearRequests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ostrel::test
