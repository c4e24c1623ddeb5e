#include "platform/MemTable.h"

#include "platform/Json.h"
#include "platform/Text.h"

#include <cmath>

namespace ostrel {

const char* fieldTypeName(FieldType type) {
  switch (type) {
    case FieldType::Number: return "number";
    case FieldType::DateTime: return "date-time";
    case FieldType::Text: return "text";
  }
  return "?";
}

// ---- Field ----------------------------------------------------------------------------------

const FieldDef& Field::def() const { return table_->fieldDef(index_); }

bool Field::isNull() const {
  const auto row = table_->recNo();
  return row < 0 || table_->isNull(row, index_);
}

CellValue Field::value() const {
  const auto row = table_->recNo();
  return row < 0 ? CellValue{} : table_->value(row, index_);
}

double Field::asFloat() const {
  if (isNull()) return 0;
  if (type() != FieldType::Text) return table_->number(table_->recNo(), index_);
  const std::string_view text = table_->text(table_->recNo(), index_);
  if (auto v = parseDecimal(text)) return *v;
  throw MemTableError("'" + std::string(text) + "' is not a valid number");
}

DateTime Field::asDateTime() const {
  if (isNull()) return {};
  if (type() != FieldType::Text) return table_->dateTime(table_->recNo(), index_);
  const std::string_view text = table_->text(table_->recNo(), index_);
  if (auto v = parseDateTime(text, readRulesOf(userLocale()))) return *v;
  throw MemTableError("'" + std::string(text) + "' is not a valid date and time");
}

std::string Field::asString() const {
  if (isNull()) return {};
  const auto row = table_->recNo();
  switch (type()) {
    case FieldType::Text: return std::string(table_->text(row, index_));
    case FieldType::DateTime: return formatDateTime(table_->dateTime(row, index_), userLocale());
    case FieldType::Number: {
      std::string s = formatNumber(table_->number(row, index_));
      const char sep = userLocale().decimalSeparator;
      for (char& c : s)
        if (c == '.') c = sep;
      return s;
    }
  }
  return {};
}

long long Field::asInteger() const { return std::llround(asFloat()); }

void Field::setValue(const CellValue& value) { table_->setValue(index_, value); }
void Field::setFloat(double value) { table_->setValue(index_, CellValue{value}); }
void Field::setDateTime(DateTime value) { table_->setValue(index_, CellValue{value}); }
void Field::setString(std::string_view value) { table_->setValue(index_, CellValue{std::string(value)}); }
void Field::clear() { table_->setNull(index_); }

// ---- structure ------------------------------------------------------------------------------

MemTable::~MemTable() = default;

MemTable::Column& MemTable::column(int index) {
  if (index < 0 || index >= fieldCount()) throw MemTableError("Field index out of range: " + std::to_string(index));
  return columns_[static_cast<std::size_t>(index)];
}

const MemTable::Column& MemTable::column(int index) const {
  return const_cast<MemTable*>(this)->column(index);
}

void MemTable::addField(FieldDef def) {
  if (active()) throw MemTableError("Cannot add field '" + def.name + "' to an open table");
  if (def.name.empty()) throw MemTableError("Field name missing");
  if (def.width < 0) throw MemTableError("Negative width of field '" + def.name + "'");
  std::string key = toUpper(def.name);
  if (byName_.contains(key)) throw MemTableError("Duplicate field name '" + def.name + "'");
  byName_.emplace(std::move(key), fieldCount());
  const bool integersFirst = def.type == FieldType::Number;
  columns_.push_back(Column{std::move(def), detail::NumberStore(integersFirst), {}, {}});
}

void MemTable::clearFields() {
  close();
  columns_.clear();
  byName_.clear();
}

void MemTable::copyStructureFrom(const MemTable& other) {
  if (&other == this) return;
  clearFields();
  for (const auto& c : other.columns_) addField(c.def);
}

int MemTable::fieldIndex(std::string_view name) const {
  const auto it = byName_.find(toUpper(name));
  return it == byName_.end() ? -1 : it->second;
}

Field MemTable::fieldByName(std::string_view name) {
  const int index = fieldIndex(name);
  if (index < 0) throw MemTableError("Field '" + std::string(name) + "' not found");
  return Field(*this, index);
}

Field MemTable::field(int index) {
  column(index);  // range check
  return Field(*this, index);
}

// ---- state and navigation -------------------------------------------------------------------

void MemTable::open() {
  if (active()) return;
  if (columns_.empty()) throw MemTableError("Cannot open a table without fields");
  state_ = State::Browse;
  rows_ = 0;
  current_ = -1;
  eof_ = bof_ = true;
}

void MemTable::close() {
  for (auto& c : columns_) {
    c.numbers = detail::NumberStore(c.def.type == FieldType::Number);
    c.texts.clear();
    c.nulls = {};
  }
  state_ = State::Inactive;
  rows_ = 0;
  current_ = -1;
  eof_ = bof_ = true;
  modified_ = false;
  editBackup_.clear();
}

void MemTable::first() {
  post();
  current_ = rows_ > 0 ? 0 : -1;
  bof_ = true;
  eof_ = rows_ == 0;
}

void MemTable::last() {
  post();
  current_ = rows_ - 1;
  eof_ = true;
  bof_ = rows_ == 0;
}

void MemTable::next() {
  post();
  if (current_ + 1 < rows_) {
    ++current_;
    bof_ = false;
  } else {
    eof_ = true;
  }
}

void MemTable::prior() {
  post();
  if (current_ > 0) {
    --current_;
    eof_ = false;
  } else {
    bof_ = true;
  }
}

void MemTable::moveTo(std::int64_t row) {
  checkRow(row);
  post();
  current_ = row;
  eof_ = bof_ = false;
}

void MemTable::checkRow(std::int64_t row) const {
  if (row < 0 || row >= rows_) throw MemTableError("Row " + std::to_string(row) + " out of range");
}

// ---- editing --------------------------------------------------------------------------------

void MemTable::append() {
  if (!active()) throw MemTableError("Cannot append to a closed table");
  post();
  for (auto& c : columns_) {
    if (c.def.type == FieldType::Text) c.texts.push();
    else c.numbers.push();
    if (rows_ % 64 == 0) c.nulls.push_back(0);
    c.nulls.back() |= std::uint64_t{1} << (rows_ % 64);
  }
  current_ = rows_++;
  state_ = State::Insert;
  eof_ = bof_ = false;
  modified_ = false;
}

void MemTable::edit() {
  if (state_ == State::Edit || state_ == State::Insert) return;
  if (!active()) throw MemTableError("Cannot edit a closed table");
  if (current_ < 0) throw MemTableError("Cannot edit: the table has no current row");
  editBackup_.clear();
  for (int i = 0; i < fieldCount(); ++i) editBackup_.push_back(value(current_, i));
  state_ = State::Edit;
  modified_ = false;
}

void MemTable::post() {
  if (state_ == State::Insert || state_ == State::Edit) {
    state_ = State::Browse;
    editBackup_.clear();
    modified_ = false;
  }
}

void MemTable::cancel() {
  if (state_ == State::Insert) {
    popRow();
    current_ = rows_ - 1;
    eof_ = bof_ = rows_ == 0;
  } else if (state_ == State::Edit) {
    for (int i = 0; i < fieldCount(); ++i) setValue(i, editBackup_[static_cast<std::size_t>(i)]);
  } else {
    return;
  }
  state_ = State::Browse;
  editBackup_.clear();
  modified_ = false;
}

void MemTable::popRow() {
  --rows_;
  for (auto& c : columns_) {
    if (c.def.type == FieldType::Text) c.texts.pop();
    else c.numbers.pop();
    if (rows_ % 64 == 0) c.nulls.pop_back();
    else c.nulls.back() &= ~(std::uint64_t{1} << (rows_ % 64));
  }
}

void MemTable::requireWritable() const {
  if (state_ != State::Insert && state_ != State::Edit) throw MemTableError("Table not in edit or insert mode");
}

void MemTable::setNullBit(Column& c, std::int64_t row, bool isNull) {
  std::uint64_t& word = c.nulls[static_cast<std::size_t>(row / 64)];
  const std::uint64_t bit = std::uint64_t{1} << (row % 64);
  word = isNull ? (word | bit) : (word & ~bit);
}

void MemTable::setNull(int col) {
  requireWritable();
  Column& c = column(col);
  if (c.def.type == FieldType::Text) c.texts.set(static_cast<std::size_t>(current_), {});
  setNullBit(c, current_, true);
  modified_ = true;
}

void MemTable::setNumber(int col, double value) {
  requireWritable();
  Column& c = column(col);
  if (c.def.type == FieldType::Text) throw MemTableError("Field '" + c.def.name + "' is not a number field");
  c.numbers.set(static_cast<std::size_t>(current_), value);
  setNullBit(c, current_, false);
  modified_ = true;
}

void MemTable::setDateTime(int col, DateTime value) { setNumber(col, value.days); }

void MemTable::setText(int col, std::string_view value) {
  requireWritable();
  Column& c = column(col);
  if (c.def.type != FieldType::Text) throw MemTableError("Field '" + c.def.name + "' is not a text field");
  try {
    c.texts.set(static_cast<std::size_t>(current_),
                c.def.width > 0 ? utf16Prefix(value, static_cast<std::size_t>(c.def.width)) : value);
  } catch (const std::length_error& e) {
    throw MemTableError("Field '" + c.def.name + "': " + e.what());
  }
  setNullBit(c, current_, false);
  modified_ = true;
}

void MemTable::setValue(int col, const CellValue& v) {
  const Column& c = column(col);
  if (std::holds_alternative<std::monostate>(v)) return setNull(col);
  switch (c.def.type) {
    case FieldType::Number:
    case FieldType::DateTime:
      if (auto d = std::get_if<double>(&v)) return setNumber(col, *d);
      if (auto t = std::get_if<DateTime>(&v)) return setNumber(col, t->days);
      {
        const std::string& s = std::get<std::string>(v);
        if (c.def.type == FieldType::Number) {
          if (auto d = parseDecimal(s)) return setNumber(col, *d);
          throw MemTableError("'" + s + "' is not a valid number");
        }
        if (auto t = parseDateTime(s, readRulesOf(userLocale()))) return setNumber(col, t->days);
        throw MemTableError("'" + s + "' is not a valid date and time");
      }
    case FieldType::Text:
      if (auto s = std::get_if<std::string>(&v)) return setText(col, *s);
      if (auto d = std::get_if<double>(&v)) return setText(col, formatNumber(*d));
      return setText(col, formatDateTime(std::get<DateTime>(v), userLocale()));
  }
}

// ---- reading --------------------------------------------------------------------------------

bool MemTable::isNull(std::int64_t row, int col) const {
  checkRow(row);
  const Column& c = column(col);
  return (c.nulls[static_cast<std::size_t>(row / 64)] >> (row % 64)) & 1u;
}

double MemTable::number(std::int64_t row, int col) const {
  checkRow(row);
  const Column& c = column(col);
  if (c.def.type == FieldType::Text) throw MemTableError("Field '" + c.def.name + "' is not a number field");
  return c.numbers.get(static_cast<std::size_t>(row));
}

DateTime MemTable::dateTime(std::int64_t row, int col) const { return DateTime{number(row, col)}; }

std::string_view MemTable::text(std::int64_t row, int col) const {
  checkRow(row);
  const Column& c = column(col);
  if (c.def.type != FieldType::Text) throw MemTableError("Field '" + c.def.name + "' is not a text field");
  return c.texts.get(static_cast<std::size_t>(row));
}

CellValue MemTable::value(std::int64_t row, int col) const {
  if (isNull(row, col)) return {};
  switch (column(col).def.type) {
    case FieldType::Number: return number(row, col);
    case FieldType::DateTime: return dateTime(row, col);
    case FieldType::Text: return std::string(text(row, col));
  }
  return {};
}

bool MemTable::locate(std::string_view name, const CellValue& wanted) {
  const int col = fieldIndex(name);
  if (col < 0) throw MemTableError("Field '" + std::string(name) + "' not found");
  const FieldType type = fieldDef(col).type;
  // Bring the wanted value to the column's type once, so the scan compares like with like.
  CellValue key = wanted;
  if (!std::holds_alternative<std::monostate>(wanted)) {
    if (type == FieldType::Text) {
      if (auto d = std::get_if<double>(&wanted)) key = formatNumber(*d);
      else if (auto t = std::get_if<DateTime>(&wanted)) key = formatDateTime(*t, userLocale());
    } else {
      if (auto t = std::get_if<DateTime>(&wanted)) key = t->days;
      else if (auto s = std::get_if<std::string>(&wanted)) {
        auto d = type == FieldType::Number ? parseDecimal(*s)
                                           : [&]() -> std::optional<double> {
                                               auto t = parseDateTime(*s, readRulesOf(userLocale()));
                                               return t ? std::optional<double>(t->days) : std::nullopt;
                                             }();
        if (!d) return false;
        key = *d;
      }
    }
  }
  post();
  for (std::int64_t row = 0; row < rows_; ++row) {
    bool match;
    if (isNull(row, col)) match = std::holds_alternative<std::monostate>(key);
    else if (std::holds_alternative<std::monostate>(key)) match = false;
    else if (type == FieldType::Text) match = text(row, col) == std::get<std::string>(key);
    else match = number(row, col) == std::get<double>(key);
    if (match) {
      moveTo(row);
      return true;
    }
  }
  return false;
}

std::size_t MemTable::memoryUsage() const {
  std::size_t bytes = sizeof(*this) + columns_.capacity() * sizeof(Column);
  for (const auto& c : columns_) {
    bytes += c.def.name.capacity() + c.def.origin.capacity();
    bytes += c.numbers.memory() + c.texts.memory() + c.nulls.capacity() * sizeof(std::uint64_t);
  }
  bytes += byName_.size() * (sizeof(std::string) + sizeof(int) + 2 * sizeof(void*));
  return bytes;
}

void MemTable::reserve(std::int64_t rows) {
  if (rows <= 0) return;
  const auto n = static_cast<std::size_t>(rows);
  for (auto& c : columns_) {
    if (c.def.type == FieldType::Text) c.texts.reserve(n);
    else c.numbers.reserve(n);
    c.nulls.reserve((n + 63) / 64);
  }
}

void MemTable::shrinkToFit() {
  for (auto& c : columns_) {
    c.numbers.shrink();
    c.texts.shrink();
    c.nulls.shrink_to_fit();
  }
}

}  // namespace ostrel
