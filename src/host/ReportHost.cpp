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
// requests in different slots never share a token or a registry. The maker goes before the
// session it points at.
struct MakerSlot : server::SlotContext {
  TTavrinSession session;
  TReportMaker maker;
};

}  // namespace

ReportHost::ReportHost(std::filesystem::path configDir, LogSink log)
    : configDir_(std::move(configDir)), log_(std::move(log)) {
  ReportServ = std::make_unique<server::ReportServer>(configDir_ / kServerConfigFile);
  ReportServ->OnCreateSlot = [this]() -> std::unique_ptr<server::SlotContext> {
    auto slot = std::make_unique<MakerSlot>();
    slot->maker.onDebugLog = [this](const void* sender, const std::string& text) { LogHeaderMessage(sender, text); };
    return slot;
  };
  ReportServ->OnGetVariables = [this](server::ReportSlot& slot, const std::string& name,
                                      server::RequestVariables& variables,
                                      const std::string& user) { getVariables(slot, name, variables, user); };
  ReportServ->OnGetReport = [this](const std::string& name, server::ReportSlot& slot, const std::string& user) {
    getReport(name, slot, user);
  };
}

ReportHost::~ReportHost() {
  // Close first: it waits for the connection and build threads, so no request is in flight and
  // nothing calls back into this host while the rest goes.
  ReportServ->Close();
  if (hookInstalled_) server::setHeaderMessageHook(nullptr);
  // Makers, then sessions, then the server: each slot frees its maker before its session copy,
  // but the slots belong to the server, so the makers can go no earlier than it does. The host's
  // own session, which no maker points at, goes last with the members.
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
  if (log_) log_(maskSecrets(text));
}

void ReportHost::getVariables(server::ReportSlot& slot, const std::string& reportName,
                              server::RequestVariables& variables, const std::string& user) {
  auto* own = dynamic_cast<MakerSlot*>(slot.context.get());
  if (!own) {
    // Only when making the slot failed; the server answers with this text.
    slot.errorText = "The report slot has no report maker";
    return;
  }
  own->session.Assign(Session);
  own->maker.SetSession(&own->session);
  // The first text of a request is kept: later ones are mostly consequences of it.
  own->maker.onErrorMsg = [&slot](const void*, const std::string& text) {
    if (slot.errorText.empty()) slot.errorText = text;
  };
  own->maker.ReportServGetVariables(slot.report, reportName, variables, user);
}

void ReportHost::getReport(const std::string& reportName, server::ReportSlot& slot, const std::string& user) {
  auto* own = dynamic_cast<MakerSlot*>(slot.context.get());
  if (!own) return;
  own->maker.ReportServGetReport(reportName, slot.report, user);
}

std::filesystem::path defaultConfigDir() {
  const std::filesystem::path exe = executablePath();
  if (exe.empty()) return std::filesystem::current_path();
  return exe.parent_path();
}

}  // namespace ostrel
