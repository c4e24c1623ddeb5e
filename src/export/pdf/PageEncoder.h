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

// A text of the page drawn once it is filled (at the report's end), between the content
// before it and `after`: its fill, glyphs and link; its frame is the page's, merged with its
// neighbours' as usual.
struct LateSlot {
  std::size_t item = 0;              // its item on the page
  ContentStream::State state;        // what the content before it left set
  engine::Border frame;              // as drawn with the page
  std::string after;                 // deflated content after it, up to the next slot
};

struct EncodedPage {
  double width = 0, height = 0;     // in pixels
  std::string content;              // deflated content stream (up to the first late slot)
  std::vector<LateSlot> late;
  std::vector<FaceGlyphs> fonts;    // /F0, /F1 ... with the glyphs used
  std::vector<const engine::ImageData*> images;  // /I0, /I1 ...
  std::vector<std::uint8_t> fillAlphas, strokeAlphas;  // /Af<a>, /As<a>
  std::vector<PageLink> links;
};

// The late texts of one page, once filled: one deflated stream per slot (leaving the graphics
// state as it found it), with fonts of their own (/L0, /L1 ...).
struct LateContent {
  std::vector<std::string> contents;
  std::vector<FaceGlyphs> fonts;
  std::vector<std::uint8_t> fillAlphas, strokeAlphas;
  std::vector<PageLink> links;
};

struct EncoderOptions {
  bool opaque = false;  // colours with alpha laid onto white instead of translucent (PDF/A)
  int deflateLevel = 1;
};

class PageEncoder {
 public:
  PageEncoder(ImageSet& images, const EncoderOptions& options);
  // With `lateTexts`, texts still waiting to be filled (PreparedText::pending) get a late slot
  // instead of their fill, glyphs and link.
  EncodedPage encode(const engine::PreparedPage& page, bool lateTexts = false);
  // The page's late texts as filled, `filled[i]` for `page.late[i]`.
  LateContent encodeLate(const EncodedPage& page, const std::vector<const engine::PreparedText*>& filled);

 private:
  struct Context;
  const engine::PreparedText& asDrawn(const engine::PreparedText& text, engine::PreparedText& copy) const;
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
  char fontPrefix_ = 'F';  // of the fonts the content names
};

}  // namespace ostrel::exports::pdf
