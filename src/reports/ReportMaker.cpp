#include "reports/ReportMaker.h"

#include "backend/HttpQueryMethod.h"
#include "backend/SysFile.h"
#include "engine/TemplateLoader.h"
#include "log/SecretMask.h"
#include "platform/Json.h"
#include "platform/Text.h"
#include "reports/PictureFolders.h"
#include "reports/Usysdatautils.h"

#include <boost/json/parse.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace ostrel {
namespace {

std::string nowText() {
  const CivilDateTime t = decodeDateTime(localDateTime(std::chrono::system_clock::now()));
  char text[32];
  std::snprintf(text, sizeof text, "%02d.%02d.%02d %02d:%02d:%02d", t.day, t.month, t.year % 100, t.hour, t.minute,
                t.second);
  return text;
}

bool endsWithFr3(const std::string& fileName) {
  return fileName.size() >= 3 && fileName.rfind("fr3") == fileName.size() - 3;
}

std::string missingTemplateText(const std::string& reportName) {
  return "У данного отчета (id: " + reportName + ") отсутсвует или неверный шаблон!";
}

}  // namespace

TReportMaker::TReportMaker() = default;
TReportMaker::TReportMaker(TTavrinSession* session) : Session(session) {}
TReportMaker::~TReportMaker() = default;

void TReportMaker::debugLog(const std::string& text) {
  if (onDebugLog) onDebugLog(this, maskSecrets(text));
}

void TReportMaker::ReportError(const void* sender, const std::string& text) {
  if (onErrorMsg) onErrorMsg(sender, text);
}

void TReportMaker::LogHeaderMessage(const void* sender, const std::string& text) {
  ReportError(sender, text);
  debugLog(text);
}

TReportData* TReportMaker::dataFor(const engine::Report& report) const {
  return dataReport_ == &report ? data_.get() : nullptr;
}

void TReportMaker::dropDataOf(const engine::Report& report) {
  if (dataReport_ != &report) return;
  data_.reset();
  dataReport_ = nullptr;
}

std::unique_ptr<TReportData> TReportMaker::newReportData(const std::string& reportId) {
  auto data = std::make_unique<TReportData>(reportId);
  data->onGotErrMsg = [this](const void* sender, const std::string& text) { LogHeaderMessage(sender, text); };
  data->Session = Session;
  data->report_id = reportId;
  return data;
}

void TReportMaker::ReportServGetVariables(engine::Report& Report, const std::string& ReportName,
                                          const RequestVariables& Variables, const std::string& User) {
  getVariables(Report, ReportName, Variables, User, false);
}

void TReportMaker::getVariables(engine::Report& Report, const std::string& ReportName,
                                const RequestVariables& Variables, const std::string& User, bool ownSession) {
  // Tokens become secrets before the first line that could show them.
  const engine::Variable* run = findVariable(Variables, "reportrun");
  if (run) {
    registerSecret(run->value);
    registerSecret(stripQuotes(run->value));
  }
  // A report object serves one request at a time; what an earlier request left for it must not
  // be taken up by this one when this one's parameters fail.
  dropDataOf(Report);
  refusal_ = Refusal::None;
  debugLog("=== START GetVariables " + ReportName + " (user: " + User + ") " + nowText());
  for (const engine::Variable& v : Variables)
    debugLog("Variable  " + v.name + " = " + (isSecretName(v.name) ? std::string("***") : v.value));

  if (!isReportId(ReportName)) {
    debugLog("Отказ: номер отчета \"" + ReportName + "\" не является числом");
    refusal_ = Refusal::BadReportId;
    ReportError(this, "Неверный номер отчета: " + ReportName);
    return;
  }
  std::unique_ptr<TReportData> data = newReportData(ReportName);
  // A server request carries its own token or none: an earlier request's token may be another
  // user's. In-process callers work on their own signed-in session.
  if (run)
    Session->token = run->value;
  else if (!ownSession)
    Session->token.clear();
  debugLog("GetVariables " + ReportName + " (user: " + User + ")");
  if (data->setParams(Variables)) {
    data_ = std::move(data);
    dataReport_ = &Report;
  } else {
    debugLog("Error. Loading parameters: " + data->Error);
    if (data->tokenRefused) refusal_ = Refusal::TokenRefused;
  }
}

void TReportMaker::ReportServGetReport(const std::string& ReportName, engine::Report& Report, const std::string& User) {
  ReportServGetReportEx(ReportName, Report, User, false, true);
}

