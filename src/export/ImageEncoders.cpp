#include "export/ImageEncoders.h"

#include "export/TempFile.h"

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace ostrel::exports {
namespace {

void put(std::ostream& out, const void* data, std::size_t n) {
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
}

// ---- PNG ----

class PngEncoder : public ImageEncoder {
 public:
  PngEncoder(std::ostream& out, double dpi) : out_(out), dpi_(dpi) {}
  ~PngEncoder() override {
    if (png_) png_destroy_write_struct(&png_, &info_);
  }

  void begin(int width, int height) override {
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, this, &PngEncoder::error, nullptr);
    if (!png_) throw std::runtime_error("Cannot start a PNG image");
    info_ = png_create_info_struct(png_);
    png_set_write_fn(png_, this, &PngEncoder::write, &PngEncoder::flush);
    if (setjmp(png_jmpbuf(png_))) throw std::runtime_error("Cannot write the PNG image");
    png_set_IHDR(png_, info_, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    const auto perMetre = static_cast<png_uint_32>(std::lround(dpi_ / 0.0254));
    png_set_pHYs(png_, info_, perMetre, perMetre, PNG_RESOLUTION_METER);
    // Pages are mostly paper: cheap filters and a light compression level lose little size and
    // save most of the time.
    png_set_filter(png_, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB | PNG_FILTER_UP);
    png_set_compression_level(png_, 3);
    png_write_info(png_, info_);
  }
  void row(const std::uint8_t* rgb) override {
    if (setjmp(png_jmpbuf(png_))) throw std::runtime_error("Cannot write the PNG image");
    png_write_row(png_, rgb);
  }
  void end() override {
    if (setjmp(png_jmpbuf(png_))) throw std::runtime_error("Cannot write the PNG image");
    png_write_end(png_, info_);
  }

 private:
  static void error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
  static void write(png_structp png, png_bytep data, png_size_t n) {
    put(static_cast<PngEncoder*>(png_get_io_ptr(png))->out_, data, n);
  }
  static void flush(png_structp) {}

  std::ostream& out_;
  double dpi_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

// ---- JPEG ----

struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

class JpegEncoder : public ImageEncoder {
 public:
  JpegEncoder(std::ostream& out, double dpi, int quality) : out_(out), dpi_(dpi), quality_(quality) {
    info_.err = jpeg_std_error(&error_.manager);
    error_.manager.error_exit = [](j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); };
    jpeg_create_compress(&info_);
    destination_.init_destination = [](j_compress_ptr info) { self(info)->reset(); };
    destination_.empty_output_buffer = [](j_compress_ptr info) -> boolean {
      JpegEncoder* e = self(info);
      put(e->out_, e->buffer_.data(), e->buffer_.size());
      e->reset();
      return TRUE;
    };
    destination_.term_destination = [](j_compress_ptr info) {
      JpegEncoder* e = self(info);
      put(e->out_, e->buffer_.data(), e->buffer_.size() - info->dest->free_in_buffer);
    };
    info_.dest = &destination_;
    info_.client_data = this;
  }
  ~JpegEncoder() override { jpeg_destroy_compress(&info_); }

  int maxHeight() const override { return JPEG_MAX_DIMENSION; }
  void begin(int width, int height) override {
    if (setjmp(error_.jump)) throw std::runtime_error("Cannot write the JPEG image");
    info_.image_width = static_cast<JDIMENSION>(width);
    info_.image_height = static_cast<JDIMENSION>(height);
    info_.input_components = 3;
    info_.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info_);
    jpeg_set_quality(&info_, std::clamp(quality_, 1, 100), TRUE);
    info_.density_unit = 1;
    info_.X_density = info_.Y_density = static_cast<UINT16>(std::lround(dpi_));
    jpeg_start_compress(&info_, TRUE);
  }
  void row(const std::uint8_t* rgb) override {
    if (setjmp(error_.jump)) throw std::runtime_error("Cannot write the JPEG image");
    JSAMPROW rows[1] = {const_cast<JSAMPROW>(rgb)};
    jpeg_write_scanlines(&info_, rows, 1);
  }
  void end() override {
    if (setjmp(error_.jump)) throw std::runtime_error("Cannot write the JPEG image");
    jpeg_finish_compress(&info_);
  }

 private:
  static JpegEncoder* self(j_compress_ptr info) { return static_cast<JpegEncoder*>(info->client_data); }
  void reset() {
    destination_.next_output_byte = buffer_.data();
    destination_.free_in_buffer = buffer_.size();
  }

  std::ostream& out_;
  double dpi_;
  int quality_;
  jpeg_compress_struct info_{};
  JpegError error_{};
  jpeg_destination_mgr destination_{};
  std::vector<JOCTET> buffer_ = std::vector<JOCTET>(65536);
};

// ---- BMP: 24-bit, rows from the bottom as every reader expects ----

class BmpEncoder : public ImageEncoder {
 public:
  BmpEncoder(std::ostream& out, double dpi) : out_(out), dpi_(dpi) {}
  bool bottomUp() const override { return true; }

  void begin(int width, int height) override {
    width_ = width;
    stride_ = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
    const std::uint64_t pixels = std::uint64_t{stride_} * static_cast<std::uint64_t>(height);
    if (pixels + 54 > 0xFFFFFFFFu) throw std::runtime_error("The image is too large for BMP");
    std::uint8_t h[54] = {'B', 'M'};
    auto le32 = [&](int at, std::uint32_t v) {
      for (int i = 0; i < 4; ++i) h[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    le32(2, static_cast<std::uint32_t>(pixels + 54));
    le32(10, 54);
    le32(14, 40);
    le32(18, static_cast<std::uint32_t>(width));
    le32(22, static_cast<std::uint32_t>(height));
    h[26] = 1;
    h[28] = 24;
    le32(34, static_cast<std::uint32_t>(pixels));
    const auto perMetre = static_cast<std::uint32_t>(std::lround(dpi_ / 0.0254));
    le32(38, perMetre);
    le32(42, perMetre);
    put(out_, h, sizeof h);
    line_.assign(stride_, 0);
  }
  void row(const std::uint8_t* rgb) override {
    for (int x = 0; x < width_; ++x) {
      line_[static_cast<std::size_t>(x) * 3] = rgb[x * 3 + 2];
      line_[static_cast<std::size_t>(x) * 3 + 1] = rgb[x * 3 + 1];
      line_[static_cast<std::size_t>(x) * 3 + 2] = rgb[x * 3];
    }
    put(out_, line_.data(), line_.size());
  }
  void end() override {}

 private:
  std::ostream& out_;
  double dpi_;
  int width_ = 0;
  std::size_t stride_ = 0;
  std::vector<std::uint8_t> line_;
};

// ---- GIF: a fixed palette (a 6x6x6 colour cube and 40 greys) lets rows stream; report pages
// are mostly black on white with anti-aliased greys, which the greys keep smooth ----

class GifEncoder : public ImageEncoder {
 public:
  explicit GifEncoder(std::ostream& out) : out_(out) {}
  ~GifEncoder() override { close(); }
  int maxHeight() const override { return 65535; }

  void begin(int width, int height) override {
    if (width > 65535) throw std::runtime_error("The image is too wide for GIF");
    int error = 0;
    gif_ = EGifOpen(this, &GifEncoder::write, &error);
    if (!gif_) throw std::runtime_error("Cannot start a GIF image: " + std::string(GifErrorString(error)));
    GifColorType colours[256];
    for (int i = 0; i < 216; ++i)
      colours[i] = {static_cast<GifByteType>(i / 36 * 51), static_cast<GifByteType>(i / 6 % 6 * 51), static_cast<GifByteType>(i % 6 * 51)};
    for (int i = 0; i < 40; ++i) {
      const auto g = static_cast<GifByteType>(std::lround((i + 1) * 255.0 / 41));
      colours[216 + i] = {g, g, g};
    }
    ColorMapObject* map = GifMakeMapObject(256, colours);
    EGifSetGifVersion(gif_, true);
    const bool ok = EGifPutScreenDesc(gif_, width, height, 8, 0, map) == GIF_OK &&
                    EGifPutImageDesc(gif_, 0, 0, width, height, false, nullptr) == GIF_OK;
    GifFreeMapObject(map);
    if (!ok) fail();
    line_.resize(static_cast<std::size_t>(width));
    // Nearest palette entry of each grey level and of each colour-cube step.
    for (int v = 0; v < 256; ++v) {
      cube_[v] = static_cast<std::uint8_t>((v + 25) / 51);
      int best = 0, bestDistance = 1 << 30;
      for (int i = 0; i < 6; ++i) {
        const int d = std::abs(i * 51 - v);
        if (d < bestDistance) best = i * 43, bestDistance = d;  // 43 = 36 + 6 + 1: a grey of the cube
      }
      for (int i = 0; i < 40; ++i) {
        const int d = std::abs(colours[216 + i].Red - v);
        if (d < bestDistance) best = 216 + i, bestDistance = d;
      }
      grey_[v] = static_cast<std::uint8_t>(best);
    }
  }
  void row(const std::uint8_t* rgb) override {
    for (std::size_t x = 0; x < line_.size(); ++x) {
      const std::uint8_t r = rgb[x * 3], g = rgb[x * 3 + 1], b = rgb[x * 3 + 2];
      line_[x] = std::max({r, g, b}) - std::min({r, g, b}) < 8 ? grey_[(r + g + b) / 3]
                                                                 : static_cast<GifPixelType>(cube_[r] * 36 + cube_[g] * 6 + cube_[b]);
    }
    if (EGifPutLine(gif_, line_.data(), static_cast<int>(line_.size())) != GIF_OK) fail();
  }
  void end() override {
    if (close() != GIF_OK) throw std::runtime_error("Cannot finish the GIF image");
  }

 private:
  static int write(GifFileType* gif, const GifByteType* data, int n) {
    put(static_cast<GifEncoder*>(gif->UserData)->out_, data, static_cast<std::size_t>(n));
    return n;
  }
  int close() {
    if (!gif_) return GIF_OK;
    int error = 0;
    const int result = EGifCloseFile(gif_, &error);
    gif_ = nullptr;
    return result;
  }
  [[noreturn]] void fail() {
    const std::string message = gif_ ? GifErrorString(gif_->Error) : "no image";
    close();
    throw std::runtime_error("Cannot write the GIF image: " + message);
  }

  std::ostream& out_;
  GifFileType* gif_ = nullptr;
  std::vector<GifPixelType> line_;
  std::uint8_t cube_[256] = {}, grey_[256] = {};
};

// ---- TIFF: one page per directory, Deflate with a horizontal predictor. libtiff seeks in what
// it writes, so the file grows in a temporary file and is copied out at the end ----

class TiffEncoder : public ImageEncoder {
 public:
  TiffEncoder(std::ostream& out, double dpi) : out_(out), dpi_(dpi), file_(".tiff") {
    TIFFSetWarningHandler(nullptr);
    tiff_ = TIFFOpen(file_.path().string().c_str(), "w");
    if (!tiff_) throw std::runtime_error("Cannot start a TIFF image");
  }
  ~TiffEncoder() override {
    if (tiff_) TIFFClose(tiff_);
  }
  bool manyImages() const override { return true; }

  void begin(int width, int height) override {
    TIFFSetField(tiff_, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width));
    TIFFSetField(tiff_, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height));
    TIFFSetField(tiff_, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff_, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff_, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff_, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tiff_, TIFFTAG_ZIPQUALITY, 3);
    TIFFSetField(tiff_, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(tiff_, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff_, 0));
    TIFFSetField(tiff_, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tiff_, TIFFTAG_XRESOLUTION, static_cast<float>(dpi_));
    TIFFSetField(tiff_, TIFFTAG_YRESOLUTION, static_cast<float>(dpi_));
    TIFFSetField(tiff_, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    line_.resize(static_cast<std::size_t>(width) * 3);
    row_ = 0;
  }
  void row(const std::uint8_t* rgb) override {
    std::memcpy(line_.data(), rgb, line_.size());  // libtiff's predictor works in place
    if (TIFFWriteScanline(tiff_, line_.data(), row_++, 0) < 0) throw std::runtime_error("Cannot write the TIFF image");
  }
  void end() override {
    if (!TIFFWriteDirectory(tiff_)) throw std::runtime_error("Cannot write the TIFF image");
  }
  void finish() override {
    TIFFClose(tiff_);
    tiff_ = nullptr;
    file_.copyTo(out_);
  }

 private:
  std::ostream& out_;
  double dpi_;
  TempFile file_;
  TIFF* tiff_ = nullptr;
  std::vector<std::uint8_t> line_;
  std::uint32_t row_ = 0;
};

}  // namespace

std::unique_ptr<ImageEncoder> makeImageEncoder(ImageType type, std::ostream& out, double dpi, int jpegQuality) {
  switch (type) {
    case ImageType::Png: return std::make_unique<PngEncoder>(out, dpi);
    case ImageType::Jpeg: return std::make_unique<JpegEncoder>(out, dpi, jpegQuality);
    case ImageType::Bmp: return std::make_unique<BmpEncoder>(out, dpi);
    case ImageType::Gif: return std::make_unique<GifEncoder>(out);
    case ImageType::Tiff: return std::make_unique<TiffEncoder>(out, dpi);
  }
  throw std::invalid_argument("unknown image type");
}

}  // namespace ostrel::exports
