// Cross-tabs: records keyed by row and column values aggregated into a grid of cells, with
// headers of several levels (equal neighbours merged), a subtotal after each value of an outer
// level, and a grand total. The grid is plain data; CrossTabLayout.h sizes it and turns it into
// prepared items.
#pragma once

#include "engine/Template.h"
#include "engine/Value.h"
#include "platform/MemTable.h"

#include <cstddef>
#include <stdexcept>
#include <vector>

namespace ostrel::engine {

// One row of the data as the cross-tab sees it: a value per row field, column field and cell field.
struct CrossRecord {
  std::vector<Value> rowKeys, columnKeys, cells;
};

enum class CrossCellKind {
  Title,        // above the column headers: the column fields' names
  Corner,       // left of the column headers: a row field's name
  ColumnHeader, // a column key, or a cell field's name when there are several
  RowHeader,    // a row key
  TotalHeader,  // a total's label over its column or beside its row
  Data,         // an aggregate of one row key and one column key
  Total,        // an aggregate in a total or subtotal row or column
};

struct CrossCell {
  CrossCellKind kind = CrossCellKind::Data;
  int row = 0, column = 0;
  int rowSpan = 1, columnSpan = 1;
  Value value;    // a key, a name, or the aggregate; null leaves the cell blank
  int field = 0;  // Data and Total: which cell field
};

struct CrossGrid {
  int rows = 0, columns = 0;
  int headerRows = 0;     // rows above the data: title and column headers
  int headerColumns = 0;  // columns left of the data: row headers
  std::vector<CrossCell> cells;  // row by row, left to right; cells covered by a span are absent
};

// Orders keys as the cross-tab sorts them: nulls first, then by kind, numbers and dates by
// value, texts by their bytes.
bool crossKeyLess(const Value& a, const Value& b);

// A record for every row of `table`. A field the table lacks reads as null and is added to
// `missing`.
std::vector<CrossRecord> crossRecords(const CrossView& view, const MemTable& table, std::vector<std::string>& missing);

// A cross-tab the script fed `records`: its levels are those the template declares or, where
// it declares none, as many as the records carry; the records are fitted to them (a missing key
// or value null, extra ones dropped).
CrossView fitFedRecords(const CrossView& view, std::vector<CrossRecord>& records);

class CrossTabTooLarge : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Aggregates `records` into the grid `view` describes (its fields give the header names).
// Throws CrossTabTooLarge when the grid would hold more than `maxCells` cells.
CrossGrid buildCrossGrid(const CrossView& view, const std::vector<CrossRecord>& records,
                         std::size_t maxCells = 1'000'000);

}  // namespace ostrel::engine
