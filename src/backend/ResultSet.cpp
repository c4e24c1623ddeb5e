#include "backend/ResultSet.h"

#include "platform/Json.h"
#include "platform/Text.h"

#include <boost/json/stream_parser.hpp>

namespace ostrel::resultset {

namespace {

const char* kindName(boost::json::kind k) {
  switch (k) {
    case boost::json::kind::null: return "null";
    case boost::json::kind::bool_: return "a boolean";
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_: return "a number";
    case boost::json::kind::string: return "a string";
    case boost::json::kind::array: return "an array";
    case boost::json::kind::object: return "an object";
  }
  return "?";
}

const boost::json::array* arrayMember(const boost::json::object& o, std::string_view name, std::string_view missing) {
  const auto* v = o.if_contains(name);
  if (!v) throw ResultSetError(std::string(missing));
  if (!v->is_array())
    throw ResultSetError("\"" + std::string(name) + "\" of the result set is " + kindName(v->kind()) + ", not an array");
  return &v->get_array();
}

// Stores one non-null, non-empty cell into column `col` of the current row.
void storeCell(MemTable& table, int col, FieldType type, const boost::json::value& cell, std::string_view text,
               const Settings& settings, std::int64_t rowNumber) {
  switch (type) {
    case FieldType::Number: {
      double v = 0;
      if (cell.is_int64()) v = static_cast<double>(cell.get_int64());
      else if (cell.is_uint64()) v = static_cast<double>(cell.get_uint64());
      else if (cell.is_double()) v = cell.get_double();
      else if (cell.is_bool()) v = cell.get_bool() ? 1 : 0;
      else if (cell.is_string()) v = parseDecimal(text).value_or(0);
      table.setNumber(col, v);
      return;
    }
    case FieldType::DateTime: {
      auto v = parseDateTime(text, settings.dates);
      if (!v)
        throw ResultSetError("'" + std::string(text) + "' is not a valid date and time (column " +
                             table.fieldDef(col).name + ", row " + std::to_string(rowNumber) + ")");
      table.setDateTime(col, *v);
      return;
    }
    case FieldType::Text:
      table.setText(col, text);
      return;
  }
}

std::unique_ptr<boost::json::monotonic_resource> memoryFor(std::string_view text) {
  if (text.empty()) throw ResultSetError(std::string(kEmptyJson));
  // The DOM takes about as much memory as its text: one block up front saves the regrowth.
  return std::make_unique<boost::json::monotonic_resource>(text.size() + 1024);
}

// The parser's constructor takes the resource for its own working stack only; reset() puts the
// values themselves in `memory` too, so they cost no allocation each and go with the block
// instead of one by one. The value keeps that resource when moved out (a move assignment into a
// value of another resource would copy it).
boost::json::value parseInto(std::string_view text, boost::json::monotonic_resource* memory) {
  boost::json::stream_parser parser(memory);
  parser.reset(memory);
  boost::system::error_code ec;
  const std::size_t used = parser.write(text.data(), text.size(), ec);
  if (!ec) parser.finish(ec);
  if (ec) throw ResultSetError("Malformed JSON at byte " + std::to_string(used) + ": " + ec.message());
  return parser.release();
}

}  // namespace

ParsedJson::ParsedJson(std::string_view text) : memory_(memoryFor(text)), root_(parseInto(text, memory_.get())) {}

const boost::json::value& elementOf(const boost::json::value& v, std::size_t index, std::string_view what) {
  if (!v.is_array()) throw ResultSetError(std::string(what) + " is " + kindName(v.kind()) + ", not an array");
  const auto& a = v.get_array();
  if (index >= a.size())
    throw ResultSetError(std::string(what) + " has no element " + std::to_string(index));
  return a[index];
}

const boost::json::value& memberOf(const boost::json::value& v, std::string_view name, std::string_view what) {
  if (!v.is_object()) throw ResultSetError(std::string(what) + " is " + kindName(v.kind()) + ", not an object");
  const auto* m = v.get_object().if_contains(name);
  if (!m) throw ResultSetError(std::string(what) + " has no member \"" + std::string(name) + "\"");
  return *m;
}

Members membersOf(const boost::json::value& resultSet) {
  if (!resultSet.is_object())
    throw ResultSetError(std::string("The result set is ") + kindName(resultSet.kind()) + ", not an object");
  const auto& o = resultSet.get_object();
  Members m;
  m.columns = arrayMember(o, "columns", kNoColumns);
  m.list = arrayMember(o, "list", kNoList);
  return m;
}

FieldType fieldTypeOf(std::string_view typeName) {
  if (typeName == "NUMBER") return FieldType::Number;
  if (typeName == "DATE") return FieldType::DateTime;
  return FieldType::Text;
}

int longestCellText(int index, const boost::json::array* list) {
  std::size_t width = 0;
  if (!list || index < 0) return 0;
  for (const auto& row : *list) {
    if (!row.is_array()) continue;
    const auto& cells = row.get_array();
    if (static_cast<std::size_t>(index) >= cells.size()) continue;
    const auto& cell = cells[static_cast<std::size_t>(index)];
    const std::size_t n = cell.is_string() ? utf16Length(cell.get_string()) : utf16Length(jsonCellText(cell));
    width = std::max(width, n);
  }
  return static_cast<int>(std::min<std::size_t>(width, INT32_MAX));
}

void buildColumns(MemTable* table, const boost::json::array* columns, const boost::json::array* list,
                  const Settings& settings) {
  if (!table) return;
  table->clearFields();
  if (!columns) throw ResultSetError(std::string(kNoStructure));
  int index = 0;
  for (const auto& description : *columns) {
    if (!description.is_array() || description.get_array().empty())
      throw ResultSetError("Column description " + std::to_string(index + 1) + " is " +
                           (description.is_array() ? "an empty array" : kindName(description.kind())) +
                           ", not [name, type]");
    const auto& d = description.get_array();
    const std::string name = jsonCellText(d[0]);
    const std::string typeName = d.size() > 1 ? jsonCellText(d[1]) : std::string();
    const FieldType type = fieldTypeOf(typeName);
    int width = 0;
    if (type == FieldType::Text)
      width = settings.textWidths == Settings::TextWidths::Fixed ? settings.fixedWidth : longestCellText(index, list);
    try {
      table->addField(FieldDef{name, type, width, {}});
    } catch (const MemTableError& e) {
      table->clearFields();
      throw ResultSetError(e.what());
    }
    ++index;
  }
  if (table->fieldCount() > 0) table->open();
}

std::string fillRows(MemTable* table, const boost::json::array* list, const Settings& settings) {
  if (!list || !table || !table->active()) return {};
  const int fields = table->fieldCount();
  std::vector<FieldType> types;
  for (int i = 0; i < fields; ++i) types.push_back(table->fieldDef(i).type);
  table->reserve(table->recordCount() + static_cast<std::int64_t>(list->size()));

  std::int64_t rowNumber = 0;
  for (const auto& row : *list) {
    ++rowNumber;
    if (!row.is_array()) break;
    table->append();
    const auto& cells = row.get_array();
    try {
      for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i >= static_cast<std::size_t>(fields))
          throw ResultSetError("Row " + std::to_string(rowNumber) + " has " + std::to_string(cells.size()) +
                               " cells for " + std::to_string(fields) + " columns");
        const auto& cell = cells[i];
        const int col = static_cast<int>(i);
        if (cell.is_null()) continue;
        if (cell.is_string()) {
          const std::string_view text = cell.get_string();
          if (text == "null") continue;
          if (text.empty()) table->setNull(col);
          else storeCell(*table, col, types[i], cell, text, settings, rowNumber);
        } else if (types[i] == FieldType::Number) {
          storeCell(*table, col, types[i], cell, {}, settings, rowNumber);
        } else {
          storeCell(*table, col, types[i], cell, jsonCellText(cell), settings, rowNumber);
        }
      }
    } catch (const std::exception& e) {
      if (table->modified()) table->post();
      else table->cancel();
      table->shrinkToFit();
      return e.what();
    }
    table->post();
  }
  table->shrinkToFit();
  return {};
}

}  // namespace ostrel::resultset
