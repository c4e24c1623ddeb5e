// Embedded data of a template: the hexadecimal text of Picture.PropData and the image file
// somewhere inside it. The bytes usually start with a graphic class name and a small header
// whose layout varies, so the image is found by its own signature instead.
#pragma once

#include "engine/ReportLog.h"
#include "engine/Template.h"

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::engine {

// Bytes of hexadecimal text (either case; blanks and line breaks ignored); nullopt for another
// character or an odd number of digits.
std::optional<std::string> decodeHex(std::string_view hex);

// The first complete image file found in `bytes`: BMP (by its size field), JPEG, PNG, GIF, EMF
// (record 1 with " EMF" at offset 40) or placeable WMF. Format Unknown with all the bytes when
// none is found; None for no bytes.
EmbeddedImage findImage(std::string_view bytes);

// findImage over decoded hex. Unreadable hex gives an empty image and a log line naming `owner`.
EmbeddedImage readPictureData(std::string_view hex, ReportLog& log, std::string_view owner);

std::string_view imageFormatName(ImageFormat format);  // "PNG" …

}  // namespace ostrel::engine
