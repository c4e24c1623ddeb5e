// Converts the result set of a "CURSOR" output parameter into an in-memory table. Text columns
// are as wide as their longest cell; dates are read in the user's locale.
#pragma once

#include "backend/ResultSet.h"
#include "platform/MemTable.h"

#include <boost/json/array.hpp>

#include <string_view>

namespace ostrel {

class TQueryParser {
 public:
  // `dataset` is the table to fill; without one, ParseQuery makes a new table.
  explicit TQueryParser(MemTable* dataset = nullptr) : ds(dataset) {}

  // Fills the target from a result set's JSON text and returns it (the given table, or a new
  // one the caller owns). Throws on an empty or malformed text before the target is touched.
  TableRef ParseQuery(std::string_view jsonstr);

  int dataCount = 0;  // rows in "list" of the last parse

 private:
  void SetTableStructure(MemTable* dataset);
  void SetTableData(MemTable* dataset);

  MemTable* ds;
  // Valid only during ParseQuery.
  const boost::json::array* JSONStructure = nullptr;
  const boost::json::array* JSONData = nullptr;
  resultset::Settings settings_;
};

}  // namespace ostrel
