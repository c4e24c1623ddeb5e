// The PDF writer read back by independent tools: qpdf checks the structure of every fixture's
// PDF, poppler draws its pages for comparison with Cairo's page images, pdftotext and pdffonts
// read its texts and fonts, and a PDF/A document carries its metadata and output intent.
#include "ExportFixture.h"
#include "export/CairoDraw.h"
#include "export/Formats.h"
#include "export/ImageEncoders.h"
#include "export/PdfExporter.h"
#include "export/pdf/ContentStream.h"
#include "export/pdf/FrameRuns.h"
#include "support/DataFolder.h"
#include "support/RequireTool.h"

#include <gtest/gtest.h>

#include <array>
#include <regex>
#include <set>
#include <sstream>

namespace ostrel::exports {
namespace {

using namespace engine;
namespace fs = std::filesystem;
using ostrel::test::runCommand;

void writePdf(const PreparedReport& report, const fs::path& file, const PdfOptions& options = {}) {
  std::ofstream out(file, std::ios::binary);
  exportPdf(report, out, options);
}

// A fixture built with made-up rows for every data source and field its expressions name:
// numbers for amounts and counts, dates for dates, Cyrillic and Latin texts otherwise, in
// groups of four rows so that group bands break.
struct FixtureBuild {
  Report report;
  std::vector<std::unique_ptr<MemTable>> tables;

  explicit FixtureBuild(const fs::path& file) {
    std::string text = test::readFile(file);
    for (const auto& [entity, plain] : {std::pair{"&#34;", "\""}, {"&quot;", "\""}, {"&#60;", "<"}, {"&lt;", "<"}, {"&#62;", ">"}, {"&gt;", ">"}})
      for (std::size_t at; (at = text.find(entity)) != std::string::npos;) text.replace(at, std::string(entity).size(), plain);
    std::map<std::string, std::set<std::string>> fields;
    const std::regex source("DataSetName=\"(\\w+)\""), field("(\\w+)\\.\"(\\w+)\""), dataField("DataField=\"(\\w+)\"");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), source); it != std::sregex_iterator(); ++it) fields[(*it)[1]];
    for (auto it = std::sregex_iterator(text.begin(), text.end(), field); it != std::sregex_iterator(); ++it)
      fields[(*it)[1]].insert((*it)[2]);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), dataField); it != std::sregex_iterator(); ++it)
      for (auto& [name, set] : fields) set.insert((*it)[1]);
    for (const auto& [name, names] : fields) {
      auto table = std::make_unique<MemTable>();
      std::vector<FieldType> types;
      for (const auto& f : names) {
        const bool number = std::regex_search(f, std::regex("AMOUNT|SUM|QTY|PRICE|TOTAL|VALUE|COUNT|PAID|^ID$|^N$|NUM"));
        const bool date = std::regex_search(f, std::regex("DATE|ORDERED"));
        types.push_back(number ? FieldType::Number : date ? FieldType::DateTime : FieldType::Text);
        table->addField(f, types.back(), 60);
      }
      table->open();
      for (int row = 0; row < 40; ++row) {
        table->append();
        for (std::size_t i = 0; i < types.size(); ++i) {
          if (types[i] == FieldType::Number) table->setNumber(static_cast<int>(i), row * 12.5 + 1);
          else if (types[i] == FieldType::DateTime) table->setDateTime(static_cast<int>(i), encodeDateTime({2026, 1 + row % 12, 1 + row % 28, 0, 0, 0, 0}).value());
          else table->setText(static_cast<int>(i), (row / 4 % 2 ? "Группа " : "Group ") + std::to_string(row / 4) + " fi");
        }
        table->post();
      }
      report.addDataSource(name, table.get());
      tables.push_back(std::move(table));
    }
    std::ifstream in(file, std::ios::binary);
    report.LoadFromStream(in);
  }
};

// A grey page image: one byte a pixel, rows top to bottom.
struct GreyImage {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
};

GreyImage readPgm(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string magic;
  int max = 0;
  GreyImage image;
  in >> magic >> image.width >> image.height >> max;
  in.get();
  image.pixels.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
  in.read(reinterpret_cast<char*>(image.pixels.data()), static_cast<std::streamsize>(image.pixels.size()));
  if (magic != "P5" || max != 255 || !in) return {};
  return image;
}

