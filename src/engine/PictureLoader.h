// The images of a build's pictures: embedded in the template, held by a data field, or in a
// linked file that the build's PictureSource reads. Each is decoded once per build; what
// cannot be drawn is logged once, naming the picture.
#pragma once

#include "engine/ImageSize.h"
#include "engine/PictureSource.h"
#include "engine/PreparedPages.h"
#include "engine/ReportLog.h"
#include "engine/Template.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace ostrel::engine {

struct LoadedImage {
  std::shared_ptr<const ImageData> data;  // null: nothing to draw
  std::optional<PixelSize> size;          // in image pixels; nullopt when the header cannot be read
};

class PictureLoader {
 public:
  // `source` may be null: then no linked file is read.
  PictureLoader(const PictureSource* source, ReportLog& log) : source_(source), log_(log) {}

  // The image stored in the picture itself.
  LoadedImage embedded(const Object& picture, const PictureView& view);
  // The image a data field's text holds (PictureData.h: pictureFromField), or the linked file
  // it names.
  LoadedImage fromField(const Object& picture, const PictureView& view, const std::string& text);
  // A linked file by name; '\\' is read as '/'.
  LoadedImage linked(const Object& picture, std::string name);

 private:
  LoadedImage load(const Object& picture, const EmbeddedImage& image);

  const PictureSource* source_;
  ReportLog& log_;
  std::unordered_map<const Object*, LoadedImage> embedded_;
  std::map<std::string, LoadedImage> files_;  // linked files by name
};

}  // namespace ostrel::engine
