// Image file writers fed one row of RGB pixels at a time, so that a tall image of many pages
// never sits in memory whole. PNG (libpng), JPEG (libjpeg-turbo), GIF (giflib) and BMP stream
// one image; TIFF (libtiff) holds one image per page.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>

namespace ostrel::exports {

enum class ImageType { Png, Jpeg, Bmp, Gif, Tiff };

class ImageEncoder {
 public:
  virtual ~ImageEncoder() = default;
  // Starts an image (for TIFF: a page) of the given size; rows follow from the top, or from the
  // bottom when bottomUp() says so.
  virtual void begin(int width, int height) = 0;
  virtual void row(const std::uint8_t* rgb) = 0;  // width * 3 bytes
  virtual void end() = 0;
  // After the last image: writes what is still held back (TIFF builds its file in memory).
  virtual void finish() {}
  virtual bool bottomUp() const { return false; }
  virtual bool manyImages() const { return false; }
  // The tallest image the format can describe.
  virtual int maxHeight() const { return 0x7fffffff; }
};

// Throws std::runtime_error when the library fails.
std::unique_ptr<ImageEncoder> makeImageEncoder(ImageType type, std::ostream& out, double dpi, int jpegQuality = 90);

}  // namespace ostrel::exports
