#include "support/HeadlessBrowser.h"

#include "support/Process.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json.hpp>

#include <csignal>
#include <regex>
#include <stdexcept>

namespace ostrel::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace json = boost::json;
using Clock = std::chrono::steady_clock;

struct HeadlessBrowser::Connection {
  asio::io_context io;
  beast::websocket::stream<asio::ip::tcp::socket> ws{io};
  beast::flat_buffer buffer;
  std::int64_t nextId = 1;

  // Runs one asynchronous operation to its end; throws on its error or when `timeout` passes.
  template <class Start>
  void run(Start start, std::chrono::milliseconds timeout, const char* what) {
    bool done = false;
    boost::system::error_code error;
    start([&](boost::system::error_code ec, auto&&...) {
      done = true;
      error = ec;
    });
    io.restart();
    io.run_for(timeout);
    if (!done) {
      beast::get_lowest_layer(ws).close();
      io.restart();
      io.run();
      throw std::runtime_error(std::string("DevTools: no answer to ") + what);
    }
    if (error) throw std::runtime_error(std::string("DevTools: ") + what + ": " + error.message());
  }

  // Sends a command and returns its result, skipping the events that come in between.
  json::object call(const std::string& method, json::object params, const std::string& session,
                    std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    const auto left = [&] {
      return std::max(std::chrono::milliseconds(1),
                      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    };
    const std::int64_t id = nextId++;
    json::object message{{"id", id}, {"method", method}, {"params", std::move(params)}};
    if (!session.empty()) message["sessionId"] = session;
    const std::string text = json::serialize(message);
    run([&](auto handler) { ws.async_write(asio::buffer(text), handler); }, left(), method.c_str());
    for (;;) {
      buffer.clear();
      run([&](auto handler) { ws.async_read(buffer, handler); }, left(), method.c_str());
      json::value reply = json::parse(beast::buffers_to_string(buffer.data()));
      const json::object& object = reply.as_object();
      const json::value* replyId = object.if_contains("id");
      if (!replyId || replyId->to_number<std::int64_t>() != id) continue;
      if (const json::value* error = object.if_contains("error"))
        throw std::runtime_error("DevTools: " + method + ": " + json::serialize(*error));
      return object.at("result").as_object();
    }
  }
};

HeadlessBrowser::HeadlessBrowser(const std::filesystem::path& profile, std::chrono::milliseconds timeout) {
  std::string program = runCommand("command -v chromium");
  while (!program.empty() && (program.back() == '\n' || program.back() == '\r')) program.pop_back();
  if (program.empty()) throw std::runtime_error("chromium is not installed");
  process_ = std::make_unique<ChildProcess>(std::vector<std::string>{
      program, "--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
      "--disable-component-update", "--disable-sync", "--no-first-run", "--remote-debugging-port=0",
      "--remote-debugging-address=127.0.0.1", "--user-data-dir=" + profile.string(), "about:blank"});
  const std::string line = process_->waitForLine("DevTools listening on ws://", timeout);
  std::smatch match;
  if (!std::regex_search(line, match, std::regex(R"(ws://([0-9.]+):([0-9]+)(/devtools/browser/\S+))")))
    throw std::runtime_error("DevTools: cannot read the endpoint in \"" + line + "\"");
  connection_ = std::make_unique<Connection>();
  const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(match[1].str()),
                                         static_cast<unsigned short>(std::stoi(match[2].str())));
  auto& ws = connection_->ws;
  ws.read_message_max(64 << 20);
  connection_->run([&](auto handler) { beast::get_lowest_layer(ws).async_connect(endpoint, handler); }, timeout,
                   "connect");
  const std::string host = match[1].str() + ":" + match[2].str(), path = match[3].str();
  connection_->run([&](auto handler) { ws.async_handshake(host, path, handler); }, timeout, "handshake");
}

HeadlessBrowser::~HeadlessBrowser() {
  try {
    if (connection_) connection_->call("Browser.close", {}, "", std::chrono::seconds(10));
  } catch (const std::exception&) {
    // The browser may already have gone; ending the process below is what counts.
  }
  connection_.reset();
  if (process_ && process_->wait(std::chrono::seconds(20)) < 0) process_->signal(SIGKILL);
}

void HeadlessBrowser::open(const std::string& url, std::chrono::milliseconds timeout) {
  const json::object target = connection_->call("Target.createTarget", {{"url", url}}, "", timeout);
  const json::object attached = connection_->call(
      "Target.attachToTarget", {{"targetId", target.at("targetId")}, {"flatten", true}}, "", timeout);
  session_ = std::string(attached.at("sessionId").as_string());
}

std::string HeadlessBrowser::evaluate(const std::string& expression, std::chrono::milliseconds timeout) {
  const json::object result = connection_->call(
      "Runtime.evaluate", {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}}, session_,
      timeout);
  if (const json::value* exception = result.if_contains("exceptionDetails"))
    throw std::runtime_error("script: " + json::serialize(*exception));
  const json::object& value = result.at("result").as_object();
  const json::value* v = value.if_contains("value");
  return v ? json::serialize(*v) : "null";
}

bool HeadlessBrowser::waitFor(const std::string& condition, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // Polled inside the page; a navigation ends the script's context, and the poll starts again in
  // the new one.
  const std::string poll = "new Promise(function (resolve) {"
                           "  var end = Date.now() + " + std::to_string(timeout.count()) + ";"
                           "  (function check() {"
                           "    var ok = false; try { ok = !!(" + condition + "); } catch (e) {}"
                           "    if (ok || Date.now() > end) resolve(ok); else setTimeout(check, 50);"
                           "  })();"
                           "})";
  while (Clock::now() < deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    try {
      return evaluate(poll, left + std::chrono::seconds(5)) == "true";
    } catch (const std::runtime_error& e) {
      if (std::string(e.what()).find("context") == std::string::npos) throw;
    }
  }
  return false;
}

}  // namespace ostrel::test
