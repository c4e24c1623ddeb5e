// Turns the two steps of one report request (get-variables, get-report) into a report ready to
// build: the request's parameters and data from the backend, and its template from the local
// cache or the backend, parsed once while the file stays the same when a TemplateCache is given.
// Each report slot of the server has its own maker working on its own session copy.
//
// A maker keeps the report data of one request at a time: get-variables sets it up for the
// report object it is given (freeing whatever an earlier request left), and get-report takes it
// up only for that same report object, dropping it when the data or the template fail.
#pragma once

#include "backend/BackendApi.h"  // isReportId
#include "backend/UTavrinSession.h"
#include "engine/PreparedPages.h"
#include "engine/Report.h"
#include "engine/TemplateCache.h"
#include "platform/MemTable.h"
#include "reports/UReportData.h"
#include "reports/UReportStorage.h"

#include <boost/json/object.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ostrel {

class TReportMaker {
 public:
  using Callback = std::function<void(const void* sender, const std::string& text)>;
  using Notify = std::function<void(const void* sender)>;

  inline static const std::string kLoadFailed = "Ошибка загрузки файла отчета";
  inline static const std::string kBuildFailed = "Ошибка при генерации отчета!";

  TReportMaker();
  explicit TReportMaker(TTavrinSession* session);
  ~TReportMaker();
  TReportMaker(const TReportMaker&) = delete;
  TReportMaker& operator=(const TReportMaker&) = delete;

  void SetSession(TTavrinSession* session) { Session = session; }

  // The two steps of a server request. Get-variables lets exceptions of the report data pass;
  // get-report never raises.
  void ReportServGetVariables(engine::Report& Report, const std::string& ReportName, const RequestVariables& Variables,
                              const std::string& User);
  void ReportServGetReport(const std::string& ReportName, engine::Report& Report, const std::string& User);
  void ReportServGetReportEx(const std::string& ReportName, engine::Report& Report, const std::string& User, bool show,
                             bool download_pattern);

  // In-process entry points.
  void ShowReport(engine::Report& Report, const std::string& ReportID, const RequestVariables& Variables);
  void GetReport(engine::Report& Report, const std::string& ReportID, const RequestVariables* Variables, bool show,
                 bool download_pattern);
  void GetDelayedReport(engine::Report& Report, const std::string& ReportID, const RequestVariables* Variables,
                        bool show, bool download_pattern);
  // Starts a delayed run on the backend; `params` gets the token and the report id.
  void SetDelayedReport(const std::string& ReportID, boost::json::object params);
  std::string GetHTMLReport(const std::string& report_id, const RequestVariables& Variables);
  void ShowDownloadedReport(const std::string& ReportName, engine::Report& Report, std::int32_t pattern_id,
                            const std::vector<engine::DataSource>& dataArr);

  void copyData(const std::vector<engine::DataSource>& list);
  void debugLog(const std::string& text);
  void ReportError(const void* sender, const std::string& text);
  void LogHeaderMessage(const void* sender, const std::string& text);

  std::int32_t patternID() const { return _patternID; }
  // What of the last get-variables' request the client must mend itself: a report id that is not
  // one, or a token the backend refused. None when the request was fine or failed otherwise.
  enum class Refusal { None, BadReportId, TokenRefused };
  Refusal lastRefusal() const { return refusal_; }
  // Why the last get-report left no template (data or template failures); empty when it did not.
  const std::string& lastFailure() const { return lastFailure_; }
  // Lets go of the report data kept for `report` (its tables), once its answer is made.
  void ReleaseReportData(const engine::Report& report) { dropDataOf(report); }
  // The report data kept for a report object; nullptr when none.
  TReportData* dataFor(const engine::Report& report) const;
  std::size_t registrySize() const { return data_ ? 1 : 0; }  // 0 or 1

  Callback onDebugLog;
  Callback onErrorMsg;
  Notify onReportDone;
  // Raised in place of a preview for a report without a pattern: (maker, copies, report id).
  std::function<void(const void* sender, const std::vector<std::unique_ptr<MemTable>>* data, const std::string& id)>
      onShowRawReportData;
  Notify onDelayedReportStarted;
  // A server has no preview window: a preview hands the prepared pages here.
  std::function<void(const void* sender, const engine::PreparedReport& pages)> onPreview;
  bool BuildDataCopy = false;
  std::unique_ptr<std::vector<std::unique_ptr<MemTable>>> repData;
  TReportStorage RepStorage;
  TTavrinSession* Session = nullptr;  // not owned
  // Parsed templates shared with other makers; not owned. None: each request parses its file.
  engine::TemplateCache* templates = nullptr;

 private:
  std::unique_ptr<TReportData> newReportData(const std::string& reportId);
  void getVariables(engine::Report& Report, const std::string& ReportName, const RequestVariables& Variables,
                    const std::string& User, bool ownSession);
  // Drops the kept report data when it is `report`'s.
  void dropDataOf(const engine::Report& report);
  std::int32_t _patternID = -1;
  std::string lastFailure_;
  Refusal refusal_ = Refusal::None;
  // The report data of the last request whose parameters loaded, and the report object it is for.
  std::unique_ptr<TReportData> data_;
  const engine::Report* dataReport_ = nullptr;
};

}  // namespace ostrel
