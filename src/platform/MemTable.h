// The in-memory table that every backend result set and parameter list becomes: named, typed
// columns, null cells, a current row, and the append/edit/post cycle of a data set.
//
// Storage is column-wise (ColumnStore.h): whole numbers as 32-bit integers, other numbers and
// dates as doubles, texts back to back in one UTF-8 buffer per column, nulls one bit per cell.
#pragma once

#include "platform/ColumnStore.h"
#include "platform/DateTime.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace ostrel {

enum class FieldType { Number, DateTime, Text };

const char* fieldTypeName(FieldType type);

struct FieldDef {
  std::string name;
  FieldType type = FieldType::Text;
  int width = 0;       // text columns: maximum length in UTF-16 units; 0: no limit
  std::string origin;  // where the column's data comes from; free text for the table's users
};

// One cell's content: null, a number, a date-time or a text.
using CellValue = std::variant<std::monostate, double, DateTime, std::string>;

class MemTableError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class MemTable;

// A column of a table, seen at the table's current row. Cheap to copy; valid while the table
// keeps its columns.
class Field {
 public:
  Field(MemTable& table, int index) : table_(&table), index_(index) {}

  int index() const { return index_; }
  const FieldDef& def() const;
  const std::string& name() const { return def().name; }
  FieldType type() const { return def().type; }
  int size() const { return def().width; }

  bool isNull() const;
  CellValue value() const;
  double asFloat() const;        // null gives 0; texts are read as decimal numbers
  DateTime asDateTime() const;   // null gives 0
  std::string asString() const;  // null gives ""; dates in the user's locale
  long long asInteger() const;   // asFloat rounded to nearest

  void setValue(const CellValue& value);
  void setFloat(double value);
  void setDateTime(DateTime value);
  void setString(std::string_view value);
  void clear();

 private:
  MemTable* table_;
  int index_;
};

class MemTable {
 public:
  enum class State { Inactive, Browse, Insert, Edit };

  MemTable() = default;
  MemTable(const MemTable&) = delete;
  MemTable& operator=(const MemTable&) = delete;
  ~MemTable();

  // Structure; only while the table is closed.
  void addField(FieldDef def);
  void addField(std::string name, FieldType type, int width = 0) { addField(FieldDef{std::move(name), type, width, {}}); }
  void clearFields();
  void copyStructureFrom(const MemTable& other);  // replaces the columns; closes the table
  int fieldCount() const { return static_cast<int>(columns_.size()); }
  const FieldDef& fieldDef(int index) const { return column(index).def; }
  int fieldIndex(std::string_view name) const;  // -1 when absent; names compare without case
  Field fieldByName(std::string_view name);     // throws MemTableError when absent
  Field field(int index);

  // Opening needs at least one column; closing drops every row.
  void open();
  void close();
  bool active() const { return state_ != State::Inactive; }
  State state() const { return state_; }

  // Rows and the current row.
  std::int64_t recordCount() const { return rows_; }
  bool isEmpty() const { return rows_ == 0; }
  std::int64_t recNo() const { return current_; }  // 0-based; -1 when there is no row
  void first();
  void last();
  void next();  // past the last row sets eof
  void prior();
  void moveTo(std::int64_t row);
  bool eof() const { return eof_; }
  bool bof() const { return bof_; }

  // Append adds a row of nulls at the end and makes it current; edit opens the current row.
  // Post keeps the changes; cancel drops an appended row or restores an edited one.
  // Appending or moving while a row is open posts it first.
  void append();
  void edit();
  void post();
  void cancel();
  bool modified() const { return modified_; }

  // Exact match of `value` in the column `name`, from the first row; moves there when found.
  bool locate(std::string_view name, const CellValue& value);

  // Cells by position, for readers that walk the whole table.
  bool isNull(std::int64_t row, int col) const;
  double number(std::int64_t row, int col) const;      // number and date columns
  DateTime dateTime(std::int64_t row, int col) const;  // number and date columns
  std::string_view text(std::int64_t row, int col) const;  // text columns
  CellValue value(std::int64_t row, int col) const;

  // Writes to the current row, which must be appended or in edit. Texts are cut to the width.
  void setNull(int col);
  void setNumber(int col, double value);
  void setDateTime(int col, DateTime value);
  void setText(int col, std::string_view value);
  void setValue(int col, const CellValue& value);  // converts between types as a data set does

  // Change notifications for whoever shows the table; nested.
  void disableControls() { ++controlsDisabled_; }
  void enableControls() { if (controlsDisabled_ > 0) --controlsDisabled_; }
  bool controlsDisabled() const { return controlsDisabled_ > 0; }

  // Bytes held by the rows and columns (capacity, not just size).
  std::size_t memoryUsage() const;
  // Lets the table size its buffers before a bulk load, and give back the slack after it.
  void reserve(std::int64_t rows);
  void shrinkToFit();

 private:
  struct Column {
    FieldDef def;
    detail::NumberStore numbers;  // number and date columns
    detail::TextStore texts;      // text columns
    std::vector<std::uint64_t> nulls;  // bit set: the cell is null
  };

  Column& column(int index);
  const Column& column(int index) const;
  void requireWritable() const;
  void checkRow(std::int64_t row) const;
  void setNullBit(Column& c, std::int64_t row, bool isNull);
  void popRow();

  std::vector<Column> columns_;
  std::unordered_map<std::string, int> byName_;  // upper-cased name -> column
  State state_ = State::Inactive;
  std::int64_t rows_ = 0;
  std::int64_t current_ = -1;
  bool eof_ = true;
  bool bof_ = true;
  bool modified_ = false;
  std::vector<CellValue> editBackup_;  // the row as it was before edit
  int controlsDisabled_ = 0;
};

// A filled table handed back by a converter: either the caller's own table or a new one that
// the holder owns until release().
class TableRef {
 public:
  TableRef() = default;
  explicit TableRef(MemTable& borrowed) : table_(&borrowed) {}
  explicit TableRef(std::unique_ptr<MemTable> owned) : table_(owned.get()), owned_(std::move(owned)) {}

  MemTable* get() const { return table_; }
  MemTable* operator->() const { return table_; }
  MemTable& operator*() const { return *table_; }
  explicit operator bool() const { return table_ != nullptr; }
  bool owns() const { return owned_ != nullptr; }
  std::unique_ptr<MemTable> release() { table_ = nullptr; return std::move(owned_); }

 private:
  MemTable* table_ = nullptr;
  std::unique_ptr<MemTable> owned_;
};

}  // namespace ostrel
