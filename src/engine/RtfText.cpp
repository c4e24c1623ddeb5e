/*
 * Reads the RTF into a document and returns that document's plain text.
 */
#include "engine/RtfText.h"

#include "engine/RtfDocument.h"

namespace ostrel::engine {

std::string rtfToPlainText(std::string_view rtf) { return plainText(readRtf(rtf).document); }

}  // namespace ostrel::engine
