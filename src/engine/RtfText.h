// The plain text of an RTF document: what a rich-text object shows where styles cannot be
// drawn (spreadsheet cells, a document that fails to read).
#pragma once

#include <string>
#include <string_view>

namespace ostrel::engine {

// Paragraph and line breaks become "\n", tabs "\t"; \'hh bytes are read in the document's
// \ansicpg code page (Windows-1252 when none is named), \uN as that character. Font, colour and
// style tables, pictures and other hidden groups are left out. Never fails: a broken document
// gives whatever text was read.
std::string rtfToPlainText(std::string_view rtf);

}  // namespace ostrel::engine
