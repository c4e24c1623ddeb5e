/*
 * Tests PDF, HTML and image export on prepared reports built by hand. sample() makes two pages
 * with texts, a line, an ellipse and one logo shared by both pages. The PDF is read back with
 * pdfinfo, pdftotext and pdffonts. The HTML is checked as a string for escaping, page anchors,
 * shared rules and rounded positions. A GIF built in memory with giflib checks that imageSurface
 * decodes the first frame with its transparency and interlacing, and that it returns an empty
 * surface for truncated data.
 */
#include "ExportFixture.h"
#include "export/HtmlExporter.h"
#include "export/Images.h"
#include "export/PdfExporter.h"
#include "support/Process.h"

#include <cairo.h>
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace ostrel::exports {
namespace {

using namespace engine;

// A one-line text in a 300 by 20 box at (x, y); tests change its rect and line positions
// afterwards.
PreparedText text(double x, double y, std::string s) {
  PreparedText t;
  t.rect = {x, y, 300, 20};
  t.lines.push_back(TextLine{std::move(s), 2, 1, 14, 17, 100});
  return t;
}

// Two A4 pages: texts (one with markup characters), a line, a shape and one logo on both.
PreparedReport sample() {
  PreparedReport r;
  r.title = "Счёт № 17";
  // The same shared_ptr goes to both pages, which lets the HTML embed the picture once (checked
  // below).
  auto logo = std::make_shared<ImageData>(ImageData{ImageFormat::Png, test::pngBytes(4, 2)});
  for (int p = 1; p <= 2; ++p) {
    PreparedPage page;
    // A4 at 96 pixels per inch: 210 mm / 25.4 * 96 = 793.7.
    page.width = 793.7;
    page.height = 1122.5;
    page.items.push_back(text(40, 40, "Страница " + std::to_string(p) + " из 2"));
    page.items.push_back(text(40, 80, "Сумма <итого> & \"НДС\""));
    page.items.push_back(PreparedLine{40, 120, 500, 120, {1, {}, LineStyle::Solid}, false, false});
    PreparedShape shape;
    shape.rect = {40, 140, 100, 50};
    shape.kind = ShapeKind::Ellipse;
    shape.fill = Color{255, 0, 0, 255};
    page.items.push_back(shape);
    PreparedImage image;
    // The chained assignment gives the item box and the picture box the same rectangle.
    image.rect = image.image = {600, 40, 80, 40};
    image.data = logo;
    page.items.push_back(image);
    r.pages.push_back(std::move(page));
  }
  return r;
}

using ostrel::test::runCommand;

// The value of one "Name:   value" line of pdfinfo.
std::string infoField(const std::string& info, const std::string& name) {
  // Uses the first occurrence of "Name:", and returns empty when there is none.
  const auto at = info.find(name + ":");
  if (at == std::string::npos) return {};
  const auto end = info.find('\n', at);
  // If the last line has no newline, end is npos and the requested length runs past the text, so
  // substr stops at its end.
  std::string value = info.substr(at + name.size() + 1, end - at - name.size() - 1);
  // pdfinfo pads values with spaces after the colon.
  value.erase(0, value.find_first_not_of(' '));
  return value;
}

TEST(PdfExport, PagesTextAndTitleReadBack) {
  // The process id in the file name keeps concurrent runs from sharing a file.
  const auto file = std::filesystem::temp_directory_path() / ("ostrel-export-" + std::to_string(::getpid()) + ".pdf");
  {
    std::ofstream out(file, std::ios::binary);
    exportPdf(sample(), out);
  }
  const std::string info = runCommand("pdfinfo '" + file.string() + "'");
  EXPECT_EQ(infoField(info, "Pages"), "2") << info;
  EXPECT_NE(info.find("pts (A4)"), std::string::npos) << info;
  EXPECT_EQ(infoField(info, "Title"), "Счёт № 17") << info;
  const std::string text = runCommand("pdftotext -layout '" + file.string() + "' -");
  EXPECT_NE(text.find("Страница 1 из 2"), std::string::npos) << text;
  EXPECT_NE(text.find("Страница 2 из 2"), std::string::npos);
  EXPECT_NE(text.find("Сумма <итого> & \"НДС\""), std::string::npos);
  const std::string fonts = runCommand("pdffonts '" + file.string() + "'");
  EXPECT_NE(fonts.find("LiberationSans"), std::string::npos) << "Arial is drawn with its metric twin, embedded:\n" << fonts;
  std::filesystem::remove(file);
}

TEST(HtmlExport, OneSelfContainedDocument) {
  std::ostringstream out;
  HtmlOptions withNavigation;
  withNavigation.pageNavigation = true;
  exportHtml(sample(), out, withNavigation);
  const std::string html = out.str();
  // rfind at position 0 only tests whether the document starts with the doctype.
  EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(html.find("<title>Счёт № 17</title>"), std::string::npos);
  EXPECT_NE(html.find("Сумма &lt;итого&gt; &amp; &quot;НДС&quot;"), std::string::npos);
  EXPECT_EQ(html.find("<итого>"), std::string::npos) << "markup in data is never markup";
  EXPECT_NE(html.find("id=\"page2\""), std::string::npos);
  EXPECT_NE(html.find("href=\"#page2\""), std::string::npos);
  // Shared styles: one font rule and one embedded image for both pages.
  const auto font = html.find("font-size:");
  ASSERT_NE(font, std::string::npos);
  // A second search starting after the first match finds nothing, so the font rule is written once
  // for both pages.
  EXPECT_EQ(html.find("font-size:", font + 1), std::string::npos);
  const auto image = html.find("data:image/png;base64,");
  ASSERT_NE(image, std::string::npos);
  EXPECT_EQ(html.find("data:image/png;base64,", image + 1), std::string::npos);

  std::ostringstream second;
  HtmlOptions secondOnly;
  // Restricts the output to page 2.
  secondOnly.firstPage = secondOnly.lastPage = 2;
  exportHtml(sample(), second, secondOnly);
  EXPECT_EQ(second.str().find("id=\"page1\""), std::string::npos);
  EXPECT_NE(second.str().find("Страница 2 из 2"), std::string::npos);
}

TEST(HtmlExport, PositionsInHundredthsOfAPixel) {
  PreparedReport r;
  PreparedPage page;
  page.width = page.height = 100;
  PreparedText t = text(12.05, 3.1, "x");
  t.rect.w = 40, t.rect.h = 0.994;
  // Each value lands on a rounding edge: 0.994 becomes 0.99, 1234.567 becomes 1234.57, and -0.001
  // is written as 0.
  t.lines[0].x = -0.5, t.lines[0].top = 1234.567, t.lines[0].height = -0.001;
  page.items.push_back(t);
  r.pages.push_back(page);
  std::ostringstream out;
  exportHtml(r, out);
  const std::string html = out.str();
  EXPECT_NE(html.find("left:12.05px;width:40px;height:0.99px"), std::string::npos) << html;
  EXPECT_NE(html.find("style=\"top:3.1px\""), std::string::npos) << html;
  EXPECT_NE(html.find("left:-0.5px;top:1234.57px;line-height:0px"), std::string::npos) << html;
}

// A table of framed cells: one class per column (and one more for the filled caption row),
// frame, font and fill written once, each text one element, the same document every time.
TEST(HtmlExport, TableCellsShareTheirClasses) {
  PreparedReport r;
  PreparedPage page;
  page.width = page.height = 500;
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 2; ++col) {
      PreparedText t = text(40 + 100 * col, 40 + 14 * row, "ячейка " + std::to_string(row) + "." + std::to_string(col));
      t.rect.w = 100, t.rect.h = 14;
      t.lines[0].top = 1.33, t.lines[0].height = 10.86;
      Border& frame = t.restyle().frame;
      frame.sides = 15;
      frame.left = frame.right = frame.top = frame.bottom = Stroke{0.5, {}, LineStyle::Solid};
      if (row == 0) t.restyle().fill = Color::rgb(0xdd, 0xee, 0xff);
      if (row == 3 && col == 1) {  // a wrapped note: two lines, one under the other
        t.rect.h = 26;
        t.lines.push_back(TextLine{"вторая строка", 2, 12.19, 22, 10.86, 60});
      }
      page.items.push_back(t);
    }
  r.pages.push_back(page);
  std::ostringstream out, again;
  exportHtml(r, out);
  exportHtml(r, again);
  const std::string html = out.str();
  // Exporting the same report twice must give identical bytes.
  EXPECT_EQ(html, again.str());

  const auto count = [&](const std::string& what) {
    std::size_t n = 0;
    // Each search restarts one character after the last match, so every occurrence is counted.
    for (auto at = html.find(what); at != std::string::npos; at = html.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("border:0.5px solid #000000}"), 1u) << html;
  EXPECT_EQ(count("background:#ddeeff}"), 1u);
  EXPECT_EQ(count("font-family:"), 2u) << "the page navigation's and the cells' one font";
  EXPECT_EQ(count("font-weight"), 0u) << "no defaults written";
  // Filled caption cells get classes of their own, separate from the plain cells below them.
  EXPECT_EQ(count("<p class=\"c0\">"), 1u);
  EXPECT_EQ(count("<p class=\"c2\">"), 3u) << html;  // rows 1-3 of the first column
  EXPECT_EQ(count("<p class=\"c3\">"), 2u);
  EXPECT_EQ(count("<p class=\"c4\">"), 1u);         // the taller note
  EXPECT_EQ(count("<p class=\"c5\">"), 0u);
  EXPECT_EQ(count("<span"), 0u);
  EXPECT_NE(html.find("<p class=\"c4\">ячейка 3.1\nвторая строка</p>"), std::string::npos) << html;
  // A row's cells share a block that holds their top.
  EXPECT_EQ(count("<div class=\"r\" style=\"top:"), 4u);
}

// An interlaced GIF frame of 4 x 3 placed at (1, 1) on a 6 x 4 screen, colour 3 transparent.
std::string gifBytes() {
  std::string bytes;
  int error = 0;
  // The write callback appends each block to the string that EGifOpen stored in UserData, and
  // reports every byte as written.
  GifFileType* gif = EGifOpen(&bytes, [](GifFileType* g, const GifByteType* data, int length) {
    static_cast<std::string*>(g->UserData)->append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
    return length;
  }, &error);
  // Asks for the GIF89 version, which the graphics control extension carrying transparency needs.
  EGifSetGifVersion(gif, true);
  GifColorType colors[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9}};
  ColorMapObject* map = GifMakeMapObject(4, colors);
  EGifPutScreenDesc(gif, 6, 4, 8, 0, map);
  GraphicsControlBlock control{};
  // Index 3 is the colour {9, 9, 9}; marking it transparent makes those pixels decode as clear.
  control.TransparentColor = 3;
  GifByteType extension[4];
  const std::size_t length = EGifGCBToExtension(&control, extension);
  EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension);
  EGifPutImageDesc(gif, 1, 1, 4, 3, true, nullptr);
  GifPixelType rows[3][4] = {{0, 0, 1, 1}, {2, 2, 3, 3}, {1, 0, 3, 2}};
  // Interlace passes of a three-row image cover rows 0, then 2, then 1, so the rows are handed
  // over in that order.
  for (int row : {0, 2, 1}) EGifPutLine(gif, rows[row], 4);  // interlaced order
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return bytes;
}

