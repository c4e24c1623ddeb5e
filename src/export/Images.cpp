#include "export/Images.h"

#include "engine/ImageSize.h"

#include <gif_lib.h>
#include <jpeglib.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace ostrel::exports {

namespace {

using engine::ImageData;
using engine::ImageFormat;

unsigned le16(const std::string& b, std::size_t i) {
  return static_cast<unsigned char>(b[i]) | (static_cast<unsigned char>(b[i + 1]) << 8);
}
std::uint32_t le32(const std::string& b, std::size_t i) { return le16(b, i) | (std::uint32_t{le16(b, i + 2)} << 16); }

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

struct GifReader {
  const std::string* bytes;
  std::size_t offset = 0;
};

int readGif(GifFileType* gif, GifByteType* data, int length) {
  auto* r = static_cast<GifReader*>(gif->UserData);
  const std::size_t n = std::min(static_cast<std::size_t>(std::max(length, 0)), r->bytes->size() - r->offset);
  std::memcpy(data, r->bytes->data() + r->offset, n);
  r->offset += n;
  return static_cast<int>(n);
}

// The first frame of a GIF on its logical screen; pixels outside the frame and the frame's
// transparent colour stay transparent. giflib does the LZW decoding.
Surface gifSurface(const std::string& bytes) {
  GifReader reader{&bytes};
  int error = 0;
  GifFileType* gif = DGifOpen(&reader, readGif, &error);
  if (!gif) return nullptr;
  struct Closer {
    GifFileType* gif;
    ~Closer() {
      int e = 0;
      DGifCloseFile(gif, &e);
    }
  } closer{gif};
  const int width = gif->SWidth, height = gif->SHeight;
  if (width <= 0 || height <= 0 || width > 20000 || height > 20000 ||
      static_cast<long long>(width) * height > 64'000'000)
    return nullptr;
  int transparent = NO_TRANSPARENT_COLOR;
  while (true) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &type) != GIF_OK) return nullptr;
    if (type == TERMINATE_RECORD_TYPE) return nullptr;  // no image in it
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &code, &block) != GIF_OK) return nullptr;
      if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
        GraphicsControlBlock control{};
        if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) transparent = control.TransparentColor;
      }
      while (block)
        if (DGifGetExtensionNext(gif, &block) != GIF_OK) return nullptr;
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) != GIF_OK) return nullptr;
    const GifImageDesc& frame = gif->Image;
    const ColorMapObject* colors = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
    if (!colors || frame.Width <= 0 || frame.Height <= 0 || frame.Width > 20000 || frame.Height > 20000) return nullptr;

    Surface surface = checked(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    if (!surface) return nullptr;
    cairo_surface_flush(surface.get());
    unsigned char* pixels = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    std::memset(pixels, 0, static_cast<std::size_t>(stride) * static_cast<std::size_t>(height));
    std::vector<GifPixelType> line(static_cast<std::size_t>(frame.Width));
    // Interlaced frames come in four passes: every 8th row from 0, from 4, every 4th from 2,
    // every 2nd from 1.
    static constexpr int passStart[] = {0, 4, 2, 1}, passStep[] = {8, 8, 4, 2};
    const int passes = frame.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
      const int start = frame.Interlace ? passStart[pass] : 0, step = frame.Interlace ? passStep[pass] : 1;
      for (int row = start; row < frame.Height; row += step) {
        if (DGifGetLine(gif, line.data(), frame.Width) != GIF_OK) return nullptr;
        const int y = frame.Top + row;
        if (y < 0 || y >= height) continue;
        auto* out = reinterpret_cast<std::uint32_t*>(pixels + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < frame.Width; ++x) {
          const int px = frame.Left + x, index = line[static_cast<std::size_t>(x)];
          if (px < 0 || px >= width || index == transparent || index >= colors->ColorCount) continue;
          const GifColorType& c = colors->Colors[index];
          out[px] = 0xFF000000u | (std::uint32_t{c.Red} << 16) | (std::uint32_t{c.Green} << 8) | c.Blue;
        }
      }
    }
    cairo_surface_mark_dirty(surface.get());
    return surface;
  }
}

struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// Decoded pixels, for page images and for PDFs that cannot carry the JPEG bytes as they are.
// Only C data lives between setjmp and the calls that may jump back to it.
Surface jpegSurface(const std::string& b) {
  jpeg_decompress_struct info{};
  JpegError error{};
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = [](j_common_ptr i) { std::longjmp(reinterpret_cast<JpegError*>(i->err)->jump, 1); };
  error.manager.output_message = [](j_common_ptr) {};
  cairo_surface_t* volatile surface = nullptr;
  JSAMPLE* volatile row = nullptr;
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    if (surface) cairo_surface_destroy(surface);
    std::free(row);
    return nullptr;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(b.data()), static_cast<unsigned long>(b.size()));
  jpeg_read_header(&info, TRUE);
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  jpeg_start_decompress(&info);
  const int width = static_cast<int>(info.output_width), height = static_cast<int>(info.output_height);
  if (width <= 0 || height <= 0 || width > 20000 || height > 20000) {
    jpeg_destroy_decompress(&info);
    return nullptr;
  }
  surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    jpeg_destroy_decompress(&info);
    return nullptr;
  }
  row = static_cast<JSAMPLE*>(std::malloc(static_cast<std::size_t>(width) * static_cast<std::size_t>(info.output_components)));
  if (!row) std::longjmp(error.jump, 1);
  cairo_surface_flush(surface);
  unsigned char* pixels = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  // Adobe's CMYK JPEGs store the inks inverted; the rest of the world reads them that way.
  const bool inverted = cmyk && info.saw_Adobe_marker;
  while (info.output_scanline < info.output_height) {
    const int y = static_cast<int>(info.output_scanline);
    JSAMPROW rows[1] = {row};
    jpeg_read_scanlines(&info, rows, 1);
    auto* out = reinterpret_cast<std::uint32_t*>(pixels + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < width; ++x) {
      std::uint32_t r, g, bl;
      if (cmyk) {
        const JSAMPLE* p = row + 4 * x;
        unsigned c = p[0], m = p[1], ye = p[2], k = p[3];
        if (!inverted) c = 255 - c, m = 255 - m, ye = 255 - ye, k = 255 - k;
        r = c * k / 255, g = m * k / 255, bl = ye * k / 255;
      } else {
        const JSAMPLE* p = row + 3 * x;
        r = p[0], g = p[1], bl = p[2];
      }
      out[x] = 0xFF000000u | (r << 16) | (g << 8) | bl;
    }
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  std::free(row);
  cairo_surface_mark_dirty(surface);
  return Surface(surface);
}

}  // namespace

ImageSize imageSize(const ImageData& image) {
  const auto size = engine::imagePixelSize(image.format, image.bytes);
  return size ? ImageSize{size->width, size->height} : ImageSize{};
}

Surface imageSurface(const ImageData& image) {
  // The header's claim is checked before a decoder takes memory for it.
  const auto size = engine::imagePixelSize(image.format, image.bytes);
  if (!size || !engine::withinPixelBudget(*size)) return nullptr;
  switch (image.format) {
    case ImageFormat::Png: {
      PngReader reader{&image.bytes};
      return checked(cairo_image_surface_create_from_png_stream(readPng, &reader));
    }
    case ImageFormat::Jpeg:
      return jpegSurface(image.bytes);
    case ImageFormat::Bmp:
      return bmpSurface(image.bytes);
    case ImageFormat::Gif:
      return gifSurface(image.bytes);
    default:
      return nullptr;
  }
}

}  // namespace ostrel::exports
