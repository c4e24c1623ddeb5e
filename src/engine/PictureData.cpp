#include "engine/PictureData.h"

#include "platform/Codec.h"

#include <cctype>
#include <cstdint>

namespace ostrel::engine {

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::uint8_t byteAt(std::string_view b, std::size_t i) { return static_cast<std::uint8_t>(b[i]); }

std::uint32_t le32(std::string_view b, std::size_t i) {
  return byteAt(b, i) | (byteAt(b, i + 1) << 8) | (byteAt(b, i + 2) << 16) | (std::uint32_t{byteAt(b, i + 3)} << 24);
}
std::uint32_t be32(std::string_view b, std::size_t i) {
  return (std::uint32_t{byteAt(b, i)} << 24) | (byteAt(b, i + 1) << 16) | (byteAt(b, i + 2) << 8) | byteAt(b, i + 3);
}

// Each check looks at `rest` (the bytes from a candidate offset to the end) and returns the
// length of the image starting there, or 0 when the signature does not hold.

std::size_t bmpLength(std::string_view rest) {
  if (rest.size() < 18 || rest[0] != 'B' || rest[1] != 'M' || le32(rest, 6) != 0) return 0;  // reserved words are 0
  const std::uint32_t header = le32(rest, 14);
  if (header != 12 && header != 40 && header != 52 && header != 56 && header != 64 && header != 108 && header != 124)
    return 0;
  const std::uint32_t size = le32(rest, 2);
  // Some writers leave the size field 0; then the image runs to the end.
  if (size >= 14 + header && size <= rest.size()) return size;
  return rest.size();
}

std::size_t jpegLength(std::string_view rest) {
  if (rest.size() < 4 || byteAt(rest, 0) != 0xFF || byteAt(rest, 1) != 0xD8 || byteAt(rest, 2) != 0xFF) return 0;
  // The last end-of-image marker: an embedded thumbnail carries an earlier one.
  const std::size_t end = rest.rfind("\xFF\xD9");
  return end != std::string_view::npos && end >= 2 ? end + 2 : rest.size();
}

std::size_t pngLength(std::string_view rest) {
  if (rest.substr(0, 8) != std::string_view("\x89PNG\r\n\x1A\n", 8)) return 0;
  std::size_t pos = 8;
  while (pos + 12 <= rest.size()) {
    const std::uint64_t length = be32(rest, pos);
    const std::string_view type = rest.substr(pos + 4, 4);
    if (pos + 12 + length > rest.size()) break;
    pos += 12 + static_cast<std::size_t>(length);
    if (type == "IEND") return pos;
  }
  return rest.size();
}

std::size_t gifLength(std::string_view rest) {
  return rest.substr(0, 6) == "GIF87a" || rest.substr(0, 6) == "GIF89a" ? rest.size() : 0;
}

std::size_t emfLength(std::string_view rest) {
  if (rest.size() < 88 || le32(rest, 0) != 1 || rest.substr(40, 4) != " EMF") return 0;
  const std::uint32_t size = le32(rest, 48);
  return size >= 88 && size <= rest.size() ? size : rest.size();
}

std::size_t wmfLength(std::string_view rest) {
  if (rest.size() < 40 || le32(rest, 0) != 0x9AC6CDD7u) return 0;
  // A 22-byte placeable header, then the metafile header with its size in 16-bit words at offset 6.
  const std::uint64_t size = 22 + 2 * std::uint64_t{le32(rest, 22 + 6)};
  return size > 40 && size <= rest.size() ? static_cast<std::size_t>(size) : rest.size();
}

// An image whose file starts right at the start of `bytes`.
EmbeddedImage imageAtStart(std::string_view bytes) {
  static constexpr std::string_view signatures[] = {"BM", "\xFF\xD8\xFF", "\x89PNG", "GIF8", "\xD7\xCD\xC6\x9A"};
  bool starts = bytes.size() > 44 && bytes.substr(40, 4) == " EMF";
  for (std::string_view signature : signatures) starts = starts || bytes.starts_with(signature);
  return starts ? findImage(bytes) : EmbeddedImage{};
}

}  // namespace

std::optional<std::string> decodeHex(std::string_view hex) {
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  int high = -1;
  for (char c : hex) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    const int d = hexDigit(c);
    if (d < 0) return std::nullopt;
    if (high < 0) {
      high = d;
    } else {
      bytes.push_back(static_cast<char>(high * 16 + d));
      high = -1;
    }
  }
  if (high >= 0) return std::nullopt;
  return bytes;
}

EmbeddedImage findImage(std::string_view bytes) {
  if (bytes.empty()) return {};
  struct Signature {
    ImageFormat format;
    std::size_t (*length)(std::string_view);
  };
  static constexpr Signature kSignatures[] = {
      {ImageFormat::Bmp, bmpLength}, {ImageFormat::Jpeg, jpegLength}, {ImageFormat::Png, pngLength},
      {ImageFormat::Gif, gifLength}, {ImageFormat::Emf, emfLength},   {ImageFormat::Wmf, wmfLength},
  };
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::string_view rest = bytes.substr(i);
    for (const auto& s : kSignatures)
      if (const std::size_t n = s.length(rest)) return {s.format, std::string(rest.substr(0, n))};
  }
  return {ImageFormat::Unknown, std::string(bytes)};
}

EmbeddedImage readPictureData(std::string_view hex, ReportLog& log, std::string_view owner) {
  auto bytes = decodeHex(hex);
  if (!bytes) {
    log.add("Skipped unreadable picture data of " + std::string(owner) + ": not hexadecimal");
    return {};
  }
  auto image = findImage(*bytes);
  if (image.format == ImageFormat::Unknown)
    log.add("Embedded picture of " + std::string(owner) + " is in no known image format");
  return image;
}

std::string_view imageFormatName(ImageFormat format) {
  switch (format) {
    case ImageFormat::None: return "none";
    case ImageFormat::Bmp: return "BMP";
    case ImageFormat::Jpeg: return "JPEG";
    case ImageFormat::Png: return "PNG";
    case ImageFormat::Gif: return "GIF";
    case ImageFormat::Emf: return "EMF";
    case ImageFormat::Wmf: return "WMF";
    case ImageFormat::Unknown: return "unknown";
  }
  return {};
}

std::optional<std::string> decodeBase64(std::string_view text) {
  if (text.starts_with("data:")) {
    const std::size_t comma = text.find(',');
    if (comma == std::string_view::npos || text.substr(0, comma).find(";base64") == std::string_view::npos)
      return std::nullopt;
    text.remove_prefix(comma + 1);
  }
  // Fewer than eight characters is more likely a short text or a name than an image.
  std::size_t significant = 0;
  for (char c : text) significant += c != ' ' && c != '\r' && c != '\n' && c != '\t';
  if (significant < 8) return std::nullopt;
  return base64Decode(text, Base64Blanks::skip);
}

FieldPicture pictureFromField(std::string_view text) {
  FieldPicture out;
  out.image = imageAtStart(text);
  if (out.image.format == ImageFormat::None) {
    if (std::optional<std::string> bytes = decodeBase64(text)) out.image = findImage(*bytes);
    else if (std::optional<std::string> hex = decodeHex(text)) out.image = findImage(*hex);
  }
  if (out.image.format != ImageFormat::None && out.image.format != ImageFormat::Unknown) return out;
  if (text.size() > 1024 || text.find_first_of("\r\n") != std::string_view::npos) return out;
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  out.fileName = first == std::string_view::npos ? std::string()
                                                 : std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
  return out;
}

}  // namespace ostrel::engine