TEST(Images, GifFirstFrameWithTransparencyAndInterlace) {
  const Surface surface = imageSurface(ImageData{ImageFormat::Gif, gifBytes()});
  ASSERT_TRUE(surface);
  ASSERT_EQ(cairo_image_surface_get_width(surface.get()), 6);
  ASSERT_EQ(cairo_image_surface_get_height(surface.get()), 4);
  const auto pixel = [&](int x, int y) {
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    // Each pixel is read as a 32-bit word, with rows stride bytes apart.
    return reinterpret_cast<const std::uint32_t*>(data + y * cairo_image_surface_get_stride(surface.get()))[x];
  };
  constexpr std::uint32_t red = 0xFFFF0000, green = 0xFF00FF00, blue = 0xFF0000FF, clear = 0;
  // The frame sits at (1, 1). Its row {0, 0, 1, 1} becomes surface row 1 as red, red, green, green
  // from x = 1, and its row {1, 0, 3, 2} becomes row 3 as green, red, clear, blue.
  const std::uint32_t expected[4][6] = {{clear, clear, clear, clear, clear, clear},
                                        {clear, red, red, green, green, clear},
                                        {clear, blue, blue, clear, clear, clear},
                                        {clear, green, red, clear, blue, clear}};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(pixel(x, y), expected[y][x]) << x << "," << y;

  std::string cut = gifBytes();
  // Keeps only the first half of the file's bytes.
  cut.resize(cut.size() / 2);
  EXPECT_FALSE(imageSurface(ImageData{ImageFormat::Gif, cut})) << "a damaged GIF draws nothing";
}

}  // namespace
}  // namespace ostrel::exports
