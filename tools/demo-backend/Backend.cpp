/*
 * Builds the demo backend as one object: the constructor prepares the database folder, opens the
 * connection pool, token store and service, starts the HTTP and push servers on one io_context,
 * wires the service's push callback to the push server and then starts the threads that run that
 * context. Members are constructed in declaration order, which is why the threads come last. The
 * destructor stops both servers, lets delayed work finish, releases the work guard and joins the
 * threads.
 */
#include "Backend.h"

#include "Catalog.h"
#include "PushServer.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <thread>
#include <vector>

namespace ostrel::demo {

namespace asio = boost::asio;

struct DemoBackend::Impl {
  Impl(Options options, LogSink log)
      : options(std::move(options)),
        pool(prepareFolder(this->options.dataDir) / "demo.sqlite"),
        tokens(this->options.settings.tokenLifetime),
        service(pool, tokens, this->options.settings),
        http(ioc, this->options.bindAddress, this->options.port, service, log,
             SlowData{this->options.dataListDelay, this->options.slowReport}),
        push(ioc, this->options.bindAddress, this->options.pushPort, tokens, log) {
    service.setPush([this](const std::string& login, const std::string& text) { push.send(login, text); });
    // At least one thread runs the context even when `threads` is 0 or negative.
    for (int i = 0; i < std::max(1, this->options.threads); ++i) threads.emplace_back([this] { ioc.run(); });
  }

  // Servers stop first so no new requests arrive; only after finishDelayed and the release of the
  // work guard does ioc.run return, and the joins wait for that.
  ~Impl() {
    http.stop();
    push.stop();
    service.finishDelayed();
    work.reset();
    ioc.stop();
    for (auto& t : threads) t.join();
  }

  static std::filesystem::path prepareFolder(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    Connection db(folder / "demo.sqlite");
    prepareDatabase(db);
    return folder;
  }

  Options options;
  ConnectionPool pool;
  TokenStore tokens;
  asio::io_context ioc;
  // Keeps ioc.run from returning while nothing is queued, so the threads stay up between requests.
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(ioc);
  Service service;
  HttpServer http;
  PushServer push;
  std::vector<std::thread> threads;  // last: they start once everything else is ready
};

DemoBackend::DemoBackend(Options options, LogSink log) : impl_(std::make_unique<Impl>(std::move(options), std::move(log))) {}

DemoBackend::~DemoBackend() = default;

unsigned short DemoBackend::port() const { return impl_->http.port(); }
unsigned short DemoBackend::pushPort() const { return impl_->push.port(); }
std::vector<Service::SampleRun> DemoBackend::sampleRuns() { return impl_->service.sampleRuns(); }

// Uses the HTTP port, as bound, so a system-chosen port (0 in Options) shows its real value.
std::string DemoBackend::address() const { return impl_->options.bindAddress + ":" + std::to_string(port()); }

}  // namespace ostrel::demo
