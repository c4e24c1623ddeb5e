#include "support/FakeBackend.h"

#include "http/Listener.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/system/system_error.hpp>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace ostrel::test {

namespace asio = boost::asio;
namespace beast = boost::beast;

namespace {

struct Route {
  std::string method;
  std::string path;  // without the trailing "*" when prefix is set
  bool prefix = false;
  FakeBackend::Handler handler;

  bool matches(std::string_view requestMethod, std::string_view requestPath) const {
    return requestMethod == method && (prefix ? requestPath.starts_with(path) : requestPath == path);
  }
};

Route makeRoute(std::string method, std::string path, FakeBackend::Handler handler) {
  Route route{std::move(method), std::move(path), false, std::move(handler)};
  if (route.path.ends_with('*')) {
    route.path.pop_back();
    route.prefix = true;
  }
  return route;
}

std::string pathOf(std::string_view target) { return std::string(target.substr(0, target.find('?'))); }

bool containsHeader(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name) {
  for (const auto& [n, v] : headers)
    if (beast::iequals(n, name)) return true;
  return false;
}

RecordedRequest record(const http::Request& request) {
  RecordedRequest recorded;
  recorded.method = request.method_string();
  recorded.target = request.target();
  recorded.version = static_cast<int>(request.version());
  for (const auto& field : request) recorded.headers.emplace_back(field.name_string(), field.value());
  recorded.body = request.body();
  return recorded;
}

// Requests of a matching route wait here, unanswered, until `count` of them have arrived.
struct Hold {
  Route route;  // its handler unused
  std::size_t count = 0;
  std::chrono::milliseconds limit{0};  // for the count to come, from the first arrival
  std::size_t arrived = 0;
  std::vector<std::pair<http::Responder, Reply>> parked;  // the waiting requests, in arrival order
  std::shared_ptr<asio::steady_timer> timer;  // ends a wait that the count never ends
};

// What the test thread and the I/O thread share.
struct State {
  mutable std::mutex mutex;  // guards everything below
  std::condition_variable arrived;
  std::vector<Route> routes;
  std::vector<std::shared_ptr<Hold>> holds;
  std::vector<RecordedRequest> requests;
  std::size_t connections = 0;

  // Records the request, then picks its reply. Runs on the I/O thread.
  Reply answer(const RecordedRequest& recorded) {
    const std::string path = pathOf(recorded.target);
    FakeBackend::Handler handler;
    {
      std::lock_guard lock(mutex);
      for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
        if (it->matches(recorded.method, path)) {
          handler = it->handler;
          break;
        }
      }
      requests.push_back(recorded);
      arrived.notify_all();
    }
    if (!handler) return Reply::bytes("no route", 404, "text/plain");
    // Called unlocked so that a handler may use the backend itself.
    try {
      return handler(recorded);
    } catch (const std::exception& e) {
      return Reply::bytes(std::string("handler threw: ") + e.what(), 500, "text/plain");
    }
  }

  // The hold this request waits in; null when it is answered at once.
  std::shared_ptr<Hold> holdFor(const RecordedRequest& request) {
    const std::string path = pathOf(request.target);
    std::lock_guard lock(mutex);
    for (auto it = holds.rbegin(); it != holds.rend(); ++it)
      if ((*it)->route.matches(request.method, path)) return (*it)->arrived < (*it)->count ? *it : nullptr;
    return nullptr;
  }
};

http::Response toResponse(Reply reply) {
  http::Response response;
  response.result(static_cast<unsigned>(reply.status));
  for (const auto& [name, value] : reply.headers) response.insert(name, value);
  response.body() = std::move(reply.body);
  return response;
}

// Sends the reply after its delay: a timer, not a sleep, so that other connections are served
// meanwhile.
void deliver(const http::Responder& responder, Reply reply) {
  if (reply.delay.count() > 0) {
    auto timer = std::make_shared<asio::steady_timer>(responder.executor(), reply.delay);
    timer->async_wait([timer, responder, reply = std::move(reply)](beast::error_code ec) mutable {
      reply.delay = {};
      if (ec) return responder.close();
      deliver(responder, std::move(reply));
    });
    return;
  }
  // The whole request has been read, so the client sees a clean end rather than a reset.
  if (reply.closeWithoutAnswer) return responder.close();
  responder.send(toResponse(std::move(reply)));
}

}  // namespace

struct FakeBackend::Impl {
  asio::io_context ioc{1};
  State state;
  http::Listener listener{ioc, settings(), [this](const http::ConnectionInfo&) { return onConnection(); }};
  std::thread thread;  // last: starts after everything else is ready

  Impl() {
    if (const auto ec = listener.listen({asio::ip::make_address_v4("127.0.0.1"), 0}))
      throw boost::system::system_error(ec, "fake backend");
    thread = std::thread([this] { ioc.run(); });
  }

  ~Impl() {
    // Returns at once even with replies pending; their connections go with the io_context.
    ioc.stop();
    thread.join();
    std::lock_guard lock(state.mutex);
    state.holds.clear();  // their parked answers hold connections, which must go first
  }

  static http::ListenerSettings settings() {
    http::ListenerSettings s;
    s.limits.headerBytes = std::size_t{1} << 20;
    s.limits.bodyBytes = std::uint64_t{256} << 20;
    s.limits.socketTimeout = std::chrono::minutes(10);  // longer than any test
    return s;
  }

