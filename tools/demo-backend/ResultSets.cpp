/*
 * Turns a prepared statement into the JSON result set. bindNamed fills its named parameters from
 * text values; resultSet then steps through the rows, collecting cells and settling each column's
 * type as it goes, and lists the columns only at the end. Dates are rewritten only in columns
 * declared as dates, through dayMonthYear.
 */
#include "ResultSets.h"

#include "platform/Codec.h"
#include "platform/Text.h"

#include <boost/json/array.hpp>

#include <cctype>
#include <charconv>
#include <vector>

namespace ostrel::demo {

namespace {

enum class ColumnType { Unknown, Number, Date, Text };

// Only the four exact number names count as numbers, so "INT" or "DOUBLE" come out as Text, while
// anything starting with DATE, such as "DATETIME", is a date. An empty declaration, as for an
// expression column, stays Unknown so the values can decide.
ColumnType fromDeclared(std::string_view declaredName) {
  const std::string declared = toUpperAscii(declaredName);
  if (declared.empty()) return ColumnType::Unknown;
  if (declared.starts_with("DATE")) return ColumnType::Date;
  if (declared == "INTEGER" || declared == "NUMBER" || declared == "REAL" || declared == "NUMERIC")
    return ColumnType::Number;
  return ColumnType::Text;
}

// Unknown and Text both give VARCHAR2, so a column that held only NULL is listed as text.
const char* typeName(ColumnType type) {
  switch (type) {
    case ColumnType::Number: return "NUMBER";
    case ColumnType::Date: return "DATE";
    default: return "VARCHAR2";
  }
}

bool isInteger(const std::string& text) {
  // The 18-character limit keeps every accepted value, even eighteen nines, inside int64. A lone
  // "-" is refused, and so is "1.5"; "0042" is accepted and binds 42.
  if (text.empty() || text.size() > 18) return false;
  std::size_t i = text[0] == '-' ? 1 : 0;
  if (i == text.size()) return false;
  for (; i < text.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

}  // namespace

std::string dayMonthYear(const std::string& iso) {
  if (iso.size() < 10 || iso[4] != '-' || iso[7] != '-') return iso;
  std::string out = iso.substr(8, 2) + "." + iso.substr(5, 2) + "." + iso.substr(0, 4);
  if (iso.size() > 10) out += iso.substr(10);
  return out;
}

void bindNamed(Statement& statement, const ParamValues& values, const std::set<std::string>& texts) {
  for (int i = 1; i <= statement.parameterCount(); ++i) {
    const std::string name = statement.parameterName(i);
    const auto it = values.find(name);
    // An empty value binds NULL just as a missing one does, so no parameter can be bound to an
    // empty string.
    if (it == values.end() || it->second.empty()) {
      statement.bindNull(i);
    } else if (texts.contains(name)) {
      statement.bind(i, std::string_view(it->second));
    } else if (isInteger(it->second)) {
      std::int64_t n = 0;
      std::from_chars(it->second.data(), it->second.data() + it->second.size(), n);
      statement.bind(i, n);
    } else if (const auto number = parseDecimal(it->second)) {
      statement.bind(i, *number);
    } else {
      statement.bind(i, std::string_view(it->second));
    }
  }
}

boost::json::object resultSet(Statement& statement, DateStyle dates, long offset, long limit) {
  const int columns = statement.columnCount();
  std::vector<ColumnType> types(static_cast<std::size_t>(columns));
  for (int c = 0; c < columns; ++c) types[static_cast<std::size_t>(c)] = fromDeclared(statement.declaredType(c));

  boost::json::array list;
  long row = 0;
  while (statement.step()) {
    if (row++ < offset) continue;
    // The limit is checked after a row has been fetched, so one row past it is stepped before the
    // loop stops. A limit of 0 returns no rows.
    if (limit >= 0 && static_cast<long>(list.size()) >= limit) break;
    boost::json::array cells;
    cells.reserve(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c) {
      // This is a reference, so the first non-null Integer or Real fixes an Unknown column as
      // Number, and the first text fixes it as Text. Later cells keep their own kind, but they no
      // longer change the type. Inference never gives Date.
      ColumnType& type = types[static_cast<std::size_t>(c)];
      switch (statement.type(c)) {
        case Statement::Type::Null: cells.emplace_back(nullptr); break;
        case Statement::Type::Integer:
          if (type == ColumnType::Unknown) type = ColumnType::Number;
          cells.emplace_back(statement.integer(c));
          break;
        case Statement::Type::Real:
          if (type == ColumnType::Unknown) type = ColumnType::Number;
          cells.emplace_back(statement.real(c));
          break;
        default: {
          if (type == ColumnType::Unknown) type = ColumnType::Text;
          std::string text = statement.text(c);
          if (type == ColumnType::Date && dates == DateStyle::DayMonthYear) text = dayMonthYear(text);
          cells.emplace_back(boost::json::string(text));
        }
      }
    }
    list.emplace_back(std::move(cells));
  }

  // The columns are built after the rows because undeclared types are only known once the values
  // have been read.
  boost::json::array columnList;
  for (int c = 0; c < columns; ++c)
    columnList.emplace_back(
        boost::json::array{boost::json::string(statement.columnName(c)), typeName(types[static_cast<std::size_t>(c)])});
  return boost::json::object{{"columns", std::move(columnList)}, {"list", std::move(list)}};
}

}  // namespace ostrel::demo
