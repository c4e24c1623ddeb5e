#include "engine/ImageSize.h"

#include <cstdint>
#include <cstdlib>

namespace ostrel::engine {

namespace {

std::uint32_t byteAt(std::string_view b, std::size_t i) { return static_cast<unsigned char>(b[i]); }
std::uint32_t be16(std::string_view b, std::size_t i) { return byteAt(b, i) << 8 | byteAt(b, i + 1); }
std::uint32_t be32(std::string_view b, std::size_t i) { return be16(b, i) << 16 | be16(b, i + 2); }
std::uint32_t le16(std::string_view b, std::size_t i) { return byteAt(b, i) | byteAt(b, i + 1) << 8; }
std::uint32_t le32(std::string_view b, std::size_t i) { return le16(b, i) | le16(b, i + 2) << 16; }

std::optional<PixelSize> jpegSize(std::string_view b) {
  std::size_t i = 2;
  while (i + 4 <= b.size()) {
    if (byteAt(b, i) != 0xFF) return std::nullopt;
    const std::uint32_t marker = byteAt(b, i + 1);
    if (marker == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
      i += 2;
      continue;
    }
    const std::uint32_t length = be16(b, i + 2);
    // Start-of-frame markers C0..CF, except DHT (C4), JPG (C8) and DAC (CC), carry the size.
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      if (i + 9 > b.size()) return std::nullopt;
      return PixelSize{static_cast<int>(be16(b, i + 7)), static_cast<int>(be16(b, i + 5))};
    }
    if (length < 2) return std::nullopt;
    i += 2 + length;
  }
  return std::nullopt;
}

}  // namespace

std::optional<PixelSize> imagePixelSize(ImageFormat format, std::string_view b) {
  std::optional<PixelSize> size;
  switch (format) {
    case ImageFormat::Png:
      if (b.size() >= 24 && b.substr(12, 4) == "IHDR")
        size = PixelSize{static_cast<int>(be32(b, 16)), static_cast<int>(be32(b, 20))};
      break;
    case ImageFormat::Jpeg:
      if (b.size() >= 4 && byteAt(b, 0) == 0xFF && byteAt(b, 1) == 0xD8) size = jpegSize(b);
      break;
    case ImageFormat::Bmp:
      if (b.size() >= 26 && b.substr(0, 2) == "BM") {
        if (le32(b, 14) == 12) {  // the old OS/2 core header: 16-bit sizes
          size = PixelSize{static_cast<int>(le16(b, 18)), static_cast<int>(le16(b, 20))};
        } else {
          // Negative: rows top-down. Read wide, so that the most negative height stays defined.
          const std::int64_t h = static_cast<std::int32_t>(le32(b, 22));
          const std::int64_t w = static_cast<std::int32_t>(le32(b, 18));
          if (w > 0 && h != 0 && std::abs(h) <= INT32_MAX) size = PixelSize{static_cast<int>(w), static_cast<int>(std::abs(h))};
        }
      }
      break;
    case ImageFormat::Gif:
      if (b.size() >= 10 && b.substr(0, 4) == "GIF8") size = PixelSize{static_cast<int>(le16(b, 6)), static_cast<int>(le16(b, 8))};
      break;
    default:
      break;
  }
  if (size && (size->width <= 0 || size->height <= 0)) return std::nullopt;
  return size;
}

}  // namespace ostrel::engine
