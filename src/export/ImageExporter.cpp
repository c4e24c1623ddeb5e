#include "export/ImageExporter.h"

#include "export/CairoDraw.h"
#include "export/ExportError.h"
#include "export/LayoutGrid.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace ostrel::exports {
namespace {

using namespace engine;

constexpr double kMinDpi = 24, kMaxDpi = 600;

int pixels(double px, double scale) { return std::max(1, static_cast<int>(std::ceil(px * scale - 1e-6))); }

// One page at a time on a white canvas as large as the largest page.
class Raster {
 public:
  Raster(int width, int height) : surface_(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height)) {
    if (cairo_surface_status(surface_.get()) != CAIRO_STATUS_SUCCESS)
      throw std::runtime_error("The page image is too large at this resolution");
    painter_ = std::make_unique<CairoPainter>(surface_.get());
  }

  void draw(const PreparedPage& page, double scale) {
    cairo_t* cr = painter_->context();
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    painter_->drawPage(page, scale);
    cairo_surface_flush(surface_.get());
  }

  // Row y as RGB bytes, `width` pixels wide; pixels past the canvas are white.
  void row(int y, int width, std::vector<std::uint8_t>& rgb) const {
    rgb.assign(static_cast<std::size_t>(width) * 3, 255);
    const unsigned char* data = cairo_image_surface_get_data(surface_.get());
    const int stride = cairo_image_surface_get_stride(surface_.get());
    const int n = std::min(width, cairo_image_surface_get_width(surface_.get()));
    const auto* pixel = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < n; ++x) {
      const std::uint32_t p = pixel[x];
      rgb[static_cast<std::size_t>(x) * 3] = static_cast<std::uint8_t>(p >> 16);
      rgb[static_cast<std::size_t>(x) * 3 + 1] = static_cast<std::uint8_t>(p >> 8);
      rgb[static_cast<std::size_t>(x) * 3 + 2] = static_cast<std::uint8_t>(p);
    }
  }

 private:
  Surface surface_;
  std::unique_ptr<CairoPainter> painter_;
};

}  // namespace

void readImageParameters(const std::map<std::string, std::string>& parameters, ImageOptions& options) {
  auto number = [&](const char* name, double& value) {
    auto it = parameters.find(name);
    if (it == parameters.end()) return false;
    double v = 0;
    auto [end, ec] = std::from_chars(it->second.data(), it->second.data() + it->second.size(), v);
    if (ec != std::errc() || end != it->second.data() + it->second.size() || !std::isfinite(v)) return false;
    value = v;
    return true;
  };
  double dpi = 0, quality = 0;
  if (number("dpi", dpi)) options.dpi = std::clamp(dpi, kMinDpi, kMaxDpi);
  if (number("quality", quality)) options.jpegQuality = static_cast<int>(std::clamp(quality, 1.0, 100.0));
}

void exportImage(const PreparedReport& report, std::ostream& out, ImageType type, const ImageOptions& options) {
  const PageSpan pages = pageSpan(report, options.firstPage, options.lastPage);
  if (pages.first == pages.end) throw std::runtime_error("There is no page to draw");
  const double scale = std::clamp(options.dpi, kMinDpi, kMaxDpi) / 96;
  int width = 0, height = 0;
  long long total = 0;
  for (std::size_t p = pages.first; p < pages.end; ++p) {
    const double w = std::ceil(report.pages[p].width * scale), h = std::ceil(report.pages[p].height * scale);
    if (!(w * h <= kMaxPageImagePixels))  // NaN too
      throw ExportLimitError("Page " + std::to_string(p + 1) + " would be an image of " + std::to_string(std::lround(w)) +
                             " x " + std::to_string(std::lround(h)) + " pixels, more than the " +
                             std::to_string(std::lround(kMaxPageImagePixels / 1e6)) +
                             " megapixels a page image may have; ask for a lower dpi");
    width = std::max(width, pixels(report.pages[p].width, scale));
    height = std::max(height, pixels(report.pages[p].height, scale));
    total += pixels(report.pages[p].height, scale);
  }
  auto encoder = makeImageEncoder(type, out, scale * 96, options.jpegQuality);
  if (!encoder->manyImages() && total > encoder->maxHeight())
    throw std::runtime_error("The pages stacked are taller than one image can be (" + std::to_string(encoder->maxHeight()) +
                             " pixels); ask for fewer pages or a lower resolution");
  Raster raster(width, height);
  std::vector<std::uint8_t> rgb;
  // A format that stores rows from the bottom gets the last page first.
  const bool reverse = encoder->bottomUp();
  if (!encoder->manyImages()) encoder->begin(width, static_cast<int>(total));
  for (std::size_t i = 0; i < pages.end - pages.first; ++i) {
    const PreparedPage& page = report.pages[reverse ? pages.end - 1 - i : pages.first + i];
    raster.draw(page, scale);
    const int h = pixels(page.height, scale);
    const int w = encoder->manyImages() ? pixels(page.width, scale) : width;
    if (encoder->manyImages()) encoder->begin(w, h);
    for (int y = 0; y < h; ++y) {
      raster.row(reverse ? h - 1 - y : y, w, rgb);
      encoder->row(rgb.data());
    }
    if (encoder->manyImages()) encoder->end();
  }
  if (!encoder->manyImages()) encoder->end();
  encoder->finish();
}

}  // namespace ostrel::exports
