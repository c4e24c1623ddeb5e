#include "reports/ReportDataConverter.h"

namespace ostrel {

resultset::Settings TReportDataConverter::settings() {
  const FormatSettings locale = userLocale();
  resultset::Settings s;
  s.textWidths = resultset::Settings::TextWidths::Fixed;
  s.fixedWidth = kTextWidth;
  // Fixed order and separators; two-digit years, AM/PM and the fraction follow the locale.
  s.dates = readRulesOf(locale);
  s.dates.order = DateOrder::YearMonthDay;
  s.dates.dateSeparator = '-';
  s.dates.timeSeparator = ':';
  s.dates.fractionSeparator = locale.decimalSeparator;
  return s;
}

std::unique_ptr<MemTable> TReportDataConverter::ParseQuery(std::string_view jsonstr) {
  const resultset::ParsedJson json(jsonstr);
  const auto& result = resultset::memberOf(json.root(), "result", "The data answer");
  const auto& first = resultset::elementOf(result, 0, "\"result\" of the data answer");
  const auto& value = resultset::memberOf(first, "value", "\"result\"[0] of the data answer");
  const resultset::Members members = resultset::membersOf(value);
  auto table = std::make_unique<MemTable>();
  SetTableStructure(table.get(), members.columns);
  SetTableData(table.get(), members.list);
  return table;
}

void TReportDataConverter::SetTableStructure(MemTable* dataset, const boost::json::array* JSONStructure) {
  resultset::buildColumns(dataset, JSONStructure, nullptr, settings());
}

void TReportDataConverter::SetTableData(MemTable* dataset, const boost::json::array* JSONData) {
  const std::string error = resultset::fillRows(dataset, JSONData, settings());
  if (!error.empty()) debugLog("Ошибка запроса при обработка набора данных " + error);
}

}  // namespace ostrel
