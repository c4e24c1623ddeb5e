// Page images read back by ImageMagick's identify: size, resolution and number of images.
#include "ExportFixture.h"
#include "export/Formats.h"
#include "export/ImageExporter.h"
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

}  // namespace
}  // namespace ostrel::exports
