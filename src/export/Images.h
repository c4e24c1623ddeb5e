// Image payloads of pictures as Cairo surfaces.
#pragma once

#include "engine/PreparedPages.h"

#include <cairo.h>

#include <memory>

namespace ostrel::exports {

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

// A surface for PNG, JPEG (decoded; CMYK turned into RGB), uncompressed BMP and GIF (its first
// frame) images; nullptr for anything else or for damaged data.
Surface imageSurface(const engine::ImageData& image);

// Size in pixels of an image payload, or {0, 0} when it cannot be read.
struct ImageSize {
  int width = 0, height = 0;
};
ImageSize imageSize(const engine::ImageData& image);

}  // namespace ostrel::exports
