// Pictures as image XObjects, each payload once per document. Baseline and progressive JPEGs
// go in as they are (DCTDecode); every other format is decoded by the export's image readers
// and deflated, its alpha channel as a soft mask, or laid onto white where transparency is not
// allowed (PDF/A).
#pragma once

#include "engine/PreparedPages.h"
#include "export/pdf/ObjectWriter.h"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace ostrel::exports::pdf {

class Deflater;

// An image made ready for the document: its dictionary entries and data, and its mask.
struct ImageObject {
  std::string entries, data;
  std::string maskEntries, maskData;  // empty: opaque
};

class ImageSet {
 public:
  ImageSet(bool flattenAlpha, bool interpolate) : flatten_(flattenAlpha), interpolate_(interpolate) {}

  // Safe on any thread; decodes each payload once. Null when the image cannot be read.
  std::shared_ptr<const ImageObject> prepare(const engine::ImageData& image, Deflater& deflater);
  // The object number of a prepared image, written on first use (on the writing thread).
  int reference(const engine::ImageData& image, ObjectWriter& writer);

 private:
  bool flatten_, interpolate_;
  std::mutex mutex_;  // guards prepared_
  std::unordered_map<const engine::ImageData*, std::shared_ptr<const ImageObject>> prepared_;
  std::unordered_map<const engine::ImageData*, int> written_;  // writing thread only
};

}  // namespace ostrel::exports::pdf
