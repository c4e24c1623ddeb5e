#include "engine/CrossTab.h"

#include <algorithm>
#include <limits>
#include <map>
#include <string>

namespace ostrel::engine {

namespace {

using Key = std::vector<Value>;

struct KeyOrder {
  bool descending = false;
  bool operator()(const Key& a, const Key& b) const {
    const auto less = [this](const Value& x, const Value& y) { return descending ? crossKeyLess(y, x) : crossKeyLess(x, y); };
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), less);
  }
};

// What one cell field collects over the records of one cell, row, column or the whole grid.
struct Accumulator {
  double sum = 0, min = std::numeric_limits<double>::infinity(), max = -std::numeric_limits<double>::infinity();
  long long values = 0, numbers = 0;

  void add(const Value& v) {
    if (v.isNull()) return;
    ++values;
    if (!v.isNumber()) return;
    ++numbers;
    sum += v.number();
    min = std::min(min, v.number());
    max = std::max(max, v.number());
  }

  // Null where nothing was counted: the cell stays blank rather than showing a zero.
  Value result(CrossFunction f) const {
    if (f == CrossFunction::Count) return values ? Value(static_cast<double>(values)) : Value();
    if (numbers == 0) return {};
    switch (f) {
      case CrossFunction::Min: return min;
      case CrossFunction::Max: return max;
      case CrossFunction::Average: return sum / static_cast<double>(numbers);
      default: return sum;
    }
  }
};

using Accumulators = std::vector<Accumulator>;  // one per cell field

// Where runs of keys equal up to `level` start, and how long they are.
std::vector<int> runLengths(const std::vector<const Key*>& keys, std::size_t level) {
  std::vector<int> runs(keys.size(), 0);
  std::size_t start = 0;
  for (std::size_t i = 1; i <= keys.size(); ++i) {
    const bool same = i < keys.size() && std::equal(keys[i]->begin(), keys[i]->begin() + static_cast<long>(level) + 1,
                                                    keys[start]->begin());
    if (!same) {
      runs[start] = static_cast<int>(i - start);
      start = i;
    }
  }
  return runs;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

}  // namespace

std::vector<CrossRecord> crossRecords(const CrossView& view, const MemTable& table, std::vector<std::string>& missing) {
  const auto columnsOf = [&](const std::vector<std::string>& names) {
    std::vector<int> out;
    for (const std::string& n : names) {
      out.push_back(table.fieldIndex(n));
      if (out.back() < 0) missing.push_back(n);
    }
    return out;
  };
  const std::vector<int> rowColumns = columnsOf(view.rowFields), columnColumns = columnsOf(view.columnFields),
                         cellColumns = columnsOf(view.cellFields);
  const auto read = [&](std::int64_t row, const std::vector<int>& columns) {
    std::vector<Value> out;
    out.reserve(columns.size());
    for (const int col : columns) {
      if (col < 0 || table.isNull(row, col)) {
        out.emplace_back();
        continue;
      }
      switch (table.fieldDef(col).type) {
        case FieldType::Number: out.emplace_back(table.number(row, col)); break;
        case FieldType::DateTime: out.emplace_back(table.dateTime(row, col)); break;
        case FieldType::Text: out.emplace_back(std::string(table.text(row, col))); break;
      }
    }
    return out;
  };
  std::vector<CrossRecord> records;
  records.reserve(static_cast<std::size_t>(table.recordCount()));
  for (std::int64_t row = 0; row < table.recordCount(); ++row)
    records.push_back(CrossRecord{read(row, rowColumns), read(row, columnColumns), read(row, cellColumns)});
  return records;
}

bool crossKeyLess(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return a.kind() < b.kind();
  switch (a.kind()) {
    case Value::Kind::Boolean: return a.boolean() < b.boolean();
    case Value::Kind::Number: return a.number() < b.number();
    case Value::Kind::DateTime: return a.dateTime() < b.dateTime();
    case Value::Kind::Text: return a.text() < b.text();
    default: return false;
  }
}

