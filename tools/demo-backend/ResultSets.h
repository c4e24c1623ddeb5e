// Query results as the JSON result sets the report server reads: {"columns": [[name, type]...],
// "list": [[cell...]...]}, with the type names NUMBER, DATE and VARCHAR2.
#pragma once

#include "Database.h"

#include <boost/json/object.hpp>

#include <map>
#include <set>
#include <string>

namespace ostrel::demo {

// How date cells are written. Report data is read with year-month-day dates; cursors of named
// queries and delayed results with the reader's short date ("dd.mm.yyyy").
enum class DateStyle { Iso, DayMonthYear };

// Values of named parameters by name; an empty or missing value binds NULL.
using ParamValues = std::map<std::string, std::string>;

// Binds every named parameter of `statement` from `values`: texts that read as numbers as
// numbers, unless their names are in `texts`; everything else as text.
void bindNamed(Statement& statement, const ParamValues& values, const std::set<std::string>& texts = {});

// Runs `statement` and gathers its rows. A column's type comes from its declared type, else
// from its first non-null value. `limit` < 0: all rows.
boost::json::object resultSet(Statement& statement, DateStyle dates, long offset = 0, long limit = -1);

// "2025-03-07" or "2025-03-07 10:20:30" as "07.03.2025" or "07.03.2025 10:20:30"; other
// texts unchanged.
std::string dayMonthYear(const std::string& isoDate);

}  // namespace ostrel::demo
