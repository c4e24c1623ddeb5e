#include "reports/UReportData.h"

#include "backend/BackendApi.h"
#include "backend/HttpQueryMethod.h"
#include "backend/ResultSet.h"
#include "backend/TavrinServerMethod.h"
#include "backend/UQueryParser.h"
#include "log/UCommonFunctions.h"
#include "log/syslog.h"
#include "platform/FileLock.h"
#include "platform/Paths.h"
#include "platform/Text.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace ostrel {
namespace {

std::string withoutApostrophes(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\''), text.end());
  return text;
}

// Data source names are identifiers, so that template expressions can name them.
bool isSourceName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

std::string textOf(MemTable& table, std::string_view column) {
  Field field = table.fieldByName(column);
  if (field.isNull()) throw MemTableError("Column \"" + std::string(column) + "\" is null");
  return field.asString();
}

}  // namespace

const engine::Variable* findVariable(const RequestVariables& vars, std::string_view name) {
  for (const engine::Variable& v : vars)
    if (equalsIgnoreCase(v.name, name)) return &v;
  return nullptr;
}

std::string stripQuotes(std::string_view value) {
  if (value.size() < 3) return {};
  return std::string(value.substr(1, value.size() - 2));
}

TReportData::TReportData(std::string id) : report_id(std::move(id)) {
  QGetReportPattern.onQueryError = [this](TSysQuerySimple& sender, const std::string& message) {
    ErrorMSG(sender, message);
  };
  DSParameters.addField("FName", FieldType::Text, kNameWidth);
  DSParameters.addField("FDescr", FieldType::Text, kDescrWidth);
  DSParameters.addField("FValue", FieldType::Text, kValueWidth);
}

TReportData::~TReportData() {
  // Data sources point into the tables; drop them first.
  FrxDataSets.clear();
  DataSets.clear();
}

void TReportData::debugLog(const std::string& text) {
  if (onDebugLog) onDebugLog(this, text);
}

void TReportData::ShowErrorMSG(const std::string& text) {
  if (text.empty() || !onGotErrMsg) return;
  try {
    onGotErrMsg(this, text);
  } catch (...) {
  }
}

void TReportData::UnknownError() {
  if (onGotErrMsg) onGotErrMsg(this, kUnknownError);
}

void TReportData::ErrorMSG(TSysQuerySimple& sender, const std::string& message) {
  if (!onGotErrMsg) return;
  try {
    onGotErrMsg(&sender, sender.QueryName() + ": " + message);
  } catch (...) {
  }
}

std::string TReportData::dataAddress(std::string_view service, const std::string* name) const {
  const std::string address = withoutApostrophes(Session->address), token = withoutApostrophes(Session->token);
  if (!name) return backendUrl(address, {service, token});
  return backendUrl(address, {service, token, withoutApostrophes(*name)});
}

std::filesystem::path TReportData::imageFolder() const {
  return storageFolder(Session ? Session->SchemeName : std::string()) / "temp";
}

// ---- parameters ----

std::unique_ptr<MemTable> TReportData::ParseParams(const std::string& jsonstr) {
  const resultset::ParsedJson json(jsonstr);
  const auto& first = resultset::elementOf(json.root(), 0, "The answer");
  const auto& value = resultset::memberOf(first, "value", "Element 0 of the answer");
  const resultset::Members members = resultset::membersOf(value);
  auto table = std::make_unique<MemTable>();
  SetTableStructure(table.get(), members.columns);
  SetTableData(table.get(), members.list);
  return table;
}

void TReportData::addParameterRow(const std::string& name, const CellValue& descr, const std::string& value) {
  DSParameters.append();
  DSParameters.setText(0, name);
  DSParameters.setValue(1, descr);
  DSParameters.setText(2, value);
  DSParameters.post();
}

void TReportData::appendEntry(const std::string& name, const std::string& value) {
  if (!params_string.empty()) params_string += '`';
  params_string += name + "|" + value;
}

