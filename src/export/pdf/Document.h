// A whole PDF document of prepared pages: pages encoded in parallel and written in order, then
// the fonts with the glyphs every page used, the page tree, the document information and, for
// PDF/A-2b, its metadata and output intent.
#pragma once

#include "engine/PreparedPages.h"
#include "export/pdf/Deflate.h"
#include "export/pdf/ObjectWriter.h"
#include "export/pdf/PageEncoder.h"
#include "export/pdf/PdfFonts.h"
#include "export/pdf/PdfImages.h"

#include <ostream>
#include <string>
#include <vector>

namespace ostrel::exports::pdf {

struct DocumentOptions {
  std::string title;
  bool pdfa = false;
  int deflateLevel = 0;  // 0: the default level
};

void writeDocument(const engine::PreparedReport& report, std::ostream& out, const DocumentOptions& options);

// The document's parts in the order they are written: the pages as they come, encoded by
// encoders made with images() and encoderOptions() (on any thread), then the rest. Used on
// one thread; writeDocument and the streamed export both write through it.
class DocumentWriter {
 public:
  DocumentWriter(std::ostream& out, const DocumentOptions& options);

  ImageSet& images() { return images_; }
  const EncoderOptions& encoderOptions() const { return encoderOptions_; }
  // The next page's object, its content and what it refers to.
  void page(EncodedPage&& page);
  // Fonts, page tree, information and catalog: the document ends. A document without pages
  // gets an empty A4 sheet. `reportTitle` is the title unless the options name one.
  void finish(const std::string& reportTitle);

 private:
  DocumentOptions options_;
  ObjectWriter writer_;
  int catalog_, pageTree_;
  Deflater deflater_;
  ImageSet images_;
  FontSet fonts_;
  EncoderOptions encoderOptions_;
  std::vector<int> pageObjects_;
};

}  // namespace ostrel::exports::pdf
