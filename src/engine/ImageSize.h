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

// The most pixels a picture may have: decoding takes 4 bytes each, and a header of a few bytes
// may claim any size, so sizes are checked before anything is decoded.
inline constexpr long long kMaxImagePixels = 50'000'000;

inline bool withinPixelBudget(PixelSize size) {
  return static_cast<long long>(size.width) * size.height <= kMaxImagePixels;
}

// PNG (IHDR), JPEG (first SOF marker), BMP (info header) and GIF (screen descriptor); nullopt
// for other formats and for headers that are cut short or give a zero size.
std::optional<PixelSize> imagePixelSize(ImageFormat format, std::string_view bytes);

}  // namespace ostrel::engine