bool TReportData::setParams(const RequestVariables& vars) {
  const std::string address = dataAddress("in-params");
  debugLog("Запрос на сервис. Параметры: " + address);
  TSysHttpQueryMethod http;
  boost::json::object body;
  body["token"] = Session->token;
  http.QuerySync2(body, address);
  debugLog("Ответ от сервиса: " + http.strResult);

  std::unique_ptr<MemTable> answer;
  try {
    answer = ParseParams(http.strResult);
  } catch (const std::exception& e) {
    noteUnusableAnswer(address, http.strResult);
    if (const std::optional<Envelope> envelope = readEnvelope(http.strResult)) {
      const std::error_code code = envelope->error();
      tokenRefused = code == BackendError::invalidToken || code == BackendError::tokenExpired;
    }
    debugLog(std::string("Error!: ") + e.what());
    Error = std::string("Ошибка загрузки параметров отчета: ") + e.what();
    return false;
  }

  DSParameters.close();
  DSParameters.open();
  params_string.clear();

  const auto addVariable = [&](std::string_view name) {
    const engine::Variable* v = findVariable(vars, name);
    if (!v) return;
    const std::string value = stripQuotes(v->value);
    addParameterRow(std::string(name), std::string(name), value);
    appendEntry(std::string(name), value);
  };
  addVariable("SN");
  addVariable("DOC_LIST");
  if (findVariable(vars, "delayed_rep")) delayed = 1;
  if (findVariable(vars, "delayed_params")) delayed = 1;
  if (delayed == 1) return true;
  addVariable("SYSTEM_USER");

  if (answer->fieldCount() == 0) throw MemTableError("The parameter list has no columns");
  for (answer->first(); !answer->eof(); answer->next()) {
    const std::string name = textOf(*answer, "PARAM_NAME");
    Field defaultValue = answer->fieldByName("DEFAULT_VALUE");
    std::string value;
    if (const engine::Variable* v = findVariable(vars, name))
      value = stripQuotes(v->value);
    else if (!defaultValue.isNull())
      value = defaultValue.asString();
    addParameterRow(name, answer->fieldByName("PARAM_DESCR").value(), value);
    if (!params_string.empty()) params_string += '`';
    if (!value.empty()) params_string += name + "|" + value;
  }
  return true;
}

// ---- data ----

std::string TReportData::getReportJson(const std::string& name) {
  TSysHttpQueryMethod http;
  boost::json::object body;
  body["token"] = Session->token;
  http.QuerySync2(body, dataAddress("data", &name));
  return std::move(http.strResult);
}

void TReportData::wrap(MemTable& table, const std::string& queryName) {
  const std::string name = queryName == "MAIN" ? "fDataSet" : "DSet_" + queryName;
  if (!isSourceName(name))
    throw std::runtime_error("\"" + name + "\" cannot be the name of a data source: only letters, digits and \"_\"");
  FrxDataSets.push_back(engine::DataSource{name, &table});
}

bool TReportData::fetchData() {
  Error.clear();
  TSysHttpQueryMethod http;
  boost::json::object body;
  body["token"] = Session->token;
  const std::string listAddress = dataAddress("data-list");
  http.QuerySync2(body, listAddress);
  std::unique_ptr<MemTable> list;
  try {
    list = ParseParams(http.strResult);
  } catch (const std::exception& e) {
    noteUnusableAnswer(listAddress, http.strResult);
    Error = std::string("Ошибка загрузки списка запросов отчета: ") + e.what();
    return false;
  }
  Queries.clear();
  if (list->fieldCount() > 0)
    for (list->first(); !list->eof(); list->next()) Queries.push_back(textOf(*list, "NAME_REPORT"));
  list.reset();

  for (std::size_t i = 0; i < Queries.size(); ++i) {
    if (!fillDataSet(static_cast<int>(i), Queries[i])) {
      Error = "Запрос " + Queries[i] + " вернул результат без колонок";
      return false;
    }
  }
  FrxDataSets.push_back(engine::DataSource{"Dset_Parameters", &DSParameters});
  return true;
}

bool TReportData::fillDataSet(int, const std::string& name) {
  debugLog("Запрос : " + name);
  const std::string reply = getReportJson(name);
  std::unique_ptr<MemTable> table;
  try {
    table = ParseQuery(reply);
  } catch (const std::exception&) {
    noteUnusableAnswer(dataAddress("data", &name), reply);
    throw;
  }
  if (!adopt(std::move(table), name)) return false;
  debugLog("Сформирован : " + FrxDataSets.back().name + " кол-во = " + std::to_string(DataSets.back()->recordCount()));
  return true;
}

bool TReportData::fillDataSetDelayed(int, const std::string& name, const std::string& value) {
  TQueryParser parser;
  return adopt(parser.ParseQuery(value).release(), name);
}

bool TReportData::adopt(std::unique_ptr<MemTable> owned, const std::string& name) {
  DataSets.push_back(std::move(owned));
  MemTable& table = *DataSets.back();
  if (!table.active()) return false;  // a result set without columns
  table.first();
  wrap(table, name);
  if (name == "IMAGE_LIST") downloadImages(table);
  table.first();
  return true;
}

