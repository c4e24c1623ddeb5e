#include "export/Images.h"

#include <cstring>
#include <new>
#include <string>

namespace ostrel::exports {

namespace {

using engine::ImageData;
using engine::ImageFormat;

unsigned be16(const std::string& b, std::size_t i) {
  return (static_cast<unsigned char>(b[i]) << 8) | static_cast<unsigned char>(b[i + 1]);
}
unsigned le16(const std::string& b, std::size_t i) {
  return static_cast<unsigned char>(b[i]) | (static_cast<unsigned char>(b[i + 1]) << 8);
}
std::uint32_t le32(const std::string& b, std::size_t i) { return le16(b, i) | (std::uint32_t{le16(b, i + 2)} << 16); }
std::uint32_t be32(const std::string& b, std::size_t i) { return (std::uint32_t{be16(b, i)} << 16) | be16(b, i + 2); }

// Width and height from the first start-of-frame marker of a JPEG stream.
ImageSize jpegSize(const std::string& b) {
  std::size_t i = 2;
  while (i + 9 < b.size()) {
    if (static_cast<unsigned char>(b[i]) != 0xFF) return {};
    const unsigned marker = static_cast<unsigned char>(b[i + 1]);
    if (marker == 0xFF) {
      ++i;
      continue;
    }
    const unsigned length = be16(b, i + 2);
    const bool startOfFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (startOfFrame) return {static_cast<int>(be16(b, i + 7)), static_cast<int>(be16(b, i + 5))};
    i += 2 + length;
  }
  return {};
}

struct PngReader {
  const std::string* bytes;
  std::size_t offset = 0;
};

cairo_status_t readPng(void* closure, unsigned char* data, unsigned int length) {
  auto* r = static_cast<PngReader*>(closure);
  if (r->offset + length > r->bytes->size()) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, r->bytes->data() + r->offset, length);
  r->offset += length;
  return CAIRO_STATUS_SUCCESS;
}

Surface checked(cairo_surface_t* s) {
  Surface surface(s);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) return nullptr;
  return surface;
}

Surface bmpSurface(const std::string& b) {
  if (b.size() < 54) return nullptr;
  const std::uint32_t dataOffset = le32(b, 10);
  const std::uint32_t headerSize = le32(b, 14);
  const auto width = static_cast<std::int32_t>(le32(b, 18));
  const auto rawHeight = static_cast<std::int32_t>(le32(b, 22));
  const unsigned bpp = le16(b, 28);
  const std::uint32_t compression = le32(b, 30);
  if (width <= 0 || rawHeight == 0 || width > 20000 || rawHeight > 20000 || rawHeight < -20000) return nullptr;
  if (compression != 0 || (bpp != 24 && bpp != 32 && bpp != 8)) return nullptr;
  const bool bottomUp = rawHeight > 0;
  const int height = bottomUp ? rawHeight : -rawHeight;
  const std::size_t stride = ((static_cast<std::size_t>(width) * bpp + 31) / 32) * 4;
  if (dataOffset + stride * static_cast<std::size_t>(height) > b.size()) return nullptr;
  const std::size_t palette = 14 + headerSize;

  Surface surface = checked(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
  if (!surface) return nullptr;
  cairo_surface_flush(surface.get());
  unsigned char* pixels = cairo_image_surface_get_data(surface.get());
  const int outStride = cairo_image_surface_get_stride(surface.get());
  for (int y = 0; y < height; ++y) {
    const std::size_t row = dataOffset + stride * static_cast<std::size_t>(bottomUp ? height - 1 - y : y);
    auto* out = reinterpret_cast<std::uint32_t*>(pixels + static_cast<std::ptrdiff_t>(y) * outStride);
    for (int x = 0; x < width; ++x) {
      unsigned char blue, green, red;
      if (bpp == 8) {
        const std::size_t entry = palette + 4 * static_cast<unsigned char>(b[row + static_cast<std::size_t>(x)]);
        if (entry + 3 > b.size()) return nullptr;
        blue = static_cast<unsigned char>(b[entry]), green = static_cast<unsigned char>(b[entry + 1]),
        red = static_cast<unsigned char>(b[entry + 2]);
      } else {
        const std::size_t p = row + static_cast<std::size_t>(x) * (bpp / 8);
        blue = static_cast<unsigned char>(b[p]), green = static_cast<unsigned char>(b[p + 1]),
        red = static_cast<unsigned char>(b[p + 2]);
      }
      out[x] = (std::uint32_t{red} << 16) | (std::uint32_t{green} << 8) | blue;
    }
  }
  cairo_surface_mark_dirty(surface.get());
  return surface;
}

}  // namespace

ImageSize imageSize(const ImageData& image) {
  const std::string& b = image.bytes;
  switch (image.format) {
    case ImageFormat::Png:
      if (b.size() >= 24) return {static_cast<int>(be32(b, 16)), static_cast<int>(be32(b, 20))};
      break;
    case ImageFormat::Jpeg:
      return jpegSize(b);
    case ImageFormat::Bmp:
      if (b.size() >= 26) {
        const auto h = static_cast<std::int32_t>(le32(b, 22));
        return {static_cast<int>(le32(b, 18)), h < 0 ? -h : h};
      }
      break;
    case ImageFormat::Gif:
      if (b.size() >= 10) return {static_cast<int>(le16(b, 6)), static_cast<int>(le16(b, 8))};
      break;
    default:
      break;
  }
  return {};
}

Surface imageSurface(const ImageData& image) {
  switch (image.format) {
    case ImageFormat::Png: {
      PngReader reader{&image.bytes};
      return checked(cairo_image_surface_create_from_png_stream(readPng, &reader));
    }
    case ImageFormat::Jpeg: {
      const ImageSize size = jpegSize(image.bytes);
      if (size.width <= 0 || size.height <= 0 || size.width > 20000 || size.height > 20000) return nullptr;
      // The pixels stay blank: a PDF surface embeds the attached JPEG bytes instead.
      Surface surface = checked(cairo_image_surface_create(CAIRO_FORMAT_RGB24, size.width, size.height));
      if (!surface) return nullptr;
      auto* copy = new (std::nothrow) std::string(image.bytes);
      if (!copy) return nullptr;
      cairo_surface_set_mime_data(
          surface.get(), CAIRO_MIME_TYPE_JPEG, reinterpret_cast<const unsigned char*>(copy->data()), copy->size(),
          [](void* data) { delete static_cast<std::string*>(data); }, copy);
      return surface;
    }
    case ImageFormat::Bmp:
      return bmpSurface(image.bytes);
    default:
      return nullptr;
  }
}

}  // namespace ostrel::exports
