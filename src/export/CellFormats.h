// Display formats of typed cells: the report's FormatFloat pictures, Format strings and
// FormatDateTime patterns as spreadsheet number formats (Excel codes and the pieces that
// OpenDocument styles are built from).
#pragma once

#include "engine/PreparedPages.h"

#include <string>
#include <vector>

namespace ostrel::exports {

enum class CellType { Text, Number, Date };

struct NumberPattern {
  int minIntegerDigits = 1;
  int decimals = 0;     // at most
  int minDecimals = 0;  // always shown
  bool grouping = false;
  bool scientific = false;
  bool general = false;  // no format: as many digits as the value needs
  std::string prefix, suffix;
};

struct DatePart {
  enum Kind { Literal, Day, DayName, Month, MonthName, Year, Hour, Minute, Second, Millisecond, AmPm } kind = Literal;
  bool longForm = false;  // two digits, four-digit year, full name
  std::string text;       // for literals
};

struct CellFormat {
  CellType type = CellType::Text;
  NumberPattern number;
  std::vector<DatePart> date;
  std::string excel;  // the Excel number format code ("General" for none)
};

// How a prepared text is best kept as a cell: a number or date with its format when it shows
// one value in a format a spreadsheet can express, text otherwise.
CellFormat cellFormat(const engine::PreparedText& text);

}  // namespace ostrel::exports