// The page as Cairo's page images draw it, in grey with poppler's weights.
GreyImage cairoPage(const PreparedPage& page, double scale) {
  const int width = static_cast<int>(std::ceil(page.width * scale - 1e-6)), height = static_cast<int>(std::ceil(page.height * scale - 1e-6));
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
  {
    CairoPainter painter(surface.get());
    cairo_set_source_rgb(painter.context(), 1, 1, 1);
    cairo_paint(painter.context());
    painter.drawPage(page, scale);
  }
  cairo_surface_flush(surface.get());
  GreyImage image{width, height, {}};
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < width; ++x) {
      const std::uint32_t p = row[x];
      image.pixels.push_back(static_cast<std::uint8_t>((((p >> 16) & 255) * 77 + ((p >> 8) & 255) * 151 + (p & 255) * 28) >> 8));
    }
  }
  return image;
}

// Mean absolute difference (0..1) of two images averaged over blocks of `block` x `block`
// pixels: drawn at four times the resolution and compared in blocks of four, the two
// renderers' different anti-aliasing of hairlines and glyph edges averages out, while a
// missing, moved or wrongly coloured object still shows.
double blockDifference(const GreyImage& a, const GreyImage& b, int block) {
  const int width = std::min(a.width, b.width), height = std::min(a.height, b.height);
  double sum = 0;
  long blocks = 0;
  for (int y = 0; y + block <= height; y += block)
    for (int x = 0; x + block <= width; x += block) {
      long sa = 0, sb = 0;
      for (int j = 0; j < block; ++j)
        for (int i = 0; i < block; ++i) {
          sa += a.pixels[static_cast<std::size_t>((y + j) * a.width + x + i)];
          sb += b.pixels[static_cast<std::size_t>((y + j) * b.width + x + i)];
        }
      sum += std::abs(sa - sb) / 255.0 / (block * block);
      ++blocks;
    }
  return blocks ? sum / static_cast<double>(blocks) : 1;
}

TEST(PdfWriter, EveryFixtureIsValidAndLooksLikeCairosPageImages) {
  OSTREL_REQUIRE_TOOL("qpdf");
  OSTREL_REQUIRE_TOOL("pdftoppm");
  ostrel::test::DataFolder folder("ostrel-pdf");
  // Per page, after averaging blocks of 4 x 4 pixels at 384 dpi, as a share of what the page
  // holds (its difference from a blank page): the fixtures differ by at most 0.17 of their ink
  // between the two renderers (the peers' dense table page by 0.06); a text layer missing or
  // moved differs by most of it. The floor covers pages with next to nothing on them.
  constexpr double kShare = 0.3, kFloor = 0.0002;
  constexpr double kScale = 4;
  int built = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(OSTREL_FIXTURES) / "templates")) {
    const std::string name = entry.path().stem().string();
    SCOPED_TRACE(name);
    std::unique_ptr<FixtureBuild> fixture;
    try {
      fixture = std::make_unique<FixtureBuild>(entry.path());
    } catch (const std::exception&) {
      continue;  // the fixtures of broken templates
    }
    if (!fixture->report.PrepareReport()) continue;
    ++built;
    const PreparedReport& report = fixture->report.prepared();
    const fs::path pdf = folder.path() / (name + ".pdf");
    writePdf(report, pdf);
    const std::string check = runCommand("qpdf --check " + test::quoted(pdf) + " 2>&1");
    EXPECT_NE(check.find("No syntax or stream encoding errors"), std::string::npos) << check;
    EXPECT_EQ(check.find("WARNING"), std::string::npos) << check;

    const std::size_t pages = std::min<std::size_t>(report.pages.size(), 3);
    runCommand("pdftoppm -gray -r 384 -l " + std::to_string(pages) + " " + test::quoted(pdf) + " " + test::quoted(folder.path() / name));
    for (std::size_t p = 0; p < pages; ++p) {
      const std::string number = std::to_string(p + 1);
      fs::path image = folder.path() / (name + "-" + number + ".pgm");
      if (!fs::exists(image)) image = folder.path() / (name + "-" + std::string(2 - std::min<std::size_t>(2, number.size()), '0') + number + ".pgm");
      if (!fs::exists(image) && report.pages.size() >= 10) image = folder.path() / (name + "-" + std::string(3 - number.size(), '0') + number + ".pgm");
      const GreyImage poppler = readPgm(image);
      ASSERT_GT(poppler.width, 0) << "page " << number << " was not drawn";
      const GreyImage cairo = cairoPage(report.pages[p], kScale);
      EXPECT_LE(std::abs(poppler.width - cairo.width), 1);
      EXPECT_LE(std::abs(poppler.height - cairo.height), 1);
      GreyImage blank = cairo;
      std::fill(blank.pixels.begin(), blank.pixels.end(), 255);
      const double ink = blockDifference(cairo, blank, 4);
      EXPECT_LT(blockDifference(poppler, cairo, 4), kShare * ink + kFloor) << "page " << number << ", ink " << ink;
    }
  }
  EXPECT_GE(built, 20) << "fixtures that could be built";
}

