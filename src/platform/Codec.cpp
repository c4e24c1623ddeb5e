#include "platform/Codec.h"

#include <boost/url/encode.hpp>
#include <boost/url/grammar/hexdig_chars.hpp>
#include <boost/url/pct_string_view.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <stdexcept>

namespace ostrel {

// ---- base64 ----

void appendBase64(std::string& out, std::string_view bytes) {
  if (bytes.empty()) return;
  if (bytes.size() > static_cast<std::size_t>(INT_MAX) / 4 * 3) throw std::length_error("base64: input too large");
  const std::size_t start = out.size();
  out.resize(start + (bytes.size() + 2) / 3 * 4 + 1);  // EVP_EncodeBlock writes a final NUL
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + start),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(start + static_cast<std::size_t>(n));
}

std::string base64Encode(std::string_view bytes) {
  std::string out;
  appendBase64(out, bytes);
  return out;
}

namespace {

bool isBase64Digit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::optional<std::string> base64Decode(std::string_view text, Base64Blanks blanks) {
  std::string clean;
  if (blanks == Base64Blanks::skip && std::any_of(text.begin(), text.end(), isBlank)) {
    clean.reserve(text.size());
    for (char c : text)
      if (!isBlank(c)) clean += c;
    text = clean;
  }
  if (text.empty()) return std::string();
  if (text.size() % 4 != 0 || text.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  // EVP_DecodeBlock itself skips leading and trailing blanks and takes "=" inside a quantum, so
  // the shape is checked here: the alphabet only, and padding only at the very end.
  std::size_t padding = 0;
  if (text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  for (std::size_t i = 0; i < text.size() - padding; ++i)
    if (!isBase64Digit(text[i])) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0 || static_cast<std::size_t>(n) != out.size()) return std::nullopt;
  // EVP_DecodeBlock counts each "=" as a zero byte of output.
  out.resize(out.size() - padding);
  return out;
}

// ---- XML and HTML escaping ----

void appendXmlEscaped(std::string& out, std::string_view text, XmlEscape options) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'':
        if (options.apostrophe) out += "&#39;";
        else out += c;
        break;
      case '\t': out += options.blanksAsReferences ? "&#9;" : "\t"; break;
      case '\n': out += options.blanksAsReferences ? "&#10;" : "\n"; break;
      case '\r': out += options.blanksAsReferences ? "&#13;" : "\r"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) break;  // not an XML 1.0 character
        // U+FFFE and U+FFFF (EF BF BE, EF BF BF) are not XML 1.0 characters either.
        if (c == '\xEF' && i + 2 < text.size() && text[i + 1] == '\xBF' && (text[i + 2] == '\xBE' || text[i + 2] == '\xBF')) {
          i += 2;
          break;
        }
        out += c;
    }
  }
}

std::string escapeXml(std::string_view text, XmlEscape options) {
  std::string out;
  out.reserve(text.size());
  appendXmlEscaped(out, text, options);
  return out;
}

void appendHtmlEscaped(std::string& out, std::string_view text) { appendXmlEscaped(out, text, {.apostrophe = true}); }

std::string escapeHtml(std::string_view text) { return escapeXml(text, {.apostrophe = true}); }

// ---- ASCII case-insensitive comparison ----

std::string toLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lowerAscii(c);
  return out;
}

std::string toUpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = upperAscii(c);
  return out;
}

bool iequalsAscii(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

bool istartsWithAscii(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && iequalsAscii(text.substr(0, prefix.size()), prefix);
}

bool IlessAscii::operator()(std::string_view a, std::string_view b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(lowerAscii(x)) < static_cast<unsigned char>(lowerAscii(y));
  });
}

std::size_t IhashAscii::operator()(std::string_view text) const {
  std::size_t h = 14695981039346656037ull;  // FNV-1a over the lower-cased bytes
  for (char c : text) h = (h ^ static_cast<unsigned char>(lowerAscii(c))) * 1099511628211ull;
  return h;
}

// ---- percent coding ----

std::string percentEncode(std::string_view text) { return boost::urls::encode(text, boost::urls::unreserved_chars); }

std::string percentDecode(std::string_view text, bool plusAsSpace) {
  // Boost.URL decodes only well-formed text: a "%" that begins no escape is taken as itself ("%25").
  std::string fixed;
  fixed.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool escape = i + 2 < text.size() && boost::urls::grammar::hexdig_value(text[i + 1]) >= 0 &&
                        boost::urls::grammar::hexdig_value(text[i + 2]) >= 0;
    fixed += text[i];
    if (text[i] == '%' && !escape) fixed += "25";
  }
  boost::urls::encoding_opts options;
  options.space_as_plus = plusAsSpace;
  return boost::urls::pct_string_view(fixed).decode(options);
}

}  // namespace ostrel
