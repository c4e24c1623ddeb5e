#include "engine/PictureLoader.h"

#include "engine/PictureData.h"

#include <algorithm>

namespace ostrel::engine {

namespace {

LoadedImage loaded(const EmbeddedImage& image) {
  LoadedImage l;
  if (image.format == ImageFormat::None || image.format == ImageFormat::Unknown) return l;
  l.data = std::make_shared<const ImageData>(ImageData{image.format, image.bytes});
  l.size = imagePixelSize(image.format, image.bytes);
  return l;
}

}  // namespace

LoadedImage PictureLoader::embedded(const Object& picture, const PictureView& view) {
  auto it = embedded_.find(&picture);
  if (it == embedded_.end()) it = embedded_.emplace(&picture, loaded(view.image)).first;
  if (!it->second.data) log_.addOnce("Picture " + picture.name + ": the embedded image is in a format that is not drawn");
  return it->second;
}

LoadedImage PictureLoader::fromField(const Object& picture, const PictureView& view, const std::string& text) {
  const FieldPicture found = pictureFromField(text);
  if (found.image.format != ImageFormat::None && found.image.format != ImageFormat::Unknown) return loaded(found.image);
  if (!found.fileName) {
    log_.addOnce("Picture " + picture.name + ": the field " + view.dataField + " holds no image that can be drawn");
    return {};
  }
  return linked(picture, *found.fileName);
}

LoadedImage PictureLoader::linked(const Object& picture, std::string name) {
  if (name.empty()) return {};
  std::replace(name.begin(), name.end(), '\\', '/');  // designers write Windows paths
  const std::string what = "Picture " + picture.name + ": file link '" + name + "' ";
  auto cached = files_.find(name);
  if (cached != files_.end()) return cached->second;
  PictureFile file = source_ ? source_->linkedFile(name) : PictureFile{std::nullopt, "was not found in the image folders"};
  if (!file.bytes) {
    log_.addOnce(what + file.problem);
    return {};
  }
  LoadedImage image = loaded(findImage(*file.bytes));
  if (!image.data) log_.addOnce(what + "is not an image that can be drawn");
  return files_.emplace(std::move(name), std::move(image)).first->second;
}

}  // namespace ostrel::engine
