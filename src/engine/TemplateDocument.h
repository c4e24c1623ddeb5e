// The first step of loading a template, for the loader only: bytes in any of the encodings
// templates come in, read into a checked XML document whose root is a report.
#pragma once

#include "engine/ReportLog.h"

#include <pugixml.hpp>

#include <string>
#include <string_view>

namespace ostrel::engine {

struct TemplateDocument {
  std::string text;  // the document as UTF-8
  pugi::xml_document doc;
  bool was1251 = false;  // the bytes were read as Windows-1251
};

// Size, encoding (the declared one; a byte-order mark wins; invalid UTF-8 read as
// Windows-1251), XML syntax, nesting depth and the root element are checked here: any fault
// throws TemplateError with its line and column.
void readTemplateDocument(std::string_view bytes, ReportLog& log, TemplateDocument& out);

// At most 60 bytes of `text`, cut at a character boundary, for log lines.
std::string clip(std::string_view text);

}  // namespace ostrel::engine
