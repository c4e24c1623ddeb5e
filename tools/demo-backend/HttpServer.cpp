/*
 * Adapts the shared HTTP listener to the Service. Each request is copied into an HttpCall and
 * answered by Service::handle, one log line is written, and the HttpReply is turned into a Beast
 * response. A "/data-list/" answer can be held back on a timer, depending on SlowData, without
 * holding the request thread.
 */
#include "HttpServer.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/system/system_error.hpp>

#include <chrono>
#include <memory>

namespace ostrel::demo {

namespace {

namespace bhttp = boost::beast::http;

// Limits for every connection: 64 KiB of headers, the caller's body limit (64 MiB by default) and
// a 60-second socket timeout.
http::ListenerSettings settings(std::size_t bodyLimit) {
  http::ListenerSettings s;
  s.limits.headerBytes = 64 * 1024;
  s.limits.bodyBytes = bodyLimit;
  s.limits.socketTimeout = std::chrono::seconds(60);
  s.serverName = "ostrel-demo-backend";
  return s;
}

http::RequestHandler handler(Service& service, LogSink log, SlowData slow) {
  // `service` is captured by reference, so it must outlive the listener. `log` and `slow` are
  // copies owned by the handler.
  return [&service, log = std::move(log), slow](http::Request request, http::Responder responder) {
    const HttpCall call{std::string(request.method_string()), std::string(request.target()),
                        std::string(request[bhttp::field::content_type]), std::move(request.body())};
    const HttpReply reply = service.handle(call);
    if (log) log(call.method + " " + Service::loggable(call.target) + " " + std::to_string(reply.status));
    http::Response response;
    response.result(static_cast<unsigned>(reply.status));
    response.set(bhttp::field::server, "ostrel-demo-backend");
    if (!reply.contentType.empty()) response.set(bhttp::field::content_type, reply.contentType);
    // These headers come after Server and Content-Type and set() replaces a field, so a reply
    // header of the same name overrides them.
    for (const auto& [name, value] : reply.headers) response.set(name, value);
    response.body() = reply.body;
    constexpr std::string_view kDataList = "/data-list/";
    // For example, with a delay of 500 ms and onlyReport 7, "/data-list/abc" waits only if
    // reportOfRun("abc") returns 7. With onlyReport 0, every "/data-list/" call waits.
    if (slow.delay.count() > 0 && call.target.starts_with(kDataList) &&
        (slow.onlyReport == 0 || service.reportOfRun(call.target.substr(kDataList.size())) == slow.onlyReport)) {
      // The timer lives in its own handler; the responder keeps the connection until it fires.
      auto timer = std::make_shared<boost::asio::steady_timer>(responder.executor(), slow.delay);
      // The error code is ignored, so the response is also sent when the wait ends early, for
      // example after a cancel.
      timer->async_wait([timer, responder, response = std::move(response)](const boost::system::error_code&) mutable {
        responder.send(std::move(response));
      });
      return;
    }
    responder.send(std::move(response));
  };
}

}  // namespace

HttpServer::HttpServer(boost::asio::io_context& ioc, const std::string& address, unsigned short port,
                       Service& service, LogSink log, SlowData slowData, std::size_t bodyLimit)
    : listener_(ioc, settings(bodyLimit), handler(service, std::move(log), slowData)) {
  if (const auto ec = listener_.listen({boost::asio::ip::make_address(address), port}))
    throw boost::system::system_error(ec, "listen on " + address + ":" + std::to_string(port));
}

}  // namespace ostrel::demo
