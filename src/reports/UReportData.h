// Everything gathered for one report request: the report's parameters matched with the
// request's variables, the tables of its data queries, the images they list, and the data
// sources under the names templates use. One object serves one request, one thread at a time.
#pragma once

#include "backend/UTavrinSession.h"
#include "engine/Layout.h"
#include "engine/Variables.h"
#include "platform/DateTime.h"
#include "platform/MemTable.h"
#include "reports/ReportDataConverter.h"
#include "tasks/SysQuerySimple.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ostrel {

// The variables of one report request in request order; text values keep the single quotes
// the server wraps them in.
using RequestVariables = std::vector<engine::Variable>;

// The first variable of that name without regard to case; nullptr when none.
const engine::Variable* findVariable(const RequestVariables& vars, std::string_view name);
// A variable value without its first and last character (the quotes); shorter than three: "".
std::string stripQuotes(std::string_view value);

class TReportData : public TReportDataConverter {
 public:
  using Callback = std::function<void(const void* sender, const std::string& text)>;

  static constexpr int kNameWidth = 100, kDescrWidth = 500, kValueWidth = 100;
  inline static const std::string kUnknownError = "Ошибка при выполнении отчета. Обратитесь к администратору";

  explicit TReportData(std::string report_id);
  ~TReportData() override;
  TReportData(const TReportData&) = delete;
  TReportData& operator=(const TReportData&) = delete;

  // Fetches the parameter descriptions and fills the parameter table and params_string. False
  // when the answer is unusable; errors of the exchange itself reach the caller.
  bool setParams(const RequestVariables& vars);
  // A new table from a parameter-description or query-list answer; throws on a malformed one.
  std::unique_ptr<MemTable> ParseParams(const std::string& jsonstr);

  // Every data query of an ordinary report as a table and data source, parameters last.
  bool fetchData();
  // The stored result sets of a delayed run, parameters last.
  bool fetchReportData();
  // The report as HTML rendered by the backend; empty on any failure.
  std::string HtmlQueryReport();
  // The report's template id from the pattern query; -1 when none is found.
  std::int32_t GetPatternID();

  // Where IMAGE_LIST files go: <user data>/Tavrin7/<scheme>/temp.
  std::filesystem::path imageFolder() const;

  Callback onDebugLog;
  Callback onGotErrMsg;
  std::string report_id;
  std::string params_string;
  TTavrinSession* Session = nullptr;  // not owned
  std::string Error;
  // setParams failed because the backend refused the session's token (unknown or expired): the
  // client must sign in again, no retry of this request can succeed.
  bool tokenRefused = false;
  TSysQuerySimple QGetReportPattern{false};
  std::int32_t PatternID = 0;
  DateTime PatternDate{};
  std::vector<std::string> Queries;
  std::vector<std::unique_ptr<MemTable>> DataSets;
  std::vector<engine::DataSource> FrxDataSets;  // in creation order; "Dset_Parameters" last
  MemTable DSParameters;
  std::string image;  // body of the last image download
  std::int32_t delayed = 0;

 protected:
  void debugLog(const std::string& text) override;

 private:
  void ShowErrorMSG(const std::string& text);
  void UnknownError();
  void ErrorMSG(TSysQuerySimple& sender, const std::string& message);

  std::string getReportJson(const std::string& name);
  bool fillDataSet(int position, const std::string& name);
  bool fillDataSetDelayed(int position, const std::string& name, const std::string& value);
  // Keeps a converted table and makes it a data source; false when it has no columns.
  bool adopt(std::unique_ptr<MemTable> table, const std::string& queryName);
  void wrap(MemTable& table, const std::string& queryName);
  void downloadImages(MemTable& list);
  void LoadFromDB(std::int32_t fileId, const std::filesystem::path& path);
  void addParameterRow(const std::string& name, const CellValue& descr, const std::string& value);
  void appendEntry(const std::string& name, const std::string& value);
  // The session address, `service`, the token and then `name` when given, each segment
  // percent-encoded; apostrophes (quotes around a request's token) are dropped first.
  std::string dataAddress(std::string_view service, const std::string* name = nullptr) const;
};

}  // namespace ostrel
