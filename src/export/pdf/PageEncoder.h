// One prepared page as PDF content: everything CairoPainter draws, in the same order and
// looking the same, with frames merged into long lines and text as glyphs of embedded fonts.
// Pages are independent: each encoding thread has its own encoder.
#pragma once

#include "engine/PreparedPages.h"
#include "engine/TextShaper.h"
#include "export/pdf/ContentStream.h"
#include "export/pdf/Deflate.h"
#include "export/pdf/PdfFonts.h"
#include "export/pdf/PageGlyphs.h"
#include "export/pdf/PdfImages.h"
#include "export/pdf/ShownLines.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ostrel::exports::pdf {

struct PageLink {
  engine::Rect rect;  // in pixels
  std::string url;
};

struct EncodedPage {
  double width = 0, height = 0;     // in pixels
  std::string content;              // deflated content stream
  std::vector<FaceGlyphs> fonts;    // /F0, /F1 ... with the glyphs used
  std::vector<const engine::ImageData*> images;  // /I0, /I1 ...
  std::vector<std::uint8_t> fillAlphas, strokeAlphas;  // /Af<a>, /As<a>
  std::vector<PageLink> links;
};

struct EncoderOptions {
  bool opaque = false;  // colours with alpha laid onto white instead of translucent (PDF/A)
  int deflateLevel = 1;
};

class PageEncoder {
 public:
  PageEncoder(ImageSet& images, const EncoderOptions& options);
  EncodedPage encode(const engine::PreparedPage& page);

 private:
  struct Context;
  void text(Context& c, const engine::PreparedText& item);
  void shape(Context& c, const engine::PreparedShape& item);
  void image(Context& c, const engine::PreparedImage& item);
  void line(Context& c, const engine::PreparedLine& item);
  void fillRect(Context& c, const engine::Rect& r, const engine::Color& color);

  ImageSet& images_;
  EncoderOptions options_;
  engine::PooledShaper shaper_;
  GlyphWidths widths_;
  Deflater deflater_;
  PageGlyphs glyphs_;
  ShownLines lines_;
  ContentStream content_;  // of the page being encoded
};

}  // namespace ostrel::exports::pdf
