// The report data's own result-set converter: the answer of a data request holds the result
// set in "result"[0]."value"; text columns are 2000 wide; dates are read as
// year-month-day with "-" and ":" between the parts; a failing cell is reported to debugLog.
#pragma once

#include "backend/ResultSet.h"
#include "platform/MemTable.h"

#include <boost/json/array.hpp>

#include <memory>
#include <string>
#include <string_view>

namespace ostrel {

class TReportDataConverter {
 public:
  static constexpr int kTextWidth = 2000;  // in UTF-16 units

  virtual ~TReportDataConverter() = default;

  // A new table from the text of a report-data answer. Throws on an empty or malformed answer.
  std::unique_ptr<MemTable> ParseQuery(std::string_view jsonstr);

  // Replaces the columns of `dataset` by those described in `JSONStructure`, then opens it when
  // there is at least one.
  void SetTableStructure(MemTable* dataset, const boost::json::array* JSONStructure);
  // Appends the rows of `JSONData` to the open `dataset`.
  void SetTableData(MemTable* dataset, const boost::json::array* JSONData);

  static FieldType getFieldType(std::string_view S) { return resultset::fieldTypeOf(S); }
  static int AnalyzeMaxColumnWidth(int index, const boost::json::array* JSONData) {
    return resultset::longestCellText(index, JSONData);
  }

 protected:
  // Where the conversion's debug texts go; the report data forwards them to its listener.
  virtual void debugLog(const std::string& text) { (void)text; }

 private:
  static resultset::Settings settings();
};

}  // namespace ostrel