bool TReportData::fetchReportData() {
  Error.clear();
  GetPatternID();
  std::unique_ptr<TTavrinDelayedReportDataMethod> method;
  try {
    method = std::make_unique<TTavrinDelayedReportDataMethod>(Session, report_id, 100000);
    method->QuerySync();
    if (method->error()) {
      AddLogString("REPORTS: Error! " + method->ErrorMessage);
      ShowErrorMSG(method->ErrorMessage);
      Error = method->ErrorMessage.empty() ? "Ответ сервиса: " + method->ErrorCode : method->ErrorMessage;
      return false;
    }
  } catch (const std::exception& e) {
    AddLogString(std::string("REPORTS: FATAL ERROR! ") + e.what());
    UnknownError();
    Error = e.what();
    return false;
  }
  int k = 0;
  for (const QueryParam* param : method->ParamsOut.Params()) {
    if (param->ParamType != "CURSOR") continue;
    if (!fillDataSetDelayed(k, param->ParamName, param->ParamValue)) {
      Error = "Результат " + param->ParamName + " без колонок";
      return false;
    }
    ++k;
  }
  FrxDataSets.push_back(engine::DataSource{"Dset_Parameters", &DSParameters});
  return true;
}

// ---- images ----

void TReportData::downloadImages(MemTable& list) {
  const std::filesystem::path folder = imageFolder();
  std::filesystem::create_directories(folder);
  for (list.first(); !list.eof(); list.next()) {
    // Only the base name: a name from the backend must not pick a place outside the folder.
    const std::string fileName = plainFileName(textOf(list, "FILE_NAME"));
    Field idField = list.fieldByName("FILE_ID");
    if (idField.isNull()) throw MemTableError("Column \"FILE_ID\" is null");
    const std::int32_t fileId = static_cast<std::int32_t>(idField.asInteger());
    if (fileName.empty()) throw std::runtime_error("IMAGE_LIST: no usable file name for file " + std::to_string(fileId));
    LoadFromDB(fileId, folder / (std::to_string(fileId) + fileName));
  }
}

void TReportData::LoadFromDB(std::int32_t fileId, const std::filesystem::path& path) {
  image.clear();
  HttpClient http;
  http.limits.total = kBackendCallLimit;
  const std::string url = backendUrl(Session->address, {"files", "get", Session->token, std::to_string(fileId)});
  const HttpResult result = http.send(defaultClientRequest("GET", url));
  if (!result.completed() || failsBlockingRequest(result))
    throw HttpQueryError(failureText(result), result.error, result.status);
  if (result.status != 200 || result.body.empty())
    throw std::runtime_error("ReportImageList: no image for file " + std::to_string(fileId) + " (HTTP status " +
                             std::to_string(result.status) + ")");
  image = result.body;
  FileLock lock(path);
  const bool written = writeFileSafely(path, [&](std::ostream& out, const std::filesystem::path&) {
    return static_cast<bool>(out.write(image.data(), static_cast<std::streamsize>(image.size())).flush());
  });
  if (!written) throw std::runtime_error("Cannot write image file " + path.string());
}

// ---- pattern and HTML ----

std::int32_t TReportData::GetPatternID() {
  MemTable table;
  if (Session) QGetReportPattern.SetLegacySession(Session);
  QGetReportPattern.setResultDataSet(&table);
  QGetReportPattern.AddParamIn("REPORT_ID", report_id);
  const bool ok = QGetReportPattern.QuerySync("CRM_REPORT_GET_PATTERN", 10);
  QGetReportPattern.Close();
  QGetReportPattern.setResultDataSet(nullptr);
  if (!ok || !table.active() || table.isEmpty()) return -1;
  table.first();
  Field id = table.fieldByName("PATTERN_ID");
  if (id.isNull()) return -1;
  PatternID = static_cast<std::int32_t>(id.asInteger());
  PatternDate = table.fieldByName("LASTDATE").asDateTime();
  return PatternID;
}

std::string TReportData::HtmlQueryReport() {
  AddLogString("REPORTS: REPORT_ID - " + report_id);
  AddLogString("REPORTS: Criteries - " + params_string);
  try {
    TTavrinHTMLReportMethod method(Session, report_id, "MAIN", params_string);
    method.QuerySync();
    if (method.error()) {
      AddLogString("REPORTS: Error! " + method.ErrorMessage);
      ShowErrorMSG(method.ErrorMessage);
      return {};
    }
    if (method.ParamsOut.count() < 2) return {};
    return method.ParamsOut[1].ParamValue;
  } catch (const std::exception& e) {
    AddLogString(std::string("REPORTS: FATAL ERROR! ") + e.what());
    UnknownError();
    return {};
  }
}

}  // namespace ostrel