PreparedText textAt(double y, std::string s, FontSpec font = {}) {
  PreparedText t;
  t.rect = {40, y, 500, 20};
  t.restyle().font = std::move(font);
  t.lines.push_back(TextLine{std::move(s), 2, 1, 14, 17, 0});
  return t;
}

PreparedReport onePage(std::vector<PreparedItem> items) {
  PreparedReport r;
  r.title = "Проверка";
  r.pages.push_back(PreparedPage{793.7, 1122.5, std::move(items)});
  return r;
}

// Text as pdftotext reads it back, one text a line: ligatures, kerning pairs, fallback fonts,
// Cyrillic and symbols must come back exactly, through the subset fonts' ToUnicode maps.
TEST(PdfWriter, TextsReadBackExactlyFromEmbeddedSubsets) {
  OSTREL_REQUIRE_TOOL("pdftotext");
  OSTREL_REQUIRE_TOOL("pdffonts");
  ostrel::test::DataFolder folder("ostrel-pdf");
  const std::vector<std::string> lines = {
      "office fiddle affluent AVATAR Wave",         // ligature and kerning candidates
      "Съешь же ещё этих мягких французских булок",  // Cyrillic
      "Ёлка, йод; «кавычки» — тире № 5 € 1 234,56",
      "Mixed: Счёт 42 fi Ω ≤ ∑",                     // Greek and maths from fallback faces
  };
  FontSpec bold;
  bold.family = "Times New Roman";
  bold.bold = true;
  bold.underline = true;
  FontSpec mono;
  mono.family = "Courier New";
  mono.italic = true;
  mono.strikeout = true;
  std::vector<PreparedItem> items;
  for (std::size_t i = 0; i < lines.size(); ++i) items.push_back(textAt(40 + 30.0 * static_cast<double>(i), lines[i]));
  items.push_back(textAt(200, "Жирный подчёркнутый", bold));
  items.push_back(textAt(230, "Моноширинный зачёркнутый", mono));
  const fs::path pdf = folder.path() / "texts.pdf";
  writePdf(onePage(std::move(items)), pdf);

  std::istringstream text(runCommand("pdftotext -raw " + test::quoted(pdf) + " -"));
  std::vector<std::string> read;
  for (std::string line; std::getline(text, line);)
    if (!line.empty() && line != "\f") read.push_back(line);
  std::vector<std::string> expected = lines;
  expected.push_back("Жирный подчёркнутый");
  expected.push_back("Моноширинный зачёркнутый");
  EXPECT_EQ(read, expected);

  // Every font embedded as a subset ("ABCDEF+Name"), with a ToUnicode map.
  std::istringstream fonts(runCommand("pdffonts " + test::quoted(pdf)));
  std::string line;
  std::getline(fonts, line), std::getline(fonts, line);
  std::set<std::string> names;
  while (std::getline(fonts, line)) {
    SCOPED_TRACE(line);
    std::istringstream fields(line);
    std::string name, kind, type, encoding, embedded, subset, unicode;
    fields >> name >> kind >> type >> encoding >> embedded >> subset >> unicode;
    EXPECT_TRUE(std::regex_match(name, std::regex("[A-Z]{6}\\+[A-Za-z0-9-]+")));
    EXPECT_EQ(kind + " " + type, "CID TrueType");
    EXPECT_EQ(embedded + subset + unicode, "yesyesyes");
    names.insert(name.substr(7));
  }
  EXPECT_TRUE(names.count("LiberationSans")) << "Arial is drawn with its metric twin";
  EXPECT_TRUE(names.count("LiberationSerif-Bold"));
  EXPECT_TRUE(names.count("LiberationMono-Italic"));
}

