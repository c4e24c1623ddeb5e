#include "engine/PictureLoader.h"

#include "engine/PictureData.h"

#include <algorithm>

namespace ostrel::engine {

namespace {

bool isRaster(ImageFormat format) {
  return format == ImageFormat::Png || format == ImageFormat::Jpeg || format == ImageFormat::Bmp ||
         format == ImageFormat::Gif;
}

}  // namespace

// The image's size is read from its header before anything is kept: a raster image whose header
// cannot be read, or claims more pixels than a picture may have, is not drawn, with one line.
LoadedImage PictureLoader::load(const Object& picture, const EmbeddedImage& image) {
  LoadedImage l;
  if (image.format == ImageFormat::None || image.format == ImageFormat::Unknown) return l;
  l.size = imagePixelSize(image.format, image.bytes);
  const std::string what = "Picture " + picture.name + ": the " + std::string(imageFormatName(image.format)) + " image ";
  if (isRaster(image.format) && !l.size) {
    log_.addOnce(what + "is damaged (its size cannot be read); not drawn");
    return {};
  }
  if (l.size && !withinPixelBudget(*l.size)) {
    log_.addOnce(what + "claims " + std::to_string(l.size->width) + " x " + std::to_string(l.size->height) +
                 " pixels, more than the " + std::to_string(kMaxImagePixels / 1'000'000) +
                 " megapixels a picture may have; not drawn");
    return {};
  }
  l.data = std::make_shared<const ImageData>(ImageData{image.format, image.bytes});
  return l;
}

LoadedImage PictureLoader::embedded(const Object& picture, const PictureView& view) {
  auto it = embedded_.find(&picture);
  if (it == embedded_.end()) {
    it = embedded_.emplace(&picture, load(picture, view.image)).first;
    if (view.image.format == ImageFormat::None || view.image.format == ImageFormat::Unknown)
      log_.addOnce("Picture " + picture.name + ": the embedded image is in a format that is not drawn");
  }
  return it->second;
}

LoadedImage PictureLoader::fromField(const Object& picture, const PictureView& view, const std::string& text) {
  const FieldPicture found = pictureFromField(text);
  if (found.image.format != ImageFormat::None && found.image.format != ImageFormat::Unknown)
    return load(picture, found.image);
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
  const EmbeddedImage found = findImage(*file.bytes);
  LoadedImage image = load(picture, found);
  if (found.format == ImageFormat::None || found.format == ImageFormat::Unknown)
    log_.addOnce(what + "is not an image that can be drawn");
  return files_.emplace(std::move(name), std::move(image)).first->second;
}

}  // namespace ostrel::engine
