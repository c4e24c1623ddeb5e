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

// Base64 text (blanks and line breaks allowed, "data:…;base64," prefix skipped); nullopt for
// any other character or fewer than 8 digits.
std::optional<std::string> decodeBase64(std::string_view text);

// What a picture's data field holds: the image file's bytes as they are, in base64 (also as a
// "data:" URL) or in hexadecimal; else, when the text is short and on one line, the name of a
// linked file.
struct FieldPicture {
  EmbeddedImage image;  // format None or Unknown: no image in the text itself
  std::optional<std::string> fileName;  // blanks trimmed; nullopt when the text cannot be one
};
FieldPicture pictureFromField(std::string_view text);

}  // namespace ostrel::engine
