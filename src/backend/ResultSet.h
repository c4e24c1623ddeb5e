// Conversion of the backend's JSON result sets into in-memory tables.
//
// A result set is an object {"columns": [[name, type, ...], ...], "list": [[cell, ...], ...]}.
// Two converters share this algorithm with different settings: the report-data converter and
// the query parser (text column widths, how dates are read, what a failing cell reports).
#pragma once

#include "platform/DateTime.h"
#include "platform/MemTable.h"

#include <boost/json/array.hpp>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/value.hpp>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ostrel::resultset {

// The system's own error texts.
inline constexpr std::string_view kEmptyJson = "Ошибка парсинга. JSON - пуст ";
inline constexpr std::string_view kNoColumns = "Ошибка парсинга JSON струтуры (3)";
inline constexpr std::string_view kNoList = "Ошибка парсинга JSON данных (3)";
inline constexpr std::string_view kNoStructure = "Ошибка парсинга JSON структуры";

class ResultSetError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A parsed JSON text together with the memory its values live in.
class ParsedJson {
 public:
  // Throws ResultSetError for an empty text (kEmptyJson) and for malformed JSON or invalid UTF-8
  // (with the byte offset of the fault).
  explicit ParsedJson(std::string_view text);
  const boost::json::value& root() const { return root_; }

 private:
  std::unique_ptr<boost::json::monotonic_resource> memory_;
  boost::json::value root_;
};

struct Members {
  const boost::json::array* columns = nullptr;
  const boost::json::array* list = nullptr;
};

// "columns" and "list" of a result set object. Throws kNoColumns or kNoList when one is
// missing, and a ResultSetError when the value is not an object or a member is not an array.
Members membersOf(const boost::json::value& resultSet);

// Element `index` of an array, or the member `name` of an object, with a clear error naming
// `what` when the shape is wrong.
const boost::json::value& elementOf(const boost::json::value& v, std::size_t index, std::string_view what);
const boost::json::value& memberOf(const boost::json::value& v, std::string_view name, std::string_view what);

struct Settings {
  enum class TextWidths { Fixed, Longest };
  TextWidths textWidths = TextWidths::Fixed;
  int fixedWidth = 2000;  // in UTF-16 units, for TextWidths::Fixed
  DateReadRules dates;
};

// Type name to column type: "NUMBER", "DATE", anything else text. Case matters.
FieldType fieldTypeOf(std::string_view typeName);

// Length in UTF-16 units of the longest cell text in column `index` of `list`; 0 for none.
int longestCellText(int index, const boost::json::array* list);

// Replaces the columns of `table` by those of `columns` and opens it when there is at least one.
// `list` feeds the widths under TextWidths::Longest. Nothing happens without a table.
void buildColumns(MemTable* table, const boost::json::array* columns, const boost::json::array* list,
                  const Settings& settings);

// Appends the rows of `list` to the open `table`. A row that is not an array ends the
// conversion silently. A cell that cannot be converted ends it too and its message is
// returned (empty when all went through); the rows before stay, and so does the row being
// filled when one of its cells had been set.
std::string fillRows(MemTable* table, const boost::json::array* list, const Settings& settings);

}  // namespace ostrel::resultset
