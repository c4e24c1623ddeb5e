// Pictures come embedded in templates, in data fields and from the backend's file service. The
// first byte picks the format the bytes are said to have; the size reader and the decoder both
// see them.
#include "engine/Graphics.h"
#include "engine/ImageSize.h"
#include "engine/PictureData.h"
#include "export/Images.h"

#include <array>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using ostrel::engine::ImageFormat;
  if (size == 0) return 0;
  constexpr std::array formats{ImageFormat::Png, ImageFormat::Jpeg, ImageFormat::Gif, ImageFormat::Bmp};
  const ImageFormat said = formats[data[0] % formats.size()];
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  (void)ostrel::engine::imagePixelSize(said, bytes);
  (void)ostrel::engine::findImage(bytes);
  (void)ostrel::engine::pictureFromField(bytes);
  const ostrel::engine::ImageData image{said, std::string(bytes)};
  (void)ostrel::exports::imageSize(image);
  (void)ostrel::exports::imageSurface(image);
  return 0;
}