void TReportMaker::ReportServGetReportEx(const std::string& ReportName, engine::Report& Report, const std::string&,
                                         bool show, bool download_pattern) {
  bool done = false;
  _patternID = -1;
  lastFailure_.clear();
  TReportData* data = nullptr;
  // A reused report object must not answer with the template or tables of its last request.
  Report.Clear();
  try {
    data = dataFor(Report);
    if (data) {
      debugLog("GetReport N " + ReportName);
      debugLog("PARAMS = " + data->params_string);
      const bool fetched = data->delayed == 0 ? data->fetchData() : data->fetchReportData();
      if (!fetched) {
        debugLog("Error.GetData: " + data->Error);
        lastFailure_ = "the data could not be fetched: " + data->Error;
        dropDataOf(Report);
        data = nullptr;
      } else {
        if (data->delayed == 0) debugLog("REPORT_ID = " + data->report_id);
        if (BuildDataCopy) copyData(data->FrxDataSets);
        if (!download_pattern || data->report_id.empty()) {
          done = true;
        } else {
          _patternID = data->PatternID;
          std::unique_ptr<std::istream> stream;
          std::string fileName;
          {
            TSysFile files(Session, "reports");
            stream = files.GetPatternReport(data->report_id);
            fileName = files.DownloadedFileName();
          }
          if (!stream || !endsWithFr3(fileName)) {
            debugLog(kLoadFailed);
            lastFailure_ = stream ? "the template file " + fileName + " is not a .fr3 file" : "the template could not be downloaded";
            ReportError(this, missingTemplateText(ReportName));
            dropDataOf(Report);
            data = nullptr;
          } else {
            for (const engine::DataSource& source : data->FrxDataSets) Report.addDataSource(source.name, source.table);
            Report.pictures = std::make_shared<PictureFolders>(std::vector{data->imageFolder()});
            try {
              if (templates)
                Report.setTemplate(templates->load(fileName, Report.log()));
              else
                Report.LoadFromStream(*stream);
              done = true;
            } catch (const std::exception& e) {
              stream.reset();
              std::error_code ec;
              std::filesystem::remove(fileName, ec);
              debugLog(kLoadFailed);
              debugLog(e.what());
              lastFailure_ = e.what();
            }
          }
        }
      }
    }
  } catch (const std::exception& e) {
    debugLog(kBuildFailed);
    debugLog(e.what());
    lastFailure_ = e.what();
  } catch (...) {
    debugLog(kBuildFailed);
    lastFailure_ = kBuildFailed;
  }

  if (!done) return;
  if (onReportDone) onReportDone(this);
  if (!show || !data) return;
  if (data->PatternID > 0) {
    try {
      if (Report.PrepareReport() && onPreview) onPreview(this, Report.prepared());
    } catch (...) {
    }
  } else if (onShowRawReportData) {
    onShowRawReportData(this, repData.get(), data->report_id);
  }
}

void TReportMaker::copyData(const std::vector<engine::DataSource>& list) {
  if (repData)
    repData->clear();
  else
    repData = std::make_unique<std::vector<std::unique_ptr<MemTable>>>();
  for (std::size_t i = 0; i + 1 < list.size(); ++i) {
    auto copy = std::make_unique<MemTable>();
    TsysDataUtils::SetMDbyDS(*list[i].table, *copy, false, 500);
    repData->push_back(std::move(copy));
  }
}

void TReportMaker::ShowReport(engine::Report& Report, const std::string& ReportID, const RequestVariables& Variables) {
  getVariables(Report, ReportID, Variables, Session->login, true);
  ReportServGetReportEx(ReportID, Report, "", true, true);
}

void TReportMaker::GetReport(engine::Report& Report, const std::string& ReportID, const RequestVariables* Variables,
                             bool show, bool download_pattern) {
  const RequestVariables vars = Variables ? *Variables : RequestVariables{};
  getVariables(Report, ReportID, vars, Session->login, true);
  ReportServGetReportEx(ReportID, Report, "", show, download_pattern);
}

void TReportMaker::GetDelayedReport(engine::Report& Report, const std::string& ReportID,
                                    const RequestVariables* Variables, bool show, bool download_pattern) {
  RequestVariables vars = Variables ? *Variables : RequestVariables{};
  const std::string marker = "|1`";
  auto it = std::find_if(vars.begin(), vars.end(),
                         [](const engine::Variable& v) { return equalsIgnoreCase(v.name, "delayed_rep"); });
  if (it != vars.end())
    it->value = marker;
  else
    vars.push_back(engine::Variable{"delayed_rep", marker, true});
  getVariables(Report, ReportID, vars, Session->login, true);
  ReportServGetReportEx(ReportID, Report, "", show, download_pattern);
}

void TReportMaker::SetDelayedReport(const std::string& ReportID, boost::json::object params) {
  std::int64_t id = 0;
  const auto [end, error] = std::from_chars(ReportID.data(), ReportID.data() + ReportID.size(), id);
  if (ReportID.empty() || error != std::errc() || end != ReportID.data() + ReportID.size())
    throw std::invalid_argument("'" + ReportID + "' is not a valid integer value");
  params["token"] = Session->token;
  params["report_id"] = id;
  TSysHttpQueryMethod http;
  http.QuerySync(params, Session->address + "/report/runDelayed");
  try {
    const Envelope answer = parseEnvelope(http.strResult);
    const std::string symbCode = jsonCellText(answer.body.at("SymbCode"));
    if (symbCode == "OK") {
      if (onDelayedReportStarted) onDelayedReportStarted(this);
    } else {
      debugLog("Error!: " + symbCode);
    }
  } catch (const std::exception& e) {
    debugLog(std::string("Error!: ") + e.what());
  }
}

std::string TReportMaker::GetHTMLReport(const std::string& report_id, const RequestVariables& Variables) {
  std::unique_ptr<TReportData> data = newReportData(report_id);
  if (!data->setParams(Variables)) {
    debugLog("Error. Loading parameters: " + data->Error);
    return {};
  }
  std::string result = data->HtmlQueryReport();
  data.reset();
  if (onReportDone) onReportDone(this);
  return result;
}

void TReportMaker::ShowDownloadedReport(const std::string& ReportName, engine::Report& Report, std::int32_t pattern_id,
                                        const std::vector<engine::DataSource>& dataArr) {
  std::unique_ptr<std::istream> stream;
  std::string fileName;
  {
    TSysFile files(Session, "reports");
    stream = files.GetFile(pattern_id);
    fileName = files.DownloadedFileName();
  }
  if (!stream) {
    debugLog(kLoadFailed);
    ReportError(this, "У данного отчета (id: " + ReportName + ") отсутсвует шаблон!");
    dropDataOf(Report);
    return;
  }
  for (const engine::DataSource& source : dataArr) Report.addDataSource(source.name, source.table);
  try {
    Report.LoadFromStream(*stream);
  } catch (const std::exception&) {
    stream.reset();
    std::error_code ec;
    std::filesystem::remove(fileName, ec);
    debugLog(kLoadFailed);
  }
}

}  // namespace ostrel
