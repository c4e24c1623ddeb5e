// Byte and text codings shared by every folder: base64, XML/HTML escaping, ASCII case-insensitive
// comparison and percent coding. One copy each, so that a fix reaches every caller.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// ---- base64 (RFC 4648 standard alphabet, with padding) ----

std::string base64Encode(std::string_view bytes);
void appendBase64(std::string& out, std::string_view bytes);

enum class Base64Blanks { reject, skip };

// The bytes of `text`; nullopt unless `text` is exact base64: only the alphabet, a length that is
// a multiple of four, "=" only as one or two final characters. With Base64Blanks::skip, spaces,
// tabs and line breaks anywhere are ignored first (line-wrapped data). An empty text is empty bytes.
std::optional<std::string> base64Decode(std::string_view text, Base64Blanks blanks = Base64Blanks::reject);

// ---- XML and HTML escaping ----

struct XmlEscape {
  // Writes "'" as "&#39;" (HTML text and attributes quoted either way).
  bool apostrophe = false;
  // Writes tab, line feed and carriage return as references, so that an attribute value keeps
  // them (a parser normalises literal ones to spaces).
  bool blanksAsReferences = false;
};

// Appends `text` (UTF-8) with "&", "<", ">" and '"' escaped. Characters XML 1.0 cannot carry at
// all (C0 controls other than tab, line feed and carriage return; U+FFFE and U+FFFF) are dropped:
// no reference to them is well-formed either.
void appendXmlEscaped(std::string& out, std::string_view text, XmlEscape options = {});
std::string escapeXml(std::string_view text, XmlEscape options = {});

// XML escaping with "'" escaped too: safe in HTML text and in attributes quoted either way.
std::string escapeHtml(std::string_view text);
void appendHtmlEscaped(std::string& out, std::string_view text);

// ---- ASCII case-insensitive comparison (protocol names, header names, keywords) ----
// Only A-Z and a-z fold; other bytes compare as they are. For Unicode case folding of user texts
// see Text.h (equalsIgnoreCase).

constexpr char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
std::string toLowerAscii(std::string_view text);
std::string toUpperAscii(std::string_view text);

bool iequalsAscii(std::string_view a, std::string_view b);
bool istartsWithAscii(std::string_view text, std::string_view prefix);

// Ordering and hashing that agree with iequalsAscii, for maps and sets keyed by such names.
struct IlessAscii {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};
struct IequalAscii {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return iequalsAscii(a, b); }
};
struct IhashAscii {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const;
};

// ---- percent coding (Boost.URL) ----

// Percent-encodes every byte except the unreserved characters (letters, digits, "-", "_", ".",
// "~"): safe as one URL path segment or one query value.
std::string percentEncode(std::string_view text);

// Decodes "%XX" escapes; with `plusAsSpace`, "+" becomes a space (form and query coding). A "%"
// that does not begin a valid escape stays as it is.
std::string percentDecode(std::string_view text, bool plusAsSpace = false);

}  // namespace ostrel
