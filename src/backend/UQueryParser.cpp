/*
 * Turns a result set's JSON text into a table. The text is parsed, split into column and row
 * arrays, and the reading settings are fixed. Then columns are built and rows are filled into the
 * given or a new table. The array pointers borrow from the local parse and are reset to null on
 * every exit from ParseQuery.
 */
#include "backend/UQueryParser.h"

#include "backend/ResultSet.h"

namespace ostrel {

TableRef TQueryParser::ParseQuery(std::string_view jsonstr) {
  const resultset::ParsedJson json(jsonstr);
  const resultset::Members members = resultset::membersOf(json.root());
  settings_.textWidths = resultset::Settings::TextWidths::Longest;
  settings_.dates = readRulesOf(userLocale());
  JSONStructure = members.columns;
  JSONData = members.list;
  // dataCount is set before the table is built, so it keeps this parse's row count even if
  // building throws.
  dataCount = static_cast<int>(JSONData->size());
  TableRef target = ds ? TableRef(*ds) : TableRef(std::make_unique<MemTable>());
  try {
    SetTableStructure(target.get());
    SetTableData(target.get());
  } catch (...) {
    // The arrays belong to json, which is destroyed on return, so the pointers are cleared before
    // rethrowing.
    JSONStructure = JSONData = nullptr;
    throw;
  }
  JSONStructure = JSONData = nullptr;
  return target;
}

void TQueryParser::SetTableStructure(MemTable* dataset) {
  resultset::buildColumns(dataset, JSONStructure, JSONData, settings_);
}

void TQueryParser::SetTableData(MemTable* dataset) {
  // A failing cell ends the conversion without a word; the rows so far stay.
  (void)resultset::fillRows(dataset, JSONData, settings_);
}

}  // namespace ostrel
