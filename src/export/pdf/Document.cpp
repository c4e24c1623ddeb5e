#include "export/pdf/Document.h"

#include "export/PagePipeline.h"
#include "export/pdf/Deflate.h"
#include "export/pdf/DocumentInfo.h"
#include "export/pdf/ObjectWriter.h"
#include "export/pdf/PageEncoder.h"
#include "export/pdf/PdfSyntax.h"

#include <chrono>

namespace ostrel::exports::pdf {

using namespace engine;

namespace {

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

}  // namespace

void writeDocument(const PreparedReport& report, std::ostream& out, const DocumentOptions& options) {
  ObjectWriter writer(out);
  const int catalog = writer.reserve(), pageTree = writer.reserve();
  const int level = options.deflateLevel > 0 ? options.deflateLevel : defaultDeflateLevel();
  Deflater deflater(level);
  ImageSet images(options.pdfa, !options.pdfa);
  FontSet fonts;
  std::vector<int> pageObjects;

  auto writePage = [&](EncodedPage&& page) {
    const int contents = writer.addStream("/Filter/FlateDecode", page.content);
    std::string d = "<</Type/Page/Parent ";
    appendReference(d, pageTree);
    d += "/MediaBox[0 0 ";
    appendNumber(d, page.width * kPointsPerPixel);
    d += ' ';
    appendNumber(d, page.height * kPointsPerPixel);
    d += "]/Contents ";
    appendReference(d, contents);
    d += "/Resources<<";
    if (!page.fonts.empty()) {
      d += "/Font<<";
      for (std::size_t i = 0; i < page.fonts.size(); ++i) {
        d += "/F";
        appendInteger(d, static_cast<long long>(i));
        d += ' ';
        appendReference(d, fonts.reference(page.fonts[i].face, writer));
        fonts.use(page.fonts[i]);
      }
      d += ">>";
    }
    if (!page.images.empty()) {
      d += "/XObject<<";
      for (std::size_t i = 0; i < page.images.size(); ++i) {
        d += "/I";
        appendInteger(d, static_cast<long long>(i));
        d += ' ';
        appendReference(d, images.reference(*page.images[i], writer));
      }
      d += ">>";
    }
    if (!page.fillAlphas.empty() || !page.strokeAlphas.empty()) {
      d += "/ExtGState<<";
      for (std::uint8_t a : page.fillAlphas) {
        d += "/Af";
        appendInteger(d, a);
        d += "<</ca ";
        appendComponent(d, a);
        d += ">>";
      }
      for (std::uint8_t a : page.strokeAlphas) {
        d += "/As";
        appendInteger(d, a);
        d += "<</CA ";
        appendComponent(d, a);
        d += ">>";
      }
      d += ">>";
    }
    d += ">>";
    if (!page.links.empty()) {
      d += "/Annots[";
      const double height = page.height * kPointsPerPixel;
      for (const PageLink& link : page.links) {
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
    pageObjects.push_back(writer.add(d));
  };

  EncoderOptions encoderOptions;
  encoderOptions.opaque = options.pdfa;
  encoderOptions.deflateLevel = level;
  if (report.pages.empty()) {
    // A document has at least one page: an empty A4 sheet, as the paper of an empty report.
    std::vector<PreparedPage> blank(1);
    blank[0].width = 793.7, blank[0].height = 1122.5;
    PageEncoder encoder(images, encoderOptions);
    writePage(encoder.encode(blank[0]));
  } else {
    encodeInOrder<EncodedPage>(
        report.pages.size(), 0,
        [&] {
          return [&report, encoder = std::make_unique<PageEncoder>(images, encoderOptions)](std::size_t i) {
            return encoder->encode(report.pages[i]);
          };
        },
        [&](std::size_t, EncodedPage&& page) { writePage(std::move(page)); });
  }
  fonts.write(writer, deflater);

  std::string tree = "<</Type/Pages/Count ";
  appendInteger(tree, static_cast<long long>(pageObjects.size()));
  tree += "/Kids[";
  for (std::size_t i = 0; i < pageObjects.size(); ++i) {
    if (i) tree += ' ';
    appendReference(tree, pageObjects[i]);
  }
  tree += "]>>";
  writer.write(pageTree, tree);

  DocumentInfo info{options.title.empty() ? report.title : options.title, std::chrono::system_clock::now()};
  const int infoObject = writeInfo(writer, info);
  std::string root = "<</Type/Catalog/Pages ";
  appendReference(root, pageTree);
  if (options.pdfa) root += writePdfAEntries(writer, info, deflater);
  root += ">>";
  writer.write(catalog, root);
  writer.finish(catalog, infoObject, fileId(info, pageObjects.size()));
}

}  // namespace ostrel::exports::pdf
