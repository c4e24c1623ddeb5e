#include "host/ReportHost.h"

#include "host/BackendAddress.h"
#include "host/IniFile.h"
#include "log/SecretMask.h"
#include "platform/CallContext.h"
#include "platform/MainThread.h"
#include "platform/Paths.h"
#include "reports/ReportMaker.h"

#include <optional>
#include <system_error>
#include <utility>

namespace ostrel {
namespace {

// A report slot's own maker, working on the slot's own copy of the host's session, so that
// requests in different slots never share a token or report data.
class MakerSlot final : public server::ReportSlotHandler {
 public:
  static constexpr const char* kTokenRefused = "The access token (reportrun) was not accepted: it is unknown or has expired. Sign in again.";

  explicit MakerSlot(ReportHost& host) : host_(host) {
    maker_.onDebugLog = [&host](const void* sender, const std::string& text) { host.LogHeaderMessage(sender, text); };
    // The first text of a request is kept: later ones are mostly consequences of it.
    maker_.onErrorMsg = [this](const void*, const std::string& text) {
      if (firstError_.empty()) firstError_ = text;
    };
    maker_.templates = &host.templates();
  }

  void getVariables(server::ReportSlot& slot, const std::string& reportName, server::RequestVariables& variables,
                    const std::string& user) override {
    firstError_.clear();
    session_.Assign(host_.session());
    maker_.SetSession(&session_);
    failureLogged_ = false;
    const LogFailureAfter after(*this);
    maker_.ReportServGetVariables(slot.report, reportName, variables, user);
    // The client's own mistakes answer as such, not as the server's failure.
    switch (maker_.lastRefusal()) {
      case TReportMaker::Refusal::None:
        break;
      case TReportMaker::Refusal::BadReportId:
        slot.refusedWith = 400;
        break;
      case TReportMaker::Refusal::TokenRefused:
        slot.refusedWith = 403;
        if (firstError_.empty()) firstError_ = kTokenRefused;
        break;
    }
    slot.errorText = firstError_;
  }

  void getReport(server::ReportSlot& slot, const std::string& reportName, const std::string& user) override {
    const LogFailureAfter after(*this);
    maker_.ReportServGetReport(reportName, slot.report, user);
    slot.errorText = firstError_;
    slot.failure = maker_.lastFailure();
  }

  void requestDone(server::ReportSlot& slot) override { maker_.ReleaseReportData(slot.report); }

 private:
  // Also when the maker raises: its own lines stop at the call that failed.
  struct LogFailureAfter {
    MakerSlot& slot;
    ~LogFailureAfter() {
      try {
        slot.logBackendFailure();
      } catch (...) {  // a log line is not worth ending the process for
      }
    }
  };

  // The maker's own lines stop at the call that failed; the reason goes after them.
  void logBackendFailure() {
    const CallContext* context = CallScope::current();
    if (failureLogged_ || !context) return;
    if (const std::optional<CallContext::Failure> failure = context->failure()) {
      failureLogged_ = true;
      host_.debugLog("Backend call to " + failure->address + " failed: " + failure->text);
    }
  }

  ReportHost& host_;
  std::string firstError_;  // of the request in this slot
  bool failureLogged_ = false;  // of the request in this slot
  TTavrinSession session_;
  TReportMaker maker_;  // goes before the session it points at
};

}  // namespace

ReportHost::ReportHost(std::filesystem::path configDir, LogSink log)
    : configDir_(std::move(configDir)), log_(std::move(log)) {
  ReportServ = std::make_unique<server::ReportServer>(configDir_ / kServerConfigFile,
                                                      [this] { return std::make_unique<MakerSlot>(*this); });
}

ReportHost::~ReportHost() {
  if (stopper_.joinable()) stopper_.join();
  // Close first: it waits for the connection and build threads, so no request is in flight and
  // nothing calls back into this host while the rest goes.
  ReportServ->Close();
  if (hookInstalled_) server::setHeaderMessageHook(nullptr);
  // Makers, then sessions, then the server: each slot frees its maker before its session copy,
  // but the slots belong to the server, so the makers can go no earlier than it does. The host's
  // own session and the template cache, which the makers used, go last with the members.
  ReportServ.reset();
}

bool ReportHost::startUp(const StartUp& hooks) {
  const auto updateStatus = [&hooks] {
    if (hooks.updateStatus) hooks.updateStatus();
  };
  updateStatus();

  const std::filesystem::path iniFile = configDir_ / kHostConfigFile;
  std::error_code ec;
  const bool found = std::filesystem::is_regular_file(iniFile, ec);
  if (!found && hooks.configurationMissing && !hooks.configurationMissing(kMissingConfigMessage)) return false;

  const std::optional<IniFile> ini = found ? IniFile::load(iniFile) : std::nullopt;
  Session = TTavrinSession{};
  Session.address = ini ? ini->readString("Tavrin", "ServAddr", kDefaultServerAddress) : kDefaultServerAddress;
  addressError_ = backendAddressError(Session.address);
  if (addressError_) {
    debugLog(*addressError_);
    if (hooks.configurationInvalid) hooks.configurationInvalid(*addressError_);
    updateStatus();
    return false;
  }

  server::setHeaderMessageHook([this](const void* sender, const std::string& text) { LogHeaderMessage(sender, text); });
  hookInstalled_ = true;

  start();
  updateStatus();
  return found;
}

bool ReportHost::start() {
  if (stopping_) {
    debugLog("The server is still stopping; start it again once it has stopped");
    return false;
  }
  // Every report would fail on the backend address: nothing listens until it is mended.
  if (addressError_) {
    debugLog(*addressError_);
    return false;
  }
  ReportServ->SocketOpen = true;
  ReportServ->Open();
  const bool listening = ReportServ->Active();
  debugLog(listening ? kServerStarted : kServerOpenError);
  // The operator's only other clue would be a file in a folder the bad settings may not name.
  if (!listening && !ReportServ->configured()) debugLog(ReportServ->configError());
  return listening;
}

void ReportHost::stop() {
  if (stopper_.joinable()) stopper_.join();
  ReportServ->Close();
}

void ReportHost::stopInBackground(std::function<void()> done) {
  if (stopping_.exchange(true)) return;
  if (stopper_.joinable()) stopper_.join();  // an earlier stop, finished: stopping_ was false
  stopper_ = std::thread([this, done = std::move(done)]() mutable {
    ReportServ->Close();
    stopping_ = false;
    if (!done) return;
    if (MainThread::installed())
      MainThread::post(std::move(done));
    else
      done();
  });
}

bool ReportHost::active() const { return ReportServ->Active(); }

unsigned short ReportHost::port() const { return ReportServ->port(); }

void ReportHost::LogHeaderMessage(const void*, const std::string& text) { debugLog(text); }

void ReportHost::debugLog(const std::string& text) {
  const std::string line = maskSecrets(text);
  if (log_) log_(line);
  if (ReportServ) ReportServ->logViewLine(line);  // none while the host goes
}

std::filesystem::path defaultConfigDir() {
  const std::filesystem::path exe = executablePath();
  if (exe.empty()) return std::filesystem::current_path();
  return exe.parent_path();
}

}  // namespace ostrel
