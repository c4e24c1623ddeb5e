// The pixel size of an image file, read from its header only, so that the layout can fit a
// picture into its box without decoding it.
#pragma once

#include "engine/Graphics.h"

#include <optional>
#include <string_view>

namespace ostrel::engine {

struct PixelSize {
  int width = 0, height = 0;
};

// PNG (IHDR), JPEG (first SOF marker), BMP (info header) and GIF (screen descriptor); nullopt
// for other formats and for headers that are cut short or give a zero size.
std::optional<PixelSize> imagePixelSize(ImageFormat format, std::string_view bytes);

}  // namespace ostrel::engine
