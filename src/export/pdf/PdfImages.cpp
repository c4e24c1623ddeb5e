#include "export/pdf/PdfImages.h"

#include "export/Images.h"
#include "export/pdf/Deflate.h"
#include "export/pdf/PdfSyntax.h"

#include <cstdint>

namespace ostrel::exports::pdf {

using engine::ImageData;
using engine::ImageFormat;

namespace {

// The frame of a JPEG a PDF reader decodes as it is: 8-bit baseline, extended or progressive
// Huffman coding with 1, 3 or 4 components. Fills size, components and whether Adobe's
// inverted CMYK is meant.
struct JpegFrame {
  int width = 0, height = 0, components = 0;
  bool adobe = false;
};

bool plainJpeg(const std::string& b, JpegFrame& frame) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
  if (b.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return false;
  std::size_t i = 2;
  while (i + 4 <= b.size()) {
    if (byte(i) != 0xFF) return false;
    const unsigned marker = byte(i + 1);
    if (marker == 0xFF) {
      ++i;
      continue;
    }
    const std::size_t length = (byte(i + 2) << 8) | byte(i + 3);
    if (marker == 0xEE && length >= 7 && i + 9 <= b.size() && b.compare(i + 4, 5, "Adobe") == 0) frame.adobe = true;
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      if (marker != 0xC0 && marker != 0xC1 && marker != 0xC2) return false;
      if (i + 10 > b.size() || byte(i + 4) != 8) return false;
      frame.height = (byte(i + 5) << 8) | byte(i + 6);
      frame.width = (byte(i + 7) << 8) | byte(i + 8);
      frame.components = byte(i + 9);
      return frame.width > 0 && frame.height > 0 &&
             (frame.components == 1 || frame.components == 3 || frame.components == 4);
    }
    i += 2 + length;
  }
  return false;
}

void appendSize(std::string& entries, int width, int height) {
  entries += "/Type/XObject/Subtype/Image/Width ";
  appendInteger(entries, width);
  entries += "/Height ";
  appendInteger(entries, height);
  entries += "/BitsPerComponent 8";
}

}  // namespace

std::shared_ptr<const ImageObject> ImageSet::prepare(const ImageData& image, Deflater& deflater) {
  std::lock_guard lock(mutex_);
  if (auto it = prepared_.find(&image); it != prepared_.end()) return it->second;
  auto object = std::make_shared<ImageObject>();
  const char* interpolate = interpolate_ ? "/Interpolate true" : "";
  JpegFrame jpeg;
  if (image.format == ImageFormat::Jpeg) {
    if (plainJpeg(image.bytes, jpeg)) {
      appendSize(object->entries, jpeg.width, jpeg.height);
      object->entries += jpeg.components == 1 ? "/ColorSpace/DeviceGray" : jpeg.components == 3 ? "/ColorSpace/DeviceRGB" : "/ColorSpace/DeviceCMYK";
      if (jpeg.components == 4 && jpeg.adobe) object->entries += "/Decode[1 0 1 0 1 0 1 0]";
      object->entries += "/Filter/DCTDecode";
      object->entries += interpolate;
      object->data = image.bytes;
    } else {
      object = nullptr;
    }
    return prepared_[&image] = object;
  }
  Surface surface = imageSurface(image);
  if (!surface) return prepared_[&image] = nullptr;
  cairo_surface_flush(surface.get());
  const int width = cairo_image_surface_get_width(surface.get()), height = cairo_image_surface_get_height(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  const bool hasAlpha = cairo_image_surface_get_format(surface.get()) == CAIRO_FORMAT_ARGB32;
  const unsigned char* pixels = cairo_image_surface_get_data(surface.get());
  std::string rgb(static_cast<std::size_t>(width) * height * 3, '\0'), alpha;
  bool translucent = false;
  if (hasAlpha && !flatten_) alpha.assign(static_cast<std::size_t>(width) * height, '\0');
  std::size_t o = 0;
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(pixels + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < width; ++x, ++o) {
      const std::uint32_t p = row[x];
      unsigned a = hasAlpha ? p >> 24 : 255, r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
      if (a < 255) {
        translucent = true;
        if (flatten_) {
          // Premultiplied colour over white.
          r += 255 - a, g += 255 - a, b += 255 - a;
        } else if (a > 0) {
          r = (r * 255 + a / 2) / a, g = (g * 255 + a / 2) / a, b = (b * 255 + a / 2) / a;
        }
      }
      rgb[o * 3] = static_cast<char>(r), rgb[o * 3 + 1] = static_cast<char>(g), rgb[o * 3 + 2] = static_cast<char>(b);
      if (!alpha.empty()) alpha[o] = static_cast<char>(a);
    }
  }
  appendSize(object->entries, width, height);
  object->entries += "/ColorSpace/DeviceRGB/Filter/FlateDecode";
  object->entries += interpolate;
  object->data = deflater.compress(rgb);
  if (translucent && !alpha.empty()) {
    appendSize(object->maskEntries, width, height);
    object->maskEntries += "/ColorSpace/DeviceGray/Filter/FlateDecode";
    object->maskEntries += interpolate;
    object->maskData = deflater.compress(alpha);
  }
  return prepared_[&image] = object;
}

int ImageSet::reference(const ImageData& image, ObjectWriter& writer) {
  if (auto it = written_.find(&image); it != written_.end()) return it->second;
  std::shared_ptr<const ImageObject> object;
  {
    std::lock_guard lock(mutex_);
    object = prepared_.at(&image);
  }
  std::string entries = object->entries;
  if (!object->maskEntries.empty()) {
    entries += "/SMask ";
    appendInteger(entries, writer.addStream(object->maskEntries, object->maskData));
    entries += " 0 R";
  }
  const int number = writer.addStream(entries, object->data);
  written_.emplace(&image, number);
  return number;
}

}  // namespace ostrel::exports::pdf
