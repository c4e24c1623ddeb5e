#include "engine/CrossTab.h"

#include <algorithm>
#include <limits>
#include <iterator>
#include <map>
#include <set>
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

// One row or column of the grid: a full key, or the key prefix of a subtotal (after each value
// of the level the prefix ends with) or of the grand total (empty).
struct Entry {
  Key key;
  std::string label;  // a total's
};

Key prefix(const Key& key, std::size_t n) { return Key(key.begin(), key.begin() + static_cast<long>(std::min(n, key.size()))); }

bool samePrefix(const Key& a, const Key& b, std::size_t n) {
  return a.size() >= n && b.size() >= n && std::equal(a.begin(), a.begin() + static_cast<long>(n), b.begin());
}

// The sorted keys with a subtotal after each group of an outer level, inner groups first, and
// the grand total last; totals hidden by `shown` or by their memo are left out.
std::vector<Entry> axis(const std::set<Key, KeyOrder>& keys, std::size_t levels, bool shown,
                        const std::vector<CrossTotal>& totals) {
  const auto total = [&](std::size_t depth) {
    return depth < totals.size() ? totals[depth] : CrossTotal{};
  };
  std::vector<Entry> out;
  for (auto it = keys.begin(); it != keys.end(); ++it) {
    out.push_back(Entry{*it, {}});
    if (!shown || levels < 2) continue;
    const auto next = std::next(it);
    for (std::size_t depth = levels - 1; depth >= 1; --depth)
      if ((next == keys.end() || !samePrefix(*it, *next, depth)) && total(depth).visible)
        out.push_back(Entry{prefix(*it, depth), total(depth).label});
  }
  if (shown && levels > 0 && total(0).visible) out.push_back(Entry{{}, total(0).label});
  return out;
}