CrossGrid buildCrossGrid(const CrossView& view, const std::vector<CrossRecord>& records, std::size_t maxCells) {
  const std::size_t cellCount = std::max<std::size_t>(1, view.cellFields.size());
  const auto function = [&](std::size_t k) {
    return k < view.cellFunctions.size() ? view.cellFunctions[k] : CrossFunction::Sum;
  };

  std::map<Key, Accumulators, KeyOrder> rows(KeyOrder{view.rowDescending});
  std::map<Key, Accumulators, KeyOrder> columns(KeyOrder{view.columnDescending});
  std::map<std::pair<const Key*, const Key*>, Accumulators> cells;
  Accumulators grand(cellCount);
  for (const CrossRecord& r : records) {
    const auto rowTotal = rows.try_emplace(r.rowKeys, cellCount).first;
    const auto columnTotal = columns.try_emplace(r.columnKeys, cellCount).first;
    Accumulators& cell = cells.try_emplace({&rowTotal->first, &columnTotal->first}, cellCount).first->second;
    for (std::size_t k = 0; k < cellCount; ++k) {
      const Value& v = k < r.cells.size() ? r.cells[k] : Value();
      cell[k].add(v);
      rowTotal->second[k].add(v);
      columnTotal->second[k].add(v);
      grand[k].add(v);
    }
  }
  std::vector<const Key*> rowKeys, columnKeys;
  for (const auto& [key, acc] : rows) rowKeys.push_back(&key);
  for (const auto& [key, acc] : columns) columnKeys.push_back(&key);

  const std::size_t rowLevels = view.rowFields.size(), columnLevels = view.columnFields.size();
  const bool rowHeaders = view.showRowHeader && rowLevels > 0;
  const bool columnHeaders = view.showColumnHeader;
  const bool title = columnHeaders && view.showTitle && columnLevels > 0;
  const bool cellNames = columnHeaders && (cellCount > 1 || columnLevels == 0);
  const bool totalColumn = view.showColumnTotal && columnLevels > 0;
  const bool totalRow = view.showRowTotal && rowLevels > 0;
  const int k = static_cast<int>(cellCount);

  CrossGrid g;
  g.headerColumns = rowHeaders ? static_cast<int>(rowLevels) : 0;
  g.headerRows = columnHeaders ? (title ? 1 : 0) + static_cast<int>(columnLevels) + (cellNames ? 1 : 0) : 0;
  const int dataColumns = static_cast<int>(columnKeys.size() + (totalColumn ? 1 : 0)) * k;
  g.columns = g.headerColumns + dataColumns;
  g.rows = g.headerRows + static_cast<int>(rowKeys.size()) + (totalRow ? 1 : 0);
  if (static_cast<double>(g.rows) * g.columns > static_cast<double>(maxCells))
    throw CrossTabTooLarge("a grid of " + std::to_string(g.rows) + " rows and " + std::to_string(g.columns) +
                           " columns is too large");

  const auto add = [&](CrossCellKind kind, int row, int column, Value value, int rowSpan = 1, int columnSpan = 1,
                       int field = 0) {
    g.cells.push_back(CrossCell{kind, row, column, rowSpan, columnSpan, std::move(value), field});
  };
  const auto totalLabel = [] { return Value("Total"); };

  // The header rows: corner and title, then one row per column level, then the cell names.
  if (g.headerRows > 0) {
    int row = 0;
    if (view.showCorner)
      for (int l = 0; l < g.headerColumns; ++l)
        add(CrossCellKind::Corner, 0, l, view.rowFields[static_cast<std::size_t>(l)], g.headerRows);
    if (title) add(CrossCellKind::Title, row++, g.headerColumns, joined(view.columnFields), 1, dataColumns);
    for (std::size_t l = 0; l < columnLevels; ++l, ++row) {
      const std::vector<int> runs = runLengths(columnKeys, l);
      for (std::size_t j = 0; j < columnKeys.size(); ++j)
        if (runs[j] > 0)
          add(CrossCellKind::ColumnHeader, row, g.headerColumns + static_cast<int>(j) * k, (*columnKeys[j])[l], 1,
              runs[j] * k);
      if (totalColumn && l == 0)
        add(CrossCellKind::TotalHeader, row, g.columns - k, totalLabel(), static_cast<int>(columnLevels), k);
    }
    if (cellNames)
      for (int c = g.headerColumns; c < g.columns; ++c) {
        const std::size_t f = static_cast<std::size_t>((c - g.headerColumns) % k);
        add(CrossCellKind::ColumnHeader, row, c, f < view.cellFields.size() ? Value(view.cellFields[f]) : Value());
      }
  }

  // One row per row key: its headers where a run of equal keys starts, then its cells and total.
  std::vector<std::vector<int>> rowRuns;
  if (rowHeaders)
    for (std::size_t l = 0; l < rowLevels; ++l) rowRuns.push_back(runLengths(rowKeys, l));
  const auto dataRow = [&](int row, const Key* rowKey, const Accumulators& rowTotal) {
    for (std::size_t j = 0; j < columnKeys.size(); ++j) {
      const Accumulators* cell = nullptr;
      if (rowKey) {
        const auto found = cells.find({rowKey, columnKeys[j]});
        if (found != cells.end()) cell = &found->second;
      } else {
        cell = &columns.find(*columnKeys[j])->second;
      }
      for (int f = 0; f < k; ++f) {
        const auto fi = static_cast<std::size_t>(f);
        add(rowKey ? CrossCellKind::Data : CrossCellKind::Total, row, g.headerColumns + static_cast<int>(j) * k + f,
            cell ? (*cell)[fi].result(function(fi)) : Value(), 1, 1, f);
      }
    }
    if (totalColumn)
      for (int f = 0; f < k; ++f) {
        const auto fi = static_cast<std::size_t>(f);
        add(CrossCellKind::Total, row, g.columns - k + f, rowTotal[fi].result(function(fi)), 1, 1, f);
      }
  };
  for (std::size_t i = 0; i < rowKeys.size(); ++i) {
    const int row = g.headerRows + static_cast<int>(i);
    for (std::size_t l = 0; l < rowRuns.size(); ++l)
      if (rowRuns[l][i] > 0) add(CrossCellKind::RowHeader, row, static_cast<int>(l), (*rowKeys[i])[l], rowRuns[l][i]);
    dataRow(row, rowKeys[i], rows.find(*rowKeys[i])->second);
  }
  if (totalRow) {
    const int row = g.rows - 1;
    if (g.headerColumns > 0) add(CrossCellKind::TotalHeader, row, 0, totalLabel(), 1, g.headerColumns);
    dataRow(row, nullptr, grand);
  }
  return g;
}

}  // namespace ostrel::engine
