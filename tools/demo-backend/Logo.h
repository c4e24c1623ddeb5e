// The demo company's logo, drawn with Cairo: a PNG that the sample invoice shows through its
// image list.
#pragma once

#include <string>

namespace ostrel::demo {

// PNG bytes of the logo, 360 x 120 pixels.
std::string drawLogoPng();

}  // namespace ostrel::demo