// Where runs of entries sharing their keys up to `level` start, and how long they are; 0
// elsewhere and for entries too short (totals) to have that level.
std::vector<int> runLengths(const std::vector<Entry>& entries, std::size_t level) {
  std::vector<int> runs(entries.size(), 0);
  for (std::size_t i = 0; i < entries.size();) {
    if (entries[i].key.size() <= level) {
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    while (end < entries.size() && samePrefix(entries[end].key, entries[i].key, level + 1)) ++end;
    runs[i] = static_cast<int>(end - i);
    i = end;
  }
  return runs;
}

struct PairOrder {
  bool operator()(const std::pair<Key, Key>& a, const std::pair<Key, Key>& b) const {
    const KeyOrder up;
    if (up(a.first, b.first)) return true;
    if (up(b.first, a.first)) return false;
    return up(a.second, b.second);
  }
};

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

CrossView fitFedRecords(const CrossView& view, std::vector<CrossRecord>& records) {
  CrossView fitted = view;
  const auto levels = [&](std::vector<std::string>& fields, auto part) {
    if (fields.empty())
      for (const CrossRecord& r : records) fields.resize(std::max(fields.size(), (r.*part).size()));
    for (CrossRecord& r : records) (r.*part).resize(fields.size());
  };
  levels(fitted.rowFields, &CrossRecord::rowKeys);
  levels(fitted.columnFields, &CrossRecord::columnKeys);
  levels(fitted.cellFields, &CrossRecord::cells);
  return fitted;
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
  const std::size_t rowLevels = view.rowFields.size(), columnLevels = view.columnFields.size();

  // The keys that occur, sorted, then each axis with its subtotals and grand total.
  std::set<Key, KeyOrder> rowKeys(KeyOrder{view.rowDescending}), columnKeys(KeyOrder{view.columnDescending});
  for (const CrossRecord& r : records) {
    rowKeys.insert(r.rowKeys);
    columnKeys.insert(r.columnKeys);
  }
  const std::vector<Entry> rows = axis(rowKeys, rowLevels, view.showRowTotal, view.rowTotals);
  const std::vector<Entry> columns = axis(columnKeys, columnLevels, view.showColumnTotal, view.columnTotals);

  const bool rowHeaders = view.showRowHeader && rowLevels > 0;
  const bool columnHeaders = view.showColumnHeader;
  const bool title = columnHeaders && view.showTitle && columnLevels > 0;
  const bool cellNames = columnHeaders && (cellCount > 1 || columnLevels == 0);
  const int k = static_cast<int>(cellCount);

  CrossGrid g;
  g.headerColumns = rowHeaders ? static_cast<int>(rowLevels) : 0;
  g.headerRows = columnHeaders ? (title ? 1 : 0) + static_cast<int>(columnLevels) + (cellNames ? 1 : 0) : 0;
  const int dataColumns = static_cast<int>(columns.size()) * k;
  g.columns = g.headerColumns + dataColumns;
  g.rows = g.headerRows + static_cast<int>(rows.size());
  if (static_cast<double>(g.rows) * g.columns > static_cast<double>(maxCells))
    throw CrossTabTooLarge("a grid of " + std::to_string(g.rows) + " rows and " + std::to_string(g.columns) +
                           " columns is too large");

  // Every record counts into each cell whose row and column it falls in: its own, and the
  // subtotals and totals over it (an average total is the average of the records, not of averages).
  std::set<std::size_t> rowDepths, columnDepths;
  for (const Entry& e : rows) rowDepths.insert(e.key.size());
  for (const Entry& e : columns) columnDepths.insert(e.key.size());
  std::map<std::pair<Key, Key>, Accumulators, PairOrder> cells;
  for (const CrossRecord& r : records)
    for (const std::size_t rd : rowDepths)
      for (const std::size_t cd : columnDepths) {
        std::pair<Key, Key> at{prefix(r.rowKeys, rd), prefix(r.columnKeys, cd)};
        Accumulators& cell = cells.try_emplace(std::move(at), cellCount).first->second;
        for (std::size_t f = 0; f < cellCount; ++f) cell[f].add(f < r.cells.size() ? r.cells[f] : Value());
      }

  const auto add = [&](CrossCellKind kind, int row, int column, Value value, int rowSpan = 1, int columnSpan = 1,
                       int field = 0) {
    g.cells.push_back(CrossCell{kind, row, column, rowSpan, columnSpan, std::move(value), field});
  };

  // The header rows: corner and title, then one row per column level, then the cell names.
  if (g.headerRows > 0) {
    int row = 0;
    if (view.showCorner)
      for (int l = 0; l < g.headerColumns; ++l)
        add(CrossCellKind::Corner, 0, l, view.rowFields[static_cast<std::size_t>(l)], g.headerRows);
    if (title) add(CrossCellKind::Title, row++, g.headerColumns, joined(view.columnFields), 1, dataColumns);
    for (std::size_t l = 0; l < columnLevels; ++l, ++row) {
      const std::vector<int> spans = runLengths(columns, l);
      for (std::size_t j = 0; j < columns.size(); ++j) {
        const int column = g.headerColumns + static_cast<int>(j) * k;
        if (spans[j] > 0)
          add(CrossCellKind::ColumnHeader, row, column, columns[j].key[l], 1, spans[j] * k);
        else if (columns[j].key.size() == l)
          add(CrossCellKind::TotalHeader, row, column, columns[j].label, static_cast<int>(columnLevels - l), k);
      }
    }
    if (cellNames)
      for (int c = g.headerColumns; c < g.columns; ++c) {
        const std::size_t f = static_cast<std::size_t>((c - g.headerColumns) % k);
        add(CrossCellKind::ColumnHeader, row, c, f < view.cellFields.size() ? Value(view.cellFields[f]) : Value());
      }
  }

  // One row per row entry: its headers where a run of equal keys starts, a total's label, its cells.
  std::vector<std::vector<int>> rowSpans;
  if (rowHeaders)
    for (std::size_t l = 0; l < rowLevels; ++l) rowSpans.push_back(runLengths(rows, l));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const int row = g.headerRows + static_cast<int>(i);
    const Entry& rowEntry = rows[i];
    for (std::size_t l = 0; l < rowSpans.size(); ++l)
      if (rowSpans[l][i] > 0) add(CrossCellKind::RowHeader, row, static_cast<int>(l), rowEntry.key[l], rowSpans[l][i]);
    if (rowHeaders && rowEntry.key.size() < rowLevels)
      add(CrossCellKind::TotalHeader, row, static_cast<int>(rowEntry.key.size()), rowEntry.label, 1,
          static_cast<int>(rowLevels - rowEntry.key.size()));
    for (std::size_t j = 0; j < columns.size(); ++j) {
      const auto found = cells.find({rowEntry.key, columns[j].key});
      const bool data = rowEntry.key.size() == rowLevels && columns[j].key.size() == columnLevels;
      for (int f = 0; f < k; ++f) {
        const auto fi = static_cast<std::size_t>(f);
        add(data ? CrossCellKind::Data : CrossCellKind::Total, row, g.headerColumns + static_cast<int>(j) * k + f,
            found != cells.end() ? found->second[fi].result(function(fi)) : Value(), 1, 1, f);
      }
    }
  }
  return g;
}

}  // namespace ostrel::engine
