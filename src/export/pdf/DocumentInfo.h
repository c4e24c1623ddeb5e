// What a document says about itself: the information dictionary and, for PDF/A-2b, the XMP
// metadata that must agree with it and the sRGB output intent that gives device colours their
// meaning.
#pragma once

#include "export/pdf/ObjectWriter.h"

#include <chrono>
#include <string>

namespace ostrel::exports::pdf {

class Deflater;

struct DocumentInfo {
  std::string title;
  std::chrono::system_clock::time_point created;
};

// The /Info dictionary's object number.
int writeInfo(ObjectWriter& writer, const DocumentInfo& info);
// Catalog entries for PDF/A-2b: "/Metadata n 0 R/OutputIntents[...]". Throws
// std::runtime_error when the sRGB profile is not installed.
std::string writePdfAEntries(ObjectWriter& writer, const DocumentInfo& info, Deflater& deflater);

}  // namespace ostrel::exports::pdf
