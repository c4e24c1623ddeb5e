/*
 * Writes a whole PDF through DocumentWriter. Pages arrive one at a time, and each page's content
 * streams go out at once. A page's own object is written right away, or it is held until
 * finishLate fills the page's late slots. The catalog and page tree are reserved first, so every
 * page can refer to its parent before the tree exists. finish then writes the fonts, the page
 * tree, the information, the catalog and the cross-reference table, in that order. writeDocument
 * drives this with encodeInOrder: each call of its factory builds a PageEncoder of its own, and
 * the sink passes each encoded page to page().
 */
#include "export/pdf/Document.h"

#include "export/PagePipeline.h"
#include "export/pdf/Deflate.h"
#include "export/pdf/DocumentInfo.h"
#include "export/pdf/ObjectWriter.h"
#include "export/pdf/PageEncoder.h"
#include "export/pdf/PdfSyntax.h"

#include <chrono>
#include <set>
#include <stdexcept>

namespace ostrel::exports::pdf {

using namespace engine;

namespace {

// Builds two 64-bit xor-multiply hashes with different seeds over the title bytes, the creation
// time's tick count and the page count. Each hash adds eight bytes, lowest byte first, so the id
// is 16 bytes. The time comes from now() in finish, so two exports of one report get different ids
// unless they fall on the same clock tick.
std::string fileId(const DocumentInfo& info, std::size_t pages) {
  std::string id;
  for (std::uint64_t seed : {1469598103934665603ull, 0x9E3779B97F4A7C15ull}) {
    std::uint64_t hash = seed;
    auto mix = [&](std::uint64_t v) { hash = (hash ^ v) * 1099511628211ull; };
    for (char c : info.title) mix(static_cast<unsigned char>(c));
    mix(static_cast<std::uint64_t>(info.created.time_since_epoch().count()));
    mix(pages);
    for (int i = 0; i < 8; ++i) id += static_cast<char>(hash >> (8 * i));
  }
  return id;
}

// A URI action holds ASCII: bytes outside it (UTF-8 of a path, blanks) are percent-encoded,
// the URL's own escapes and reserved characters stay.
std::string asciiUri(std::string_view url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : url) {
    // Only 0x21 to 0x7E stay as they are, so an existing "%41" survives. Space, control bytes, DEL
    // and every byte of 0x80 or more become %XX in upper-case hex. For example, "a b" becomes
    // "a%20b" and the UTF-8 bytes C3 A9 become "%C3%A9".
    if (c > 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

void appendReference(std::string& out, int object) {
  appendInteger(out, object);
  out += " 0 R";
}

// A level of zero or below falls back to defaultDeflateLevel(), which returns 1.
int deflateLevel(const DocumentOptions& options) {
  return options.deflateLevel > 0 ? options.deflateLevel : defaultDeflateLevel();
}

}  // namespace

// Members start in declaration order, and writer_ comes before catalog_ and pageTree_. On a fresh
// writer the catalog therefore gets object 1 and the page tree object 2.
DocumentWriter::DocumentWriter(std::ostream& out, const DocumentOptions& options)
    : options_(options),
      writer_(out),
      catalog_(writer_.reserve()),
      pageTree_(writer_.reserve()),
      deflater_(deflateLevel(options)),
      images_(options.pdfa, !options.pdfa) {
  encoderOptions_.opaque = options.pdfa;
  encoderOptions_.deflateLevel = deflateLevel(options);
}

void DocumentWriter::page(EncodedPage&& page) {
  // Without late slots, the content stream is written before the page object is reserved, so the
  // page's content stream gets the lower object number.
  if (page.late.empty()) {
    const int contents = writer_.addStream("/Filter/FlateDecode", page.content);
    const int object = writer_.reserve();
    writePage(object, page, {contents}, nullptr);
    pageObjects_.push_back(object);
    return;
  }
  // The content around the late texts goes out now; the page's object waits for them.
  LatePage held{pageObjects_.size(), writer_.reserve(), {}, {}};
  const auto part = [&](std::string& content) {
    // parts gets one entry for the content before the first slot and one per slot's `after`. An
    // empty piece is kept as 0 so the entries stay aligned with the slots. Each piece is emptied
    // once written, so a waiting page holds no content text.
    held.parts.push_back(content.empty() ? 0 : writer_.addStream("/Filter/FlateDecode", content));
    content = std::string();
  };
  part(page.content);
  for (LateSlot& slot : page.late) part(slot.after);
  held.page = std::move(page);
  pageObjects_.push_back(held.object);
  latePages_.push_back(std::move(held));
}

void DocumentWriter::finishLate(const FilledText& filled) {
  if (latePages_.empty()) return;
  PageEncoder encoder(images_, encoderOptions_);
  std::vector<const PreparedText*> texts;
  for (LatePage& held : latePages_) {
    texts.clear();
    for (std::size_t k = 0; k < held.page.late.size(); ++k) texts.push_back(&filled(held.index, k, held.page.late[k].item));
    const LateContent late = encoder.encodeLate(held.page, texts);
    std::vector<int> contents;
    // Interleaves the held pieces with the late texts. With parts {A, B, C} and late contents {X,
    // Y}, the page draws A X B Y C; if B is 0, it draws A X Y C.
    for (std::size_t k = 0; k < held.parts.size(); ++k) {
      if (held.parts[k]) contents.push_back(held.parts[k]);
      if (k < late.contents.size()) contents.push_back(writer_.addStream("/Filter/FlateDecode", late.contents[k]));
    }
    writePage(held.object, held.page, contents, &late);
  }
  // Emptying the list is what lets finish pass its check for waiting pages.
  latePages_.clear();
}

void DocumentWriter::writePage(int object, const EncodedPage& page, const std::vector<int>& contents,
                               const LateContent* late) {
  std::string d = "<</Type/Page/Parent ";
  appendReference(d, pageTree_);
  d += "/MediaBox[0 0 ";
  appendNumber(d, page.width * kPointsPerPixel);
  d += ' ';
  appendNumber(d, page.height * kPointsPerPixel);
  d += "]/Contents";
  // A single stream is written as a bare reference; more than one becomes an array, in drawing
  // order.
  if (contents.size() == 1) {
    d += ' ';
    appendReference(d, contents[0]);
  } else {
    d += '[';
    for (std::size_t i = 0; i < contents.size(); ++i) {
      if (i) d += ' ';
      appendReference(d, contents[i]);
    }
    d += ']';
  }
  d += "/Resources<<";
  // Page fonts are named /F<i> and late-text fonts /L<i>, each numbered within its own list, so
  // the two never clash. use() gathers the glyphs that fonts_.write later embeds.
  const auto fonts = [&](const std::vector<FaceGlyphs>& list, const char* prefix) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      d += prefix;
      appendInteger(d, static_cast<long long>(i));
      d += ' ';
      appendReference(d, fonts_.reference(list[i].face, writer_));
      fonts_.use(list[i]);
    }
  };
  if (!page.fonts.empty() || (late && !late->fonts.empty())) {
    d += "/Font<<";
    fonts(page.fonts, "/F");
    if (late) fonts(late->fonts, "/L");
    d += ">>";
  }
  if (!page.images.empty()) {
    d += "/XObject<<";
    for (std::size_t i = 0; i < page.images.size(); ++i) {
      d += "/I";
      appendInteger(d, static_cast<long long>(i));
      d += ' ';
      appendReference(d, images_.reference(*page.images[i], writer_));
    }
    d += ">>";
  }
  // Merging into sets gives one /Af<a> or /As<a> entry per opacity, even when both the page and
  // its late texts use it.
  std::set<std::uint8_t> fillAlphas(page.fillAlphas.begin(), page.fillAlphas.end());
  std::set<std::uint8_t> strokeAlphas(page.strokeAlphas.begin(), page.strokeAlphas.end());
  if (late) {
    fillAlphas.insert(late->fillAlphas.begin(), late->fillAlphas.end());
    strokeAlphas.insert(late->strokeAlphas.begin(), late->strokeAlphas.end());
  }
  if (!fillAlphas.empty() || !strokeAlphas.empty()) {
    d += "/ExtGState<<";
    for (std::uint8_t a : fillAlphas) {
      d += "/Af";
      appendInteger(d, a);
      d += "<</ca ";
      appendComponent(d, a);
      d += ">>";
    }
    for (std::uint8_t a : strokeAlphas) {
      d += "/As";
      appendInteger(d, a);
      d += "<</CA ";
      appendComponent(d, a);
      d += ">>";
    }
    d += ">>";
  }
  d += ">>";
  std::vector<const PageLink*> links;
  for (const PageLink& link : page.links) links.push_back(&link);
  if (late)
    for (const PageLink& link : late->links) links.push_back(&link);
  if (!links.empty()) {
    d += "/Annots[";
    // Link rectangles are in pixels from the top-left, but PDF counts from the bottom-left. For a
    // link with y 100 and h 20, the lower edge is height − 120·kPointsPerPixel and the upper edge
    // is height − 100·kPointsPerPixel.
    const double height = page.height * kPointsPerPixel;
    for (const PageLink* at : links) {
      const PageLink& link = *at;
      // /F 4 marks the annotation printable, and /Border[0 0 0] draws no box around it.
      d += "<</Type/Annot/Subtype/Link/F 4/Border[0 0 0]/Rect[";
      appendNumber(d, link.rect.x * kPointsPerPixel);
      d += ' ';
      appendNumber(d, height - (link.rect.y + link.rect.h) * kPointsPerPixel);
      d += ' ';
      appendNumber(d, (link.rect.x + link.rect.w) * kPointsPerPixel);
      d += ' ';
      appendNumber(d, height - link.rect.y * kPointsPerPixel);
      d += "]/A<</S/URI/URI";
      appendLiteral(d, asciiUri(link.url));
      d += ">>>>";
    }
    d += ']';
  }
  d += ">>";
  writer_.write(object, d);
}

void DocumentWriter::finish(const std::string& reportTitle) {
  if (pageObjects_.empty()) {
    // A document has at least one page: an empty A4 sheet, as the paper of an empty report.
    PreparedPage blank;
    blank.width = 793.7, blank.height = 1122.5;
    PageEncoder encoder(images_, encoderOptions_);
    page(encoder.encode(blank));
  }
  // Throws when late pages are still held, meaning finishLate was not called after they arrived.
  if (!latePages_.empty()) throw std::logic_error("PDF pages wait for their late texts");
  // Fonts go out only after every page, so they carry the glyphs that all pages used.
  fonts_.write(writer_, deflater_);

  std::string tree = "<</Type/Pages/Count ";
  appendInteger(tree, static_cast<long long>(pageObjects_.size()));
  tree += "/Kids[";
  for (std::size_t i = 0; i < pageObjects_.size(); ++i) {
    if (i) tree += ' ';
    appendReference(tree, pageObjects_[i]);
  }
  tree += "]>>";
  writer_.write(pageTree_, tree);

  // The creation time is taken once here and shared by the information dictionary, the PDF/A
  // metadata and the file id.
  DocumentInfo info{options_.title.empty() ? reportTitle : options_.title, std::chrono::system_clock::now()};
  const int infoObject = writeInfo(writer_, info);
  std::string root = "<</Type/Catalog/Pages ";
  appendReference(root, pageTree_);
  if (options_.pdfa) root += writePdfAEntries(writer_, info, deflater_);
  root += ">>";
  writer_.write(catalog_, root);
  writer_.finish(catalog_, infoObject, fileId(info, pageObjects_.size()));
}

void writeDocument(const PreparedReport& report, std::ostream& out, const DocumentOptions& options) {
  DocumentWriter document(out, options);
  encodeInOrder<EncodedPage>(
      report.pages.size(), 0,
      [&] {
        return [&report, encoder = std::make_unique<PageEncoder>(document.images(), document.encoderOptions())](
                   std::size_t i) { return encoder->encode(report.pages[i]); };
      },
      [&](std::size_t, EncodedPage&& page) { document.page(std::move(page)); });
  document.finish(report.title);
}

}  // namespace ostrel::exports::pdf
