// Page images read back by ImageMagick's identify: size, resolution and number of images.
#include "ExportFixture.h"
#include "export/ExportError.h"
#include "export/Formats.h"
#include "export/ImageEncoders.h"
#include "export/ImageExporter.h"
#include "export/Images.h"
#include "support/DataFolder.h"

#include <gtest/gtest.h>

#include <sstream>

namespace ostrel::exports {
namespace {

using namespace engine;
namespace fs = std::filesystem;

// One line per image: "FORMAT WIDTHxHEIGHT".
std::string identify(const fs::path& file) {
  return ostrel::test::runCommand("identify -format '%m %wx%h\\n' " + test::quoted(file) + " 2>&1");
}

TEST(ImageExport, StackedPagesAndTiffPagesAtTheAskedResolution) {
  ostrel::test::DataFolder folder("ostrel-images");
  const PreparedReport& report = test::OrdersReport::get().prepared();
  ASSERT_EQ(report.pages.size(), 2u);
  const struct {
    const char* format;
    const char* dpi;
    std::string expected;
  } cases[] = {
      {"png", nullptr, "PNG 794x2246\n"},  // A4 at 96 dpi: 793.7 x 1122.5 pixels, rounded up, two pages stacked
      {"jpg", nullptr, "JPEG 794x2246\n"},
      {"bmp", nullptr, "BMP3 794x2246\n"},
      {"gif", nullptr, "GIF 794x2246\n"},
      {"tiff", nullptr, "TIFF 794x1123\nTIFF 794x1123\n"},
      {"png", "48", "PNG 397x1124\n"},
      {"jpg", "150", "JPEG 1241x3508\n"},
      {"tiff", "200", "TIFF 1654x2339\nTIFF 1654x2339\n"},
      {"png", "1", "PNG 199x562\n"},  // brought up to 24 dpi
      {"gif", "ninety", "GIF 794x2246\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + (c.dpi ? c.dpi : "default"));
    ExportOptions options;
    if (c.dpi) options.parameters["dpi"] = c.dpi;
    const fs::path file = folder.path() / (std::string("page.") + c.format);
    {
      std::ofstream out(file, std::ios::binary);
      findFormat(c.format)->write(report, out, options);
    }
    EXPECT_EQ(identify(file), c.expected);
  }
}

TEST(ImageExport, LosslessFormatsHoldTheSamePixels) {
  ostrel::test::DataFolder folder("ostrel-images");
  const PreparedReport& report = test::OrdersReport::get().prepared();
  ExportOptions second;
  second.firstPage = second.lastPage = 2;
  auto write = [&](const char* format, const ExportOptions& options) {
    const fs::path file = folder.path() / (std::string("page.") + format);
    std::ofstream out(file, std::ios::binary);
    findFormat(format)->write(report, out, options);
    return file;
  };
  const fs::path png = write("png", second), bmp = write("bmp", second), tiff = write("tiff", {});
  EXPECT_EQ(identify(bmp), "BMP3 794x1123\n");
  // BMP stores rows from the bottom and pixels as BGR; TIFF holds every page: none of that may
  // show in the picture.
  auto differing = [&](const fs::path& a, const std::string& b) {
    return ostrel::test::runCommand("compare -metric AE " + test::quoted(a) + " " + test::quoted(b) + " null: 2>&1");
  };
  EXPECT_EQ(differing(png, bmp.string()), "0");
  EXPECT_EQ(differing(png, tiff.string() + "[1]"), "0");
  EXPECT_NE(differing(png, tiff.string() + "[0]"), "0") << "the first TIFF page is the first report page";
}

TEST(ImageExport, ResolutionAndQualityStayWithinBounds) {
  ImageOptions options;
  readImageParameters({{"dpi", "100000"}, {"quality", "500"}}, options);
  EXPECT_EQ(options.dpi, 600) << "a huge resolution would make a page image of gigabytes";
  EXPECT_EQ(options.jpegQuality, 100);
  readImageParameters({{"dpi", "nan"}, {"quality", "-3"}}, options);
  EXPECT_EQ(options.dpi, 600);
  EXPECT_EQ(options.jpegQuality, 1);
}

TEST(ImageExport, TooTallForTheFormatIsAClearError) {
  PreparedReport tall;
  tall.pages.resize(60, PreparedPage{793.7, 1122.5, {}});
  std::ostringstream out;
  ImageOptions options;
  try {
    exportImage(tall, out, ImageType::Jpeg, options);
    FAIL() << "60 stacked A4 pages are taller than a JPEG can be";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("fewer pages"), std::string::npos) << e.what();
  }
  options.lastPage = 2;
  EXPECT_NO_THROW(exportImage(tall, out, ImageType::Jpeg, options));
}

TEST(ImageExport, PagesLargerThanTheImageBudgetAreRefusedBeforeDrawing) {
  const struct {
    double width, height;  // of the page, in pixels at 96 dpi
    ImageType type;
    double dpi;
    std::string message;
  } cases[] = {
      {30000, 20000, ImageType::Png, 96,
       "Page 2 would be an image of 30000 x 20000 pixels, more than the 100 megapixels a page image may have; ask "
       "for a lower dpi"},
      {4000, 4000, ImageType::Tiff, 600,
       "Page 2 would be an image of 25000 x 25000 pixels, more than the 100 megapixels a page image may have; ask "
       "for a lower dpi"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    PreparedReport report;
    report.pages = {PreparedPage{100, 100, {}}, PreparedPage{c.width, c.height, {}}};
    std::ostringstream out;
    ImageOptions options;
    options.dpi = c.dpi;
    try {
      exportImage(report, out, c.type, options);
      ADD_FAILURE() << "drawn";
    } catch (const ExportLimitError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
    EXPECT_TRUE(out.str().empty()) << "refused before anything was written";
    options.lastPage = 1;
    EXPECT_NO_THROW(exportImage(report, out, c.type, options));
  }
}

// Pictures stored as JPEG show their pixels on page images (they once came out as black boxes):
// RGB, greyscale and damaged data, which draws nothing and breaks nothing.
TEST(ImageExport, JpegPicturesShowTheirPixels) {
  auto jpegOf = [](std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::ostringstream out;
    auto encoder = makeImageEncoder(ImageType::Jpeg, out, 96, 95);
    encoder->begin(16, 16);
    std::uint8_t row[48];
    for (int x = 0; x < 16; ++x) row[3 * x] = r, row[3 * x + 1] = g, row[3 * x + 2] = b;
    for (int y = 0; y < 16; ++y) encoder->row(row);
    encoder->end();
    encoder->finish();
    return out.str();
  };
  const struct {
    const char* name;
    std::string bytes;
    std::uint32_t expected;  // the pixel at the picture's centre, 0xRRGGBB
  } cases[] = {
      {"red", jpegOf(220, 30, 40), 0xDC1E28},
      {"grey", jpegOf(128, 128, 128), 0x808080},
      {"damaged", jpegOf(220, 30, 40).substr(0, 40), 0xFFFFFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PreparedReport report;
    PreparedPage page{200, 100, {}};
    PreparedImage picture;
    picture.rect = picture.image = {50, 25, 100, 50};
    picture.data = std::make_shared<ImageData>(ImageData{ImageFormat::Jpeg, c.bytes});
    page.items.emplace_back(picture);
    report.pages.push_back(page);
    std::ostringstream png;
    exportImage(report, png, ImageType::Png);
    std::istringstream in(png.str());
    Surface read(cairo_image_surface_create_from_png_stream(
        [](void* closure, unsigned char* data, unsigned int length) {
          auto* in = static_cast<std::istringstream*>(closure);
          return in->read(reinterpret_cast<char*>(data), length) ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_READ_ERROR;
        },
        &in));
    ASSERT_EQ(cairo_surface_status(read.get()), CAIRO_STATUS_SUCCESS);
    const auto* pixels = cairo_image_surface_get_data(read.get());
    const int stride = cairo_image_surface_get_stride(read.get());
    const std::uint32_t centre = *reinterpret_cast<const std::uint32_t*>(pixels + 50 * stride + 100 * 4) & 0xFFFFFF;
    for (int shift : {16, 8, 0}) {
      const int got = static_cast<int>(centre >> shift & 0xFF), want = static_cast<int>(c.expected >> shift & 0xFF);
      EXPECT_NEAR(got, want, 6) << std::hex << centre;
    }
  }
}

}  // namespace
}  // namespace ostrel::exports