  class Connection final : public http::ConnectionHandler {
   public:
    explicit Connection(Impl& impl) : impl_(impl) {}
    void onRequest(http::Request request, http::Responder responder) override {
      impl_.onRequest(request, responder);
    }

   private:
    Impl& impl_;
  };

  std::shared_ptr<http::ConnectionHandler> onConnection() {
    std::lock_guard lock(state.mutex);
    ++state.connections;
    return std::make_shared<Connection>(*this);
  }

  void onRequest(const http::Request& request, const http::Responder& responder) {
    const RecordedRequest recorded = record(request);
    Reply reply = state.answer(recorded);
    const std::shared_ptr<Hold> hold = state.holdFor(recorded);
    if (!hold) return deliver(responder, std::move(reply));
    std::vector<std::pair<http::Responder, Reply>> released;
    {
      std::lock_guard lock(state.mutex);
      hold->parked.emplace_back(responder, std::move(reply));
      if (++hold->arrived < hold->count) {
        if (!hold->timer) startHoldTimer(hold);
        return;
      }
      released.swap(hold->parked);
      if (hold->timer) hold->timer->cancel();
    }
    for (auto& [waiting, waitingReply] : released) deliver(waiting, std::move(waitingReply));
  }

  // A count that is never reached answers the waiting requests with 504, so that a test fails
  // instead of hanging.
  void startHoldTimer(const std::shared_ptr<Hold>& hold) {
    hold->timer = std::make_shared<asio::steady_timer>(ioc, hold->limit);
    hold->timer->async_wait([this, weak = std::weak_ptr<Hold>(hold)](beast::error_code ec) {
      const std::shared_ptr<Hold> held = weak.lock();
      if (ec || !held) return;
      std::vector<std::pair<http::Responder, Reply>> parked;
      std::string why;
      {
        std::lock_guard lock(state.mutex);
        why = "held for " + std::to_string(held->count) + " requests, " + std::to_string(held->arrived) + " came";
        held->count = held->arrived;  // later requests go at once
        parked.swap(held->parked);
      }
      for (auto& [waiting, reply] : parked) deliver(waiting, Reply::bytes(why, 504, "text/plain"));
    });
  }
};

// --- RecordedRequest, Reply ---

std::string RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (beast::iequals(n, name)) return v;
  return {};
}

bool RecordedRequest::hasHeader(std::string_view name) const { return containsHeader(headers, name); }

std::vector<std::string> RecordedRequest::headerLines() const {
  std::vector<std::string> lines;
  lines.reserve(headers.size());
  for (const auto& [n, v] : headers) lines.push_back(n + ": " + v);
  return lines;
}

Reply Reply::json(std::string body, int status) {
  return bytes(std::move(body), status, "application/json; charset=utf-8");
}

Reply Reply::bytes(std::string body, int status, std::string contentType) {
  Reply reply;
  reply.status = status;
  reply.headers.emplace_back("Content-Type", std::move(contentType));
  reply.body = std::move(body);
  return reply;
}

Reply Reply::hangUp() {
  Reply reply;
  reply.closeWithoutAnswer = true;
  return reply;
}

// --- FakeBackend ---

FakeBackend::FakeBackend() : impl_(std::make_unique<Impl>()) {}

FakeBackend::~FakeBackend() = default;

unsigned short FakeBackend::port() const { return impl_->listener.port(); }

std::string FakeBackend::address() const { return "127.0.0.1:" + std::to_string(port()); }

std::string FakeBackend::url(std::string_view path) const { return "http://" + address() + std::string(path); }

void FakeBackend::on(std::string method, std::string path, Reply reply) {
  on(std::move(method), std::move(path), [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

void FakeBackend::on(std::string method, std::string path, Handler handler) {
  Route route = makeRoute(std::move(method), std::move(path), std::move(handler));
  std::lock_guard lock(impl_->state.mutex);
  impl_->state.routes.push_back(std::move(route));
}

void FakeBackend::holdUntil(std::string method, std::string path, std::size_t count,
                            std::chrono::milliseconds limit) {
  auto hold = std::make_shared<Hold>();
  hold->route = makeRoute(std::move(method), std::move(path), {});
  hold->count = count;
  hold->limit = limit;
  std::lock_guard lock(impl_->state.mutex);
  impl_->state.holds.push_back(std::move(hold));
}

bool FakeBackend::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->state.mutex);
  return impl_->state.arrived.wait_for(lock, timeout, [&] { return impl_->state.requests.size() >= count; });
}

std::vector<RecordedRequest> FakeBackend::requests() const {
  std::lock_guard lock(impl_->state.mutex);
  return impl_->state.requests;
}

std::size_t FakeBackend::requestCount() const {
  std::lock_guard lock(impl_->state.mutex);
  return impl_->state.requests.size();
}

std::size_t FakeBackend::connectionCount() const {
  std::lock_guard lock(impl_->state.mutex);
  return impl_->state.connections;
}

void FakeBackend::clearRequests() {
  std::lock_guard lock(impl_->state.mutex);
  impl_->state.requests.clear();
}

}  // namespace ostrel::test
