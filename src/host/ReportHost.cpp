#include "host/ReportHost.h"

#include "host/IniFile.h"
#include "log/SecretMask.h"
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
    maker_.ReportServGetVariables(slot.report, reportName, variables, user);
    slot.errorText = firstError_;
  }

  void getReport(server::ReportSlot& slot, const std::string& reportName, const std::string& user) override {
    maker_.ReportServGetReport(reportName, slot.report, user);
    slot.errorText = firstError_;
  }

 private:
  ReportHost& host_;
  std::string firstError_;  // of the request in this slot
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

  server::setHeaderMessageHook([this](const void* sender, const std::string& text) { LogHeaderMessage(sender, text); });
  hookInstalled_ = true;

  start();
  updateStatus();
  return found;
}

bool ReportHost::start() {
  ReportServ->SocketOpen = true;
  ReportServ->Open();
  const bool listening = ReportServ->Active();
  debugLog(listening ? kServerStarted : kServerOpenError);
  return listening;
}

void ReportHost::stop() { ReportServ->Close(); }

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
