// Page images drawn with Cairo: all pages of the range stacked top to bottom in one image, or a
// multi-page TIFF with one image per page.
#pragma once

#include "engine/PreparedPages.h"
#include "export/ImageEncoders.h"

#include <map>
#include <ostream>
#include <string>

namespace ostrel::exports {

struct ImageOptions {
  int firstPage = 1, lastPage = 0;  // 1-based; lastPage 0: to the end; one page for an image per page
  double dpi = 96;
  int jpegQuality = 90;
};

// Reads "dpi" (24 to 600; further values are brought into that range) and "quality" (JPEG,
// 1 to 100) from request parameters.
void readImageParameters(const std::map<std::string, std::string>& parameters, ImageOptions& options);

// The most pixels one page may have as an image: it is drawn on a raster of 4 bytes a pixel.
inline constexpr double kMaxPageImagePixels = 100'000'000;

// Throws ExportLimitError (ExportError.h) before drawing when a page would be larger than
// kMaxPageImagePixels at the resolution asked for, std::runtime_error when the image cannot
// be made (for example taller than the format allows: then ask for fewer pages at a time).
void exportImage(const engine::PreparedReport& report, std::ostream& out, ImageType type, const ImageOptions& options = {});

}  // namespace ostrel::exports
