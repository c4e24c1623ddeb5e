// Compact JSON text of Boost.JSON values.
#pragma once

#include <boost/json/value.hpp>

#include <string>
#include <string_view>

namespace ostrel {

struct JsonStyle {
  // Write every character beyond ASCII as a \u escape (surrogate pairs beyond the BMP), as the
  // backend expects in request bodies.
  bool asciiOnly = true;
};

// Compact JSON text of `value`. Numbers take their shortest round-trip form (12.5, not 1.25E1).
// Throws std::invalid_argument when a string or key is not valid UTF-8.
std::string writeJson(const boost::json::value& value, JsonStyle style = {});

// The text of a JSON value as a table cell sees it: a string's own content, anything else its
// compact JSON text (null gives "null").
std::string jsonCellText(const boost::json::value& value);

// Shortest text that reads back as the same double; integral values have no fraction.
std::string formatNumber(double value);

}  // namespace ostrel
