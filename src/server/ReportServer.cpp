#include "server/ReportServer.h"

#include "engine/FontNames.h"
#include "platform/HttpClient.h"
#include "server/HttpSession.h"
#include "server/ServerCore.h"
#include "server/StatusPage.h"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <chrono>
#include <mutex>

namespace ostrel::server {
namespace {

namespace asio = boost::asio;

std::mutex hookMutex;  // guards hook
std::function<void(const void*, const std::string&)> hook;

}  // namespace

void setHeaderMessageHook(std::function<void(const void* sender, const std::string& text)> h) {
  std::lock_guard lock(hookMutex);
  hook = std::move(h);
}

void callHeaderMessageHook(const void* sender, const std::string& text) {
  std::function<void(const void*, const std::string&)> h;
  {
    std::lock_guard lock(hookMutex);
    h = hook;
  }
  if (h) h(sender, text);
}

ReportServer::ReportServer(std::filesystem::path configFile, SlotHandlerFactory handlers) {
  ConfigResult loaded = loadServerConfig(configFile);
  const std::size_t limit = loaded.config ? static_cast<std::size_t>(loaded.config->maxReports) : 1;
  core_ = std::make_unique<ServerCore>(limit, std::move(handlers));
  if (!loaded.config) {
    // The file's own logs folder is unknown: the default one beside it gets the reason.
    std::error_code ec;
    if (std::filesystem::exists(configFile, ec))
      core_->log.configure(std::filesystem::absolute(configFile).parent_path() / "logs", false);
    core_->log.error(loaded.error);
    configError_ = loaded.error;
    return;
  }
  core_->log.configure(loaded.config->logsPath, loaded.config->accessLog);
  if (!loaded.config->usersFile.empty()) {
    std::string error;
    core_->accounts = Accounts::load(loaded.config->usersFile, error);
    // Without its users a server meant to check them must not serve everybody.
    if (!core_->accounts) {
      core_->log.error(error);
      configError_ = error;
      return;
    }
  }
  core_->config = std::move(loaded.config);
  const ServerConfig& config = *core_->config;
  for (const std::string& warning : loaded.warnings) core_->log.warning(warning);
  core_->cache.configure(config.cacheEnabled, config.cacheLifetime, config.cacheMaxEntries);
  // The backend is called through the host's clients, which all start from the process default.
  setDefaultMaxBodyBytes(config.backendMaxBytes);
  engine::setFontSubstitutes(config.fontSubstitutes);
  if (!config.fontsPath.empty()) {
    std::string error;
    if (engine::addFontFolder(config.fontsPath, error)) core_->log.info("Fonts of " + config.fontsPath.string() + " added");
    else core_->log.error(error);
  }
  for (const engine::FontSubstitute& f : config.fontSubstitutes)
    if (const engine::FontChoice c = engine::chooseFont(f.name); c.route == engine::FontRoute::Fallback)
      core_->log.warning("Font " + f.use + ", set to stand in for " + f.name + ", is not installed; " + f.name +
                         " is drawn as " + c.drawnAs);
}

ReportServer::~ReportServer() { Close(); }

bool ReportServer::Active() const { return core_->active.load(); }
bool ReportServer::configured() const { return core_->config.has_value(); }
const std::string& ReportServer::configError() const { return configError_; }
unsigned short ReportServer::port() const { return core_->port.load(); }
std::vector<std::string> ReportServer::logLines() const { return core_->log.recent(); }

void ReportServer::logViewLine(const std::string& line) {
  constexpr std::string_view kRequest = "HttpRequest: ";
  if (line.starts_with(kRequest) && isStatusPath("/" + line.substr(kRequest.size(), line.find('?') - kRequest.size())))
    return;
  core_->status.logLine(line);
}

void ReportServer::Open() {
  if (core_->active) return;
  if (!core_->config) {
    core_->log.error("The server is not configured and cannot listen");
    return;
  }
  if (!SocketOpen) {
    core_->log.error("The socket switch is off; the server does not listen");
    return;
  }
  const ServerConfig& config = *core_->config;
  const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
  // A get-variables step may wait on the backend on a connection thread; one thread per slot on
  // top of the cores keeps the other connections served meanwhile.
  const std::size_t slotThreads = config.maxReports > 0 ? static_cast<std::size_t>(config.maxReports) : 16;
  const std::size_t ioThreads = config.ioThreads > 0 ? static_cast<std::size_t>(config.ioThreads) : slotThreads + cores;

  core_->io = std::make_unique<asio::io_context>(static_cast<int>(ioThreads));
  http::ListenerSettings settings = listenerSettings(config);
  settings.acceptFailed = [core = core_.get()](const boost::system::error_code& failed, std::chrono::milliseconds retry) {
    core->log.error("Accepting a connection failed: " + failed.message() + "; trying again in " +
                    std::to_string(retry.count()) + " ms");
  };
  core_->listener = std::make_unique<http::Listener>(
      *core_->io, std::move(settings),
      [core = core_.get()](const http::ConnectionInfo& connection) { return makeHttpSession(connection, *core); });
  boost::system::error_code ec;
  const std::string where = config.bindAddress + ":" + std::to_string(config.port);
  const auto address = asio::ip::make_address(config.bindAddress, ec);
  if (ec) {
    core_->log.error("Cannot listen on " + where + ": the bind address is not valid");
  } else {
    ec = core_->listener->listen({address, config.port});
    if (ec) core_->log.error("Cannot listen on " + where + ": " + ec.message());
  }
  if (ec) {
    core_->listener.reset();
    core_->io.reset();
    return;
  }
  core_->port = core_->listener->port();
  core_->builds = std::make_unique<asio::thread_pool>(slotThreads);
  for (std::size_t i = 0; i < ioThreads; ++i) core_->ioThreads.emplace_back([io = core_->io.get()] { io->run(); });
  core_->active = true;
  core_->log.info("Listening on " + config.bindAddress + ":" + std::to_string(core_->port.load()));
}

void ReportServer::Close() {
  if (core_->io) {
    // Drain: no new connections; requests in flight get their answers within the drain time,
    // and their connections close after them.
    core_->draining = true;
    core_->listener->stop();
    const auto drain = std::chrono::duration_cast<std::chrono::milliseconds>(core_->config->drainTimeout);
    if (!core_->inFlight.waitIdle(drain))
      core_->log.warning(std::to_string(core_->inFlight.count()) + " request(s) still in flight after " +
                         std::to_string(core_->config->drainTimeout.count()) + " s of draining are stopped");
    // Whatever still runs stops at its next backend call or band. Connection threads next, so no
    // new build starts; then the builds in flight end (their answers are dropped with the
    // connections); then the connections go, giving back slots.
    core_->inFlight.cancelAll();
    core_->io->stop();
    for (std::thread& t : core_->ioThreads) t.join();
    core_->ioThreads.clear();
    core_->builds->join();
    core_->slots.dropWaiters();
    core_->status.dropWaiters();
    core_->listener.reset();
    core_->io.reset();
    core_->builds.reset();
  }
  core_->active = false;
  core_->draining = false;
  core_->port = 0;
  core_->cache.clear();
}

}  // namespace ostrel::server