// Pictures: a JPEG goes in as it is; a PNG with alpha gets a soft mask, laid onto white in
// PDF/A instead. Links of texts with a URL become link annotations.
TEST(PdfWriter, JpegPassedThroughAlphaMaskedLinksAnnotated) {
  OSTREL_REQUIRE_TOOL("pdfimages");
  OSTREL_REQUIRE_TOOL("qpdf");
  ostrel::test::DataFolder folder("ostrel-pdf");
  std::ostringstream jpeg;
  {
    auto encoder = makeImageEncoder(ImageType::Jpeg, jpeg, 96, 90);
    encoder->begin(4, 2);
    const std::uint8_t row[12] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
    for (int y = 0; y < 2; ++y) encoder->row(row);
    encoder->end();
    encoder->finish();
  }
  Surface translucent(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 3, 3));
  {
    cairo_t* cr = cairo_create(translucent.get());
    cairo_set_source_rgba(cr, 0, 0, 1, 0.5);
    cairo_paint(cr);
    cairo_destroy(cr);
  }
  std::string png;
  cairo_surface_write_to_png_stream(
      translucent.get(),
      [](void* closure, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  PreparedImage photo, overlay;
  photo.rect = photo.image = {40, 40, 80, 40};
  photo.data = std::make_shared<ImageData>(ImageData{ImageFormat::Jpeg, jpeg.str()});
  overlay.rect = overlay.image = {140, 40, 30, 30};
  overlay.data = std::make_shared<ImageData>(ImageData{ImageFormat::Png, png});
  PreparedText link = textAt(100, "Сайт");
  link.url = "https://example.org/отчёт?a=1&b=(2)";
  const PreparedReport report = onePage({photo, overlay, link});

  const fs::path plain = folder.path() / "plain.pdf", archive = folder.path() / "archive.pdf";
  writePdf(report, plain);
  PdfOptions pdfa;
  pdfa.pdfa = true;
  writePdf(report, archive, pdfa);
  // "page num type width height color comp bpc enc ..."
  auto images = [&](const fs::path& file) {
    std::istringstream list(runCommand("pdfimages -list " + test::quoted(file)));
    std::string line;
    std::getline(list, line), std::getline(list, line);
    std::vector<std::string> out;
    while (std::getline(list, line)) {
      std::istringstream f(line);
      std::string page, num, type, width, height, color, comp, bpc, enc;
      f >> page >> num >> type >> width >> height >> color >> comp >> bpc >> enc;
      out.push_back(type + " " + width + "x" + height + " " + color + " " + enc);
    }
    return out;
  };
  EXPECT_EQ(images(plain), (std::vector<std::string>{"image 4x2 rgb jpeg", "image 3x3 rgb image", "smask 3x3 gray image"}));
  EXPECT_EQ(images(archive), (std::vector<std::string>{"image 4x2 rgb jpeg", "image 3x3 rgb image"}));

  const std::string objects = runCommand("qpdf --qdf --object-streams=disable " + test::quoted(plain) + " -");
  EXPECT_NE(objects.find("/Subtype /Link"), std::string::npos);
  EXPECT_NE(objects.find("/URI (https://example.org/%D0%BE%D1%82%D1%87%D1%91%D1%82?a=1&b=\\(2\\))"), std::string::npos)
      << "ASCII: the path's UTF-8 percent-encoded, parentheses escaped";
}

// PDF/A-2b: XMP metadata naming the part and conformance, an sRGB output intent, every font
// embedded, the document information matching the metadata; also when asked for through the
// "pdfa" request parameter.
TEST(PdfWriter, PdfAHasMetadataOutputIntentAndEmbeddedFonts) {
  OSTREL_REQUIRE_TOOL("qpdf");
  OSTREL_REQUIRE_TOOL("pdffonts");
  OSTREL_REQUIRE_TOOL("pdfinfo");
  ostrel::test::DataFolder folder("ostrel-pdf");
  const PreparedReport& report = test::OrdersReport::get().prepared();
  const fs::path file = folder.path() / "archive.pdf", plain = folder.path() / "plain.pdf";
  ExportOptions options;
  options.parameters["pdfa"] = "1";
  options.title = "Архив <1>";
  {
    std::ofstream out(file, std::ios::binary);
    findFormat("pdf")->write(report, out, options);
  }
  writePdf(report, plain);
  const std::string check = runCommand("qpdf --check " + test::quoted(file) + " 2>&1");
  EXPECT_NE(check.find("No syntax or stream encoding errors"), std::string::npos) << check;
  const std::string metadata = runCommand("pdfinfo -meta " + test::quoted(file));
  EXPECT_NE(metadata.find("<pdfaid:part>2</pdfaid:part><pdfaid:conformance>B</pdfaid:conformance>"), std::string::npos) << metadata;
  EXPECT_NE(metadata.find("<rdf:li xml:lang=\"x-default\">Архив &lt;1&gt;</rdf:li>"), std::string::npos) << metadata;
  EXPECT_NE(metadata.find("<xmp:CreatorTool>Ostrel</xmp:CreatorTool>"), std::string::npos);
  EXPECT_EQ(runCommand("pdfinfo -meta " + test::quoted(plain)), "") << "plain PDFs carry no metadata stream";

  const std::string objects = runCommand("qpdf --qdf --object-streams=disable " + test::quoted(file) + " -");
  EXPECT_NE(objects.find("/OutputIntents"), std::string::npos);
  EXPECT_NE(objects.find("/S /GTS_PDFA1"), std::string::npos);
  EXPECT_NE(objects.find("/DestOutputProfile"), std::string::npos);
  EXPECT_EQ(objects.find("/SMask"), std::string::npos);
  EXPECT_EQ(objects.find("/Interpolate true"), std::string::npos);
  const std::string info = runCommand("pdfinfo " + test::quoted(file));
  EXPECT_NE(info.find("Title:           Архив <1>"), std::string::npos) << info;
  EXPECT_NE(info.find("Metadata Stream: yes"), std::string::npos) << info;

  std::istringstream fonts(runCommand("pdffonts " + test::quoted(file)));
  std::string line;
  std::getline(fonts, line), std::getline(fonts, line);
  int count = 0;
  while (std::getline(fonts, line)) {
    ++count;
    EXPECT_NE(line.find(" yes yes yes "), std::string::npos) << line;
  }
  EXPECT_GT(count, 0);
}

// Merged frames: a grid of cells framed on four sides is drawn as one line per grid line of
// each stroke; gaps, other colours and dashed lines stay apart.
TEST(PdfWriter, FramesOfNeighbouringCellsMergeIntoLongLines) {
  const Stroke thin{0.5, kBlack, LineStyle::Solid}, red{0.5, Color::rgb(255, 0, 0), LineStyle::Solid},
      dashed{0.5, kBlack, LineStyle::Dash};
  const struct {
    const char* name;
    std::vector<std::array<double, 4>> lines;
    std::vector<Stroke> strokes;
    int drawn;  // segments drawn ("m" operators)
  } cases[] = {
      {"touching", {{0, 10, 50, 10}, {50, 10, 100, 10}, {100, 10, 150, 10}}, {thin, thin, thin}, 1},
      {"overlapping, any order", {{40, 10, 100, 10}, {0, 10, 50, 10}}, {thin, thin}, 1},
      {"vertical", {{5, 0, 5, 20}, {5, 20, 5, 40}}, {thin, thin}, 1},
      {"two lines added in turns", {{0, 10, 50, 10}, {0, 20, 50, 20}, {50, 10, 100, 10}, {50, 20, 100, 20}}, {thin, thin, thin, thin}, 2},
      {"minus zero is zero", {{0, -0.0, 50, -0.0}, {50, 0, 100, 0}}, {thin, thin}, 1},
      {"a gap", {{0, 10, 50, 10}, {51, 10, 100, 10}}, {thin, thin}, 2},
      {"other lines", {{0, 10, 50, 10}, {50, 11, 100, 11}}, {thin, thin}, 2},
      {"other colours", {{0, 10, 50, 10}, {50, 10, 100, 10}}, {thin, red}, 2},
      {"dashes keep their starts", {{0, 10, 50, 10}, {50, 10, 100, 10}}, {dashed, dashed}, 2},
      {"no length, no width", {{0, 10, 0, 10}, {0, 10, 50, 10}}, {thin, Stroke{0, kBlack, LineStyle::Solid}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pdf::ContentStream content(100);
    pdf::FrameRuns runs;
    for (std::size_t i = 0; i < c.lines.size(); ++i)
      EXPECT_TRUE(runs.add(c.lines[i][0], c.lines[i][1], c.lines[i][2], c.lines[i][3], c.strokes[i]));
    runs.flush(content);
    std::istringstream ops(content.data());
    int moves = 0;
    for (std::string word; ops >> word;) moves += word == "m";
    EXPECT_EQ(moves, c.drawn) << content.data();
  }

  // A table of 3 x 4 framed cells: 4 horizontal and 5 vertical grid lines.
  pdf::ContentStream content(100);
  pdf::FrameRuns runs;
  Border frame{15, thin, thin, thin, thin};
  for (int row = 0; row < 3; ++row)
    for (int column = 0; column < 4; ++column) runs.addFrame({column * 20.0, row * 10.0, 20, 10}, frame);
  runs.flush(content);
  std::istringstream ops(content.data());
  int moves = 0;
  for (std::string word; ops >> word;) moves += word == "m";
  EXPECT_EQ(moves, 9) << content.data();
  EXPECT_FALSE(runs.add(0, 0, 10, 10, thin)) << "a slanted line is not a frame side";
}

}  // namespace
}  // namespace ostrel::exports
