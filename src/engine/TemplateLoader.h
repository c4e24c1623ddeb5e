// Loading a ".fr3" report template into the model of Template.h.
//
// Liberal in what it accepts: unknown elements and properties, unreadable values and objects
// the engine does not draw are skipped or defaulted with one line each in the report's log.
// A file that is not XML, or whose root is not a report, fails with a TemplateError.
#pragma once

#include "engine/ReportLog.h"
#include "engine/Template.h"

#include <istream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ostrel::engine {

class TemplateError : public std::runtime_error {
 public:
  // `line` and `column` count from 1 (columns in characters); 0 when the place is unknown.
  TemplateError(const std::string& message, int line = 0, int column = 0)
      : std::runtime_error(message), line_(line), column_(column) {}
  int line() const { return line_; }
  int column() const { return column_; }

 private:
  int line_;
  int column_;
};

// Limits against hostile files.
inline constexpr std::size_t kMaxTemplateBytes = 128u << 20;
inline constexpr int kMaxTemplateDepth = 64;  // element nesting

// Reads the whole stream. The encoding is the one the XML declaration names (UTF-8 when none;
// a byte-order mark wins); the model's texts are UTF-8. Throws TemplateError.
Template loadTemplate(std::istream& in, ReportLog& log);
Template loadTemplate(std::string_view bytes, ReportLog& log);

}  // namespace ostrel::engine
