#include "engine/TemplateDocument.h"

#include "engine/TemplateLoader.h"
#include "engine/TemplateValues.h"
#include "platform/Codec.h"
#include "platform/Text.h"

#include <algorithm>
#include <initializer_list>

namespace ostrel::engine {

namespace {

constexpr std::size_t kMaxLoggedText = 60;

struct Place {
  int line = 0, column = 0;
};

// Line and column (in characters) of a byte offset into UTF-8 text.
Place placeOf(std::string_view text, std::ptrdiff_t offset) {
  if (offset < 0) return {};
  const std::size_t end = std::min(static_cast<std::size_t>(offset), text.size());
  Place place{1, 1};
  for (std::size_t i = 0; i < end; ++i) {
    const char c = text[i];
    if (c == '\n' || (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
      ++place.line;
      place.column = 1;
    } else if (c != '\r' && (static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++place.column;
    }
  }
  return place;
}

// The place of an element: its "<" (pugixml keeps the offset of its name).
Place placeOf(std::string_view text, pugi::xml_node element) {
  std::ptrdiff_t offset = element.offset_debug();
  if (offset > 0 && static_cast<std::size_t>(offset) <= text.size() && text[static_cast<std::size_t>(offset) - 1] == '<') --offset;
  return placeOf(text, offset);
}

// The value of encoding="…" in the XML declaration, lower-cased; empty when there is none.
std::string declaredEncoding(std::string_view bytes) {
  if (!bytes.starts_with("<?xml")) return {};
  const std::string_view declaration = bytes.substr(0, std::min(bytes.find("?>"), std::size_t{512}));
  std::size_t pos = declaration.find("encoding");
  if (pos == std::string_view::npos) return {};
  pos = declaration.find_first_not_of(" \t\r\n", pos + 8);
  if (pos == std::string_view::npos || declaration[pos] != '=') return {};
  pos = declaration.find_first_not_of(" \t\r\n", pos + 1);
  if (pos == std::string_view::npos || (declaration[pos] != '"' && declaration[pos] != '\'')) return {};
  const std::size_t end = declaration.find(declaration[pos], pos + 1);
  if (end == std::string_view::npos) return {};
  return toLowerAscii(declaration.substr(pos + 1, end - pos - 1));
}

bool isWindows1251(std::string_view name) {
  return name == "windows-1251" || name == "cp1251" || name == "win-1251" || name == "x-cp1251";
}

// The document as UTF-8, whatever its encoding; sets `was1251` when it was Windows-1251.
std::string toUtf8Document(std::string_view bytes, bool& was1251, ReportLog& log) {
  was1251 = false;
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  struct Bom {
    std::string_view mark;
    const char* charset;
  };
  // UTF-32 marks first: the UTF-16 little-endian mark is their prefix.
  for (const Bom bom : {Bom{std::string_view("\xFF\xFE\0\0", 4), "UTF-32LE"}, Bom{std::string_view("\0\0\xFE\xFF", 4), "UTF-32BE"},
                        Bom{"\xFF\xFE", "UTF-16LE"}, Bom{"\xFE\xFF", "UTF-16BE"}})
    if (bytes.starts_with(bom.mark)) return toUtf8(bytes.substr(bom.mark.size()), bom.charset);

  const std::string declared = declaredEncoding(bytes);
  if (declared.empty() || declared == "utf-8" || declared == "utf8" || declared.starts_with("utf-16")) {
    // (a "UTF-16" file without a byte-order mark that still reads as ASCII is 8-bit text)
    if (isValidUtf8(bytes)) return std::string(bytes);
    // Hand-edited files from Windows are often saved in the local code page whatever they declare.
    log.add("The template is not valid UTF-8; read as windows-1251");
    was1251 = true;
    return fromWindows1251(bytes);
  }
  if (isWindows1251(declared)) {
    was1251 = true;
    return fromWindows1251(bytes);
  }
  const bool plausibleName = declared.size() <= 40 && declared.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-_.:") == std::string::npos;
  try {
    if (plausibleName) return toUtf8(bytes, declared);
  } catch (const std::runtime_error&) {
  }
  throw TemplateError("Not a report template: unsupported encoding \"" + clip(declared) + "\"");
}

// Rejects element nesting deeper than kMaxTemplateDepth; walks without recursion.
void checkDepth(const pugi::xml_document& doc, std::string_view text) {
  pugi::xml_node node = doc.first_child();
  int depth = 1;
  while (node) {
    if (depth > kMaxTemplateDepth && node.type() == pugi::node_element) {
      const Place at = placeOf(text, node);
      throw TemplateError("Malformed template at line " + std::to_string(at.line) + ", column " +
                              std::to_string(at.column) + ": elements nested deeper than " +
                              std::to_string(kMaxTemplateDepth) + " levels",
                          at.line, at.column);
    }
    if (node.first_child()) {
      node = node.first_child();
      ++depth;
      continue;
    }
    while (node && !node.next_sibling()) {
      node = node.parent();
      --depth;
    }
    if (node) node = node.next_sibling();
  }
}

}  // namespace

// At most kMaxLoggedText bytes of `text`, cut at a character boundary, for log lines.
std::string clip(std::string_view text) {
  if (text.size() <= kMaxLoggedText) return std::string(text);
  std::size_t end = kMaxLoggedText;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "…";
}

void readTemplateDocument(std::string_view bytes, ReportLog& log, TemplateDocument& out) {
  if (bytes.size() > kMaxTemplateBytes)
    throw TemplateError("Not a report template: larger than " + std::to_string(kMaxTemplateBytes) + " bytes");
  if (bytes.find_first_not_of(" \t\r\n") == std::string_view::npos)
    throw TemplateError("Not a report template: the file is empty");

  out.text = toUtf8Document(bytes, out.was1251, log);
  const std::string& text = out.text;
  pugi::xml_document& doc = out.doc;
  // parse_default: no DOCTYPE node and no entities beyond XML's own; pugixml never loads
  // external ones. Attribute escapes (&#13;&#10;) are resolved, raw line breaks read as blanks.
  const pugi::xml_parse_result result = doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
  if (result.status == pugi::status_no_document_element)
    throw TemplateError("Not a report template: the file holds no XML element");
  if (!result) {
    const Place at = placeOf(text, result.offset);
    throw TemplateError("Malformed template at line " + std::to_string(at.line) + ", column " +
                            std::to_string(at.column) + ": " + result.description(),
                        at.line, at.column);
  }
  checkDepth(doc, text);

  const pugi::xml_node root = doc.document_element();
  if (!sameIdentifier(root.name(), "TfrxReport")) {
    const Place at = placeOf(text, root);
    throw TemplateError("Not a report template: the root element is <" + clip(root.name()) + ">", at.line, at.column);
  }
}

}  // namespace ostrel::engine
