/*
 * Splits a multipart/form-data body into its parts. formBoundary checks the media type and takes
 * the boundary from the Content-Type value. parseForm then walks the body from one delimiter to
 * the next, reads each part's Content-Disposition and Content-Type headers through attribute(),
 * and copies the part's data. Malformed input throws std::invalid_argument.
 */
#include "Multipart.h"

#include "platform/Codec.h"

#include <stdexcept>

namespace ostrel::demo {

namespace {

// Leading spaces and tabs are trimmed, and a trailing '\r' is trimmed as well.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The value of `key` in a header value made of "; key=value" pairs; quotes removed.
std::string attribute(std::string_view header, std::string_view key) {
  // Attributes are searched only after a ';', so the leading value ("form-data") is never taken
  // for a key.
  std::size_t pos = 0;
  while ((pos = header.find(';', pos)) != std::string_view::npos) {
    ++pos;
    std::string_view rest = trim(header.substr(pos));
    // The match needs an '=' right after the key. Because of this, key "name" does not match
    // "filename=", and "filename" does not match "name=".
    if (!istartsWithAscii(rest, key) || rest.substr(key.size(), 1) != "=") continue;
    rest.remove_prefix(key.size() + 1);
    if (rest.starts_with('"')) {
      const auto end = rest.find('"', 1);
      // Everything up to the next quote, ';' included, is the value. An unclosed quote takes the
      // rest of the header.
      return std::string(rest.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1));
    }
    return std::string(trim(rest.substr(0, rest.find(';'))));
  }
  return {};
}

}  // namespace

std::optional<std::string> formBoundary(std::string_view contentType) {
  const std::string_view type = trim(contentType.substr(0, contentType.find(';')));
  if (!iequalsAscii(type, "multipart/form-data")) return std::nullopt;
  std::string boundary = attribute(contentType, "boundary");
  // An empty or very long boundary is treated as no boundary at all.
  if (boundary.empty() || boundary.size() > 200) return std::nullopt;
  return boundary;
}

std::vector<FormPart> parseForm(std::string_view body, std::string_view boundary) {
  const std::string delimiter = "--" + std::string(boundary);
  std::vector<FormPart> parts;
  std::size_t pos = body.find(delimiter);
  if (pos == std::string_view::npos) throw std::invalid_argument("no part delimiter");
  for (;;) {
    pos += delimiter.size();
    // Worked example for boundary "B" and body "--B\r\nContent-Disposition: form-data;
    // name=\"a\"\r\n\r\nxyz\r\n--B--". After the first "--B" comes "\r\n", so the part is read
    // with data "xyz". pos then points at the next "--B", the delimiter is skipped, "--" follows,
    // and the one part is returned.
    if (body.substr(pos, 2) == "--") return parts;  // the closing delimiter
    if (body.substr(pos, 2) != "\r\n") throw std::invalid_argument("malformed part delimiter");
    pos += 2;
    const std::size_t headersEnd = body.find("\r\n\r\n", pos);
    if (headersEnd == std::string_view::npos) throw std::invalid_argument("part without headers");
    FormPart part;
    std::string_view headers = body.substr(pos, headersEnd - pos);
    while (!headers.empty()) {
      const auto eol = headers.find("\r\n");
      const std::string_view line = headers.substr(0, eol);
      headers = eol == std::string_view::npos ? std::string_view() : headers.substr(eol + 2);
      const auto colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      const std::string_view name = trim(line.substr(0, colon));
      const std::string_view value = trim(line.substr(colon + 1));
      if (iequalsAscii(name, "Content-Disposition")) {
        part.name = attribute(value, "name");
        part.filename = attribute(value, "filename");
      } else if (iequalsAscii(name, "Content-Type")) {
        part.contentType = std::string(value);
      }
    }
    const std::size_t dataStart = headersEnd + 4;
    // The CRLF in front of the delimiter belongs to the delimiter and not to the data. That is why
    // pos moves to next + 2, the start of "--B".
    const std::size_t next = body.find("\r\n" + delimiter, dataStart);
    if (next == std::string_view::npos) throw std::invalid_argument("no closing delimiter");
    part.data = std::string(body.substr(dataStart, next - dataStart));
    parts.push_back(std::move(part));
    pos = next + 2;
  }
}

}  // namespace ostrel::demo
