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

#include <cstddef>
#include <functional>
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
  // The next page's object, its content and what it refers to. A page with late slots has its
  // content written now, and its object once its late texts are (finishLate).
  void page(EncodedPage&& page);
  // The filled text of late slot `slot` (0-based, in the page's order) of page `page`, which
  // was item `item` there.
  using FilledText = std::function<const engine::PreparedText&(std::size_t page, std::size_t slot, std::size_t item)>;
  // Draws the late texts of the pages that wait for them and writes those pages' objects.
  void finishLate(const FilledText& filled);
  // Fonts, page tree, information and catalog: the document ends. A document without pages
  // gets an empty A4 sheet. `reportTitle` is the title unless the options name one.
  void finish(const std::string& reportTitle);

 private:
  struct LatePage {
    std::size_t index;     // 0-based
    int object;            // reserved
    std::vector<int> parts;  // content before each slot and after the last (0: empty)
    EncodedPage page;      // its contents gone
  };
  // The page's object, drawing `contents` in order, with the late texts' resources if any.
  void writePage(int object, const EncodedPage& page, const std::vector<int>& contents, const LateContent* late);

  DocumentOptions options_;
  ObjectWriter writer_;
  int catalog_, pageTree_;
  Deflater deflater_;
  ImageSet images_;
  FontSet fonts_;
  EncoderOptions encoderOptions_;
  std::vector<int> pageObjects_;
  std::vector<LatePage> latePages_;
};

}  // namespace ostrel::exports::pdf
